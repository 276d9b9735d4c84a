/*
 * Serves an asset as a seekable stream, from a file on disk or from an archive entry. Open finds
 * the content and builds a Reader, which holds the position and the checking state; the other
 * methods work through it and return -1 while there is none. Reads inflate deflated entries and
 * take other content straight from the file. For packed content the CRC is compared once the
 * reads, in whatever order, have covered every byte.
 */
#include "include/AssetStream.hpp"

#include "CrcCoverage.hpp"
#include "Routes.hpp"
#include "SeekableInflate.hpp"
#include "include/FileData.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace
{
constexpr std::uint16_t Deflated = 8;
constexpr std::size_t GapChunk = 32 * 1024;
} // namespace

// An open stream: where its content is, and what has been checked of it.
struct AssetStream::Reader
{
    explicit Reader(AssetSource found) : source(std::move(found)), coverage(source.content.size)
    {
        if (source.content.method == Deflated)
            inflater.emplace(source.file, source.content);
        else if (source.content.packed)
            gapBuffer.reset(new unsigned char[GapChunk]);
    }

    // Returns the bytes delivered, 0 at the end, or -1. After a failure each later Read gives -1,
    // and Seek refuses too.
    std::int64_t Read(unsigned char* out, std::int64_t size);
    Refusal ReadContent(std::uint64_t at, unsigned char* out, std::size_t length);
    Refusal ReadStored(std::uint64_t at, unsigned char* out, std::size_t length);

    AssetSource source;
    CrcCoverage coverage;
    std::optional<SeekableInflate> inflater;    // deflated entries only
    std::unique_ptr<unsigned char[]> gapBuffer; // stored entries: where gaps are read
    std::uint64_t position = 0;
    bool failed = false;
    bool crcChecked = false;
};

std::int64_t AssetStream::Reader::Read(unsigned char* out, std::int64_t size)
{
    const Content& content = source.content;
    if (failed)
        return -1;
    // Cut to what is left: at position 90 of 100, a request for 64 gives 10. The subtraction
    // cannot wrap, because Seek and Read keep position at or below the size.
    const auto length = static_cast<std::size_t>(
        std::min<std::uint64_t>({static_cast<std::uint64_t>(size), content.size - position, SIZE_MAX}));
    // An empty entry is checked at its first Read.
    if (length == 0 && (content.size != 0 || crcChecked))
        return 0;
    if (ReadContent(position, out, length) != Refusal::None)
    {
        failed = true;
        return -1;
    }
    // The read that completes the coverage fails on a mismatch, though its bytes are already in
    // the caller's buffer. Earlier reads have returned theirs unchecked.
    if (content.packed && !crcChecked && coverage.Complete())
    {
        if (coverage.Crc() != content.crc)
        {
            failed = true;
            return -1;
        }
        crcChecked = true;
    }
    position += length;
    return static_cast<std::int64_t>(length);
}

Refusal AssetStream::Reader::ReadContent(std::uint64_t at, unsigned char* out, std::size_t length)
{
    if (inflater)
        return inflater->Inflate(at, out, length, coverage);
    return ReadStored(at, out, length);
}

// Read in place. The CRC's runs are kept few: when reads are scattered, the
// smallest gap between two runs is read and checked, so that however the
// reads go, the CRC is checked once every byte has been read.
Refusal AssetStream::Reader::ReadStored(std::uint64_t at, unsigned char* out, std::size_t length)
{
    const Content& content = source.content;
    if (source.file.ReadAt(content.start + at, out, length) != length)
        return content.packed ? Refusal::DataCutShort : Refusal::ShortRead;
    // Content on disk is not compared with a CRC, so it needs no coverage.
    if (!content.packed)
        return Refusal::None;
    coverage.Add(at, out, length);
    while (coverage.Crowded())
    {
        const CrcCoverage::Gap gap = coverage.SmallestGap();
        // A gap of 70000 bytes is read as 32768, 32768 and 4464. It goes through gapBuffer, so the
        // caller's bytes stay untouched.
        for (std::uint64_t from = gap.start; from < gap.end; from += GapChunk)
        {
            const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(GapChunk, gap.end - from));
            if (source.file.ReadAt(content.start + from, gapBuffer.get(), chunk) != chunk)
                return Refusal::DataCutShort;
            coverage.Add(from, gapBuffer.get(), chunk);
        }
    }
    return Refusal::None;
}

AssetStream::AssetStream() = default;

AssetStream::AssetStream(const std::string& name)
{
    Open(name);
}

// Defaulted here, where Reader is a complete type and can be destroyed.
AssetStream::~AssetStream() = default;
AssetStream::AssetStream(AssetStream&& other) noexcept = default;
AssetStream& AssetStream::operator=(AssetStream&& other) noexcept = default;

bool AssetStream::Open(const std::string& name)
{
    // Closing first means that a failed Open leaves the stream closed, not on its former asset.
    Close();
    std::optional<AssetSource> found;
    {
        // OpenFile's lookup, both routes and the message under the lock, and
        // only that: reads take no lock.
        const std::lock_guard<std::mutex> lock(ResourceMutex);
        // A file on disk wins; the archive is searched only when there is none.
        if (auto onDisk = FindOnDisk(name))
            found = std::move(*onDisk);
        else if (auto packed = FindInArchive(name, nullptr))
            found = std::move(*packed);
        // Sizes above the signed 64-bit maximum count as not found, so the casts in Tell and
        // GetSize cannot go negative.
        if (!found || found->content.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        {
            PrintNotFound(name);
            return false;
        }
    }
    m_reader = std::make_unique<Reader>(std::move(*found));
    return true;
}

void AssetStream::Close()
{
    m_reader.reset();
}

bool AssetStream::IsOpen() const
{
    return m_reader != nullptr;
}

std::int64_t AssetStream::Read(void* data, std::int64_t size)
{
    if (!m_reader || size < 0)
        return -1;
    return m_reader->Read(static_cast<unsigned char*>(data), size);
}

std::int64_t AssetStream::Seek(std::int64_t position)
{
    // The end itself is a valid position, where Read returns 0 for content that is not empty. A
    // refused Seek leaves the position as it was.
    if (!m_reader || m_reader->failed || position < 0 ||
        static_cast<std::uint64_t>(position) > m_reader->source.content.size)
        return -1;
    m_reader->position = static_cast<std::uint64_t>(position);
    return position;
}

std::int64_t AssetStream::Tell()
{
    return m_reader ? static_cast<std::int64_t>(m_reader->position) : -1;
}

std::int64_t AssetStream::GetSize()
{
    return m_reader ? static_cast<std::int64_t>(m_reader->source.content.size) : -1;
}
