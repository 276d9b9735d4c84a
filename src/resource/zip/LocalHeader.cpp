#include "zip/LocalHeader.hpp"

#include "content/Method.hpp"
#include "zip/ZipFormat.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

namespace assetloader::detail
{
using namespace zip;

namespace
{
// Whether the CRC and sizes the local header records agree with the central
// ones. A local Zip64 field holds both sizes, whichever of them is a placeholder.
Refusal CompareRecords(const unsigned char* header, const unsigned char* extra, std::size_t extraLength,
                       const ArchiveEntry& entry)
{
    std::uint64_t uncompressed = local::UncompressedSize(header), compressed = local::CompressedSize(header);
    if (uncompressed == Placeholder || compressed == Placeholder)
    {
        std::size_t size = 0;
        const unsigned char* field = FindZip64Field(extra, extraLength, size);
        if (!field || size < 16)
            return Refusal::LocalSizesDiffer;
        if (uncompressed == Placeholder)
            uncompressed = U64(field);
        if (compressed == Placeholder)
            compressed = U64(field + 8);
    }
    if (local::Crc(header) != entry.crc)
        return Refusal::LocalCrcDiffers;
    if (compressed != entry.compressedSize || uncompressed != entry.uncompressedSize)
        return Refusal::LocalSizesDiffer;
    return Refusal::None;
}

// The checks of the header's fixed part, `have` bytes of it at hand, before
// its name and extra field are read.
Refusal CheckFixedPart(const unsigned char* header, std::size_t have, const ArchiveEntry& entry)
{
    if (have < LocalHeaderSize || U32(header) != LocalSignature)
        return Refusal::LocalHeaderMissing;
    if (local::Method(header) != entry.method)
        return Refusal::LocalMethodDiffers;
    if ((local::Flags(header) & EncryptedFlag) != (entry.flags & EncryptedFlag))
        return Refusal::LocalEncryptionDiffers;
    if (local::NameLength(header) != entry.name.size())
        return Refusal::LocalNameDiffers;
    return Refusal::None;
}

std::size_t WholeHeaderSize(const unsigned char* header)
{
    return LocalHeaderSize + local::NameLength(header) + local::ExtraLength(header);
}

// The checks of the whole header, all of it at hand: where the data starts.
Checked<std::uint64_t> CheckWholeHeader(const unsigned char* header, const RegularFile& file, const ArchiveEntry& entry)
{
    const std::size_t nameLength = local::NameLength(header), extraLength = local::ExtraLength(header);
    const unsigned char* const name = header + LocalHeaderSize;
    if (!std::equal(name, name + nameLength, entry.name.begin(),
                    [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }))
        return Refusal::LocalNameDiffers;
    if (!(local::Flags(header) & DataDescriptorFlag))
        if (const Refusal differs = CompareRecords(header, name + nameLength, extraLength, entry);
            differs != Refusal::None)
            return differs;
    const std::uint64_t start = entry.localHeader + WholeHeaderSize(header);
    if (start > file.GetSize() || entry.compressedSize > file.GetSize() - start)
        return Refusal::DataPastFile;
    return start;
}

// An extra field as long as writers make them.
constexpr std::size_t UsualExtra = 64;
// A stored entry's data read with its header is copied once more, into the
// content: worth a system call only while it is small.
constexpr std::uint64_t StoredReadWithHeader = 64 * 1024;
} // namespace

Checked<std::uint64_t> FindEntryData(const RegularFile& file, const ArchiveEntry& entry)
{
    // The header, the name and a usual extra field in one read; a longer
    // extra field (at most 64 KiB) is read after.
    std::vector<unsigned char> bytes(LocalHeaderSize + entry.name.size() + UsualExtra);
    const std::size_t have = file.ReadAt(entry.localHeader, bytes.data(), bytes.size());
    if (const Refusal wrong = CheckFixedPart(bytes.data(), have, entry); wrong != Refusal::None)
        return wrong;
    const std::size_t whole = WholeHeaderSize(bytes.data());
    if (have < whole)
    {
        bytes.resize(whole);
        if (file.ReadAt(entry.localHeader + have, bytes.data() + have, whole - have) != whole - have)
            return Refusal::LocalHeaderMissing;
    }
    return CheckWholeHeader(bytes.data(), file, entry);
}

Checked<std::uint64_t> FindEntryDataReadingIt(RegularFile& file, const ArchiveEntry& entry)
{
    // Only what the file can hold is asked for, whatever the entry claims.
    const std::uint64_t least = LocalHeaderSize + entry.name.size();
    const std::uint64_t left = entry.localHeader <= file.GetSize() ? file.GetSize() - entry.localHeader : 0;
    if (entry.compressedSize > left || left - entry.compressedSize < least ||
        entry.compressedSize > std::numeric_limits<std::size_t>::max() / 2 ||
        (entry.method == method::Stored && entry.compressedSize > StoredReadWithHeader))
        return FindEntryData(file, entry);
    const auto size = static_cast<std::size_t>(std::min(left, least + UsualExtra + entry.compressedSize));
    if (file.KeptBytes(entry.localHeader, size))
        return FindEntryData(file, entry);                           // all in the archive's tail
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[size]); // read over
    AdviseLargeBuffer(bytes.get(), size);
    const std::size_t have = file.ReadAt(entry.localHeader, bytes.get(), size);
    if (const Refusal wrong = CheckFixedPart(bytes.get(), have, entry); wrong != Refusal::None)
        return wrong;
    if (have < WholeHeaderSize(bytes.get()))
        return FindEntryData(file, entry); // an extra field longer than writers make
    const auto start = CheckWholeHeader(bytes.get(), file, entry);
    if (start)
        file.Keep(entry.localHeader, std::move(bytes), have);
    return start;
}

void KeepOnlyTheData(RegularFile& file, const ContentLocation& content)
{
    const std::uint64_t stored = content.method == method::Stored ? content.size : content.compressedSize;
    if (stored > file.KeptSize() || !file.KeptBytes(content.start, static_cast<std::size_t>(stored)))
        file.DropKept();
}
} // namespace assetloader::detail
