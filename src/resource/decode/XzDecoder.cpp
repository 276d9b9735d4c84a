#include "decode/Decoder.hpp"
#include "decode/LzmaStream.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace assetloader::detail
{
namespace
{
// Room for liblzma's own state beside the largest dictionary allowed.
constexpr std::uint64_t MemoryBeyondWindow = 1 << 20;

// Block starts kept as restart points at most, spaced over the recorded
// size, and blocks whose sizes are kept for their index at most: past
// either, no more points are found, and their memory stays under 160 KiB.
constexpr std::uint64_t MaxPoints = 1024;
constexpr std::size_t MaxRecords = 4096;

struct IndexHashEnd
{
    void operator()(lzma_index_hash* hash) const { lzma_index_hash_end(hash, LzmaStream::Allocator()); }
};

// A block header's filter options, freed once the block decoder is made.
class FilterOptions
{
public:
    explicit FilterOptions(lzma_filter* filters) : m_filters(filters) {}
    ~FilterOptions()
    {
        for (lzma_filter* filter = m_filters; filter->id != LZMA_VLI_UNKNOWN; ++filter)
            DecoderFree(filter->options);
    }

    FilterOptions(const FilterOptions&) = delete;
    FilterOptions& operator=(const FilterOptions&) = delete;

private:
    lzma_filter* m_filters;
};

// .xz streams as the xz tool reads them: concatenated streams and stream
// padding included, every block's check and every index verified. The
// container is read here, each block by liblzma's block decoder, so that a
// block's dictionary is allocated at the entry's recorded size at most (no
// match reaches further back than the content) whatever its header
// declares; what is left above 64 MiB, with the filters' own state, is
// refused rather than allocated.
//
// Where a block begins is a restart point, found on the way: blocks decode
// apart. So that a stream's index is still verified after a restart, the
// sizes of the blocks before the point are kept and given to the index's
// hash again.
class XzDecoder final : public Decoder
{
public:
    explicit XzDecoder(std::uint64_t size)
        : m_size(size), m_spacing(std::max(MinPointSpacing, size / MaxPoints + 1)),
          m_indexHash(lzma_index_hash_init(nullptr, LzmaStream::Allocator()))
    {
        if (!m_indexHash)
            throw std::bad_alloc();
    }

    DecodeStep Decode(const unsigned char*& in, std::size_t& inLength, bool inputEnds, unsigned char*& out,
                      std::size_t& outLength) override
    {
        m_inStart = in;
        m_outStart = out;
        const DecodeStep step = Step(in, inLength, inputEnds, out, outLength);
        m_in += static_cast<std::uint64_t>(in - m_inStart);
        m_out += static_cast<std::uint64_t>(out - m_outStart);
        return step;
    }

    // At a block's start, the stream's flags and the sizes of the stream's
    // blocks before it given back to the index's hash.
    bool Restart(const RestartPoint* point) override
    {
        m_pieceLength = 0;
        m_in = point ? point->in : 0;
        m_out = point ? point->out : 0;
        if (!point)
        {
            m_part = Part::StreamHeader;
            m_blockNumber = 0;
            return true;
        }
        const Resume& resume = m_resumes[static_cast<std::size_t>(point - m_points.data())];
        m_part = Part::BlockHeader;
        m_flags = resume.flags;
        m_streamFirst = resume.streamFirst;
        m_blockNumber = resume.block;
        // Sizes appended once before append again; where they do not, a new
        // decoder begins at the first byte.
        if (lzma_index_hash_init(m_indexHash.get(), LzmaStream::Allocator()) != m_indexHash.get())
            return false;
        for (std::size_t i = m_streamFirst; i < m_blockNumber; ++i)
            if (lzma_index_hash_append(m_indexHash.get(), m_records[i].unpadded, m_records[i].uncompressed) != LZMA_OK)
                return false;
        return true;
    }

    // The first stream's blocks, from the stream's header: each block's
    // header, which must record both its sizes, says where the next begins.
    // The sizes so found are the ones the index is checked with, and each
    // block's decode checks them against its data; the walk is taken only
    // where the decode has not gone past it.
    void FindPointsAhead(const RegularFile& file, std::uint64_t start, std::uint64_t compressedSize) override
    {
        unsigned char bytes[LZMA_BLOCK_HEADER_SIZE_MAX] = {};
        lzma_stream_flags flags{};
        if (compressedSize < LZMA_STREAM_HEADER_SIZE ||
            file.ReadAt(start, bytes, LZMA_STREAM_HEADER_SIZE) != LZMA_STREAM_HEADER_SIZE ||
            lzma_stream_header_decode(&flags, bytes) != LZMA_OK)
            return;
        std::vector<RestartPoint> points;
        std::vector<Resume> resumes;
        std::vector<Record> records;
        std::uint64_t at = LZMA_STREAM_HEADER_SIZE, content = 0;
        while (records.size() < MaxRecords && content < m_size && at < compressedSize &&
               file.ReadAt(start + at, bytes, 1) == 1 && bytes[0] != 0)
        {
            lzma_filter filters[LZMA_FILTERS_MAX + 1];
            lzma_block block{};
            block.version = 1;
            block.check = flags.check;
            block.filters = filters;
            block.header_size = lzma_block_header_size_decode(bytes[0]);
            if (block.header_size > compressedSize - at ||
                file.ReadAt(start + at, bytes, block.header_size) != block.header_size)
                break;
            const lzma_ret header = lzma_block_header_decode(&block, LzmaStream::Allocator(), bytes);
            if (header == LZMA_MEM_ERROR)
                throw std::bad_alloc();
            if (header != LZMA_OK)
                break;
            const FilterOptions owner(filters);
            const std::uint64_t unpadded = lzma_block_unpadded_size(&block);
            const std::uint64_t total = lzma_block_total_size(&block);
            if (block.uncompressed_size == LZMA_VLI_UNKNOWN || unpadded == 0 || total == 0 ||
                block.uncompressed_size > m_size - content || total > compressedSize - at)
                break;
            const std::uint64_t last = points.empty() ? 0 : points.back().out;
            if (content > 0 && content >= last + m_spacing && points.size() < MaxPoints)
            {
                points.push_back({at, content});
                resumes.push_back({flags, 0, records.size()});
            }
            records.push_back({unpadded, block.uncompressed_size});
            at += total;
            content += block.uncompressed_size;
        }
        if (records.size() < m_records.size() || points.size() <= m_points.size())
            return;
        m_points = std::move(points);
        m_resumes = std::move(resumes);
        m_records = std::move(records);
    }

private:
    DecodeStep Step(const unsigned char*& in, std::size_t& inLength, bool inputEnds, unsigned char*& out,
                    std::size_t& outLength)
    {
        const DecodeStep waiting = inputEnds ? DecodeStep::Broken : DecodeStep::Going;
        for (;;)
            switch (m_part)
            {
            case Part::StreamHeader:
                if (!Gather(in, inLength, LZMA_STREAM_HEADER_SIZE))
                    return waiting;
                if (lzma_stream_header_decode(&m_flags, m_piece) != LZMA_OK ||
                    lzma_index_hash_init(m_indexHash.get(), LzmaStream::Allocator()) != m_indexHash.get())
                    return DecodeStep::Broken;
                m_part = Part::BlockHeader;
                m_streamFirst = m_blockNumber;
                break;
            case Part::BlockHeader:
                if (m_pieceLength == 0 && inLength == 0)
                    return waiting;
                if (m_pieceLength == 0 && *in == 0) // the index indicator
                {
                    m_part = Part::Index;
                    break;
                }
                if (m_pieceLength == 0)
                    FoundBlockStart(in, out);
                if (!Gather(in, inLength, lzma_block_header_size_decode(m_pieceLength > 0 ? m_piece[0] : *in)))
                    return waiting;
                if (const DecodeStep started = StartBlock(); started != DecodeStep::Going)
                    return started;
                m_part = Part::Block;
                break;
            case Part::Block:
                if (const DecodeStep step = m_stream.Code(in, inLength, LZMA_RUN, out, outLength);
                    step != DecodeStep::Ended)
                    return step;
                if (lzma_index_hash_append(m_indexHash.get(), lzma_block_unpadded_size(&m_block),
                                           m_block.uncompressed_size) != LZMA_OK)
                    return DecodeStep::Broken;
                if (m_blockNumber == m_records.size() && m_records.size() < MaxRecords)
                    m_records.push_back({lzma_block_unpadded_size(&m_block), m_block.uncompressed_size});
                ++m_blockNumber;
                m_part = Part::BlockHeader;
                break;
            case Part::Index: {
                if (inLength == 0)
                    return waiting;
                std::size_t used = 0;
                const lzma_ret result = lzma_index_hash_decode(m_indexHash.get(), in, &used, inLength);
                in += used;
                inLength -= used;
                if (result == LZMA_OK)
                    break;
                if (result != LZMA_STREAM_END)
                    return DecodeStep::Broken;
                m_part = Part::Footer;
                break;
            }
            case Part::Footer: {
                if (!Gather(in, inLength, LZMA_STREAM_HEADER_SIZE))
                    return waiting;
                lzma_stream_flags footer{};
                if (lzma_stream_footer_decode(&footer, m_piece) != LZMA_OK ||
                    lzma_stream_flags_compare(&m_flags, &footer) != LZMA_OK ||
                    footer.backward_size != lzma_index_hash_size(m_indexHash.get()))
                    return DecodeStep::Broken;
                m_padding = 0;
                m_part = Part::Padding;
                break;
            }
            case Part::Padding:
                // Zeros in fours, then another stream or the end.
                for (; inLength > 0 && *in == 0; ++in, --inLength)
                    ++m_padding;
                if (inLength == 0 && !inputEnds)
                    return DecodeStep::Going;
                if (m_padding % 4 != 0)
                    return DecodeStep::Broken;
                if (inLength == 0)
                    return DecodeStep::Ended;
                m_part = Part::StreamHeader;
                break;
            }
    }

private:
    enum class Part
    {
        StreamHeader,
        BlockHeader,
        Block,
        Index,
        Footer,
        Padding,
    };

    // A block begins at `in`, `out` its first byte's room: a restart point
    // where it is far enough past the last, and the sizes of every block
    // before it in its stream are kept.
    void FoundBlockStart(const unsigned char* in, const unsigned char* out)
    {
        const std::uint64_t at = m_out + static_cast<std::uint64_t>(out - m_outStart);
        const std::uint64_t last = m_points.empty() ? 0 : m_points.back().out;
        if (at < last + m_spacing || at >= m_size || m_points.size() >= MaxPoints || m_blockNumber > m_records.size())
            return;
        m_points.push_back({m_in + static_cast<std::uint64_t>(in - m_inStart), at});
        m_resumes.push_back({m_flags, m_streamFirst, m_blockNumber});
    }

    // Collects a piece of `size` bytes (a header, a footer) across calls;
    // whether it is all there, to be read from m_piece.
    bool Gather(const unsigned char*& in, std::size_t& inLength, std::size_t size)
    {
        const std::size_t take = std::min(inLength, size - m_pieceLength);
        if (take > 0)
            std::memcpy(m_piece + m_pieceLength, in, take);
        m_pieceLength += take;
        in += take;
        inLength -= take;
        if (m_pieceLength < size)
            return false;
        m_pieceLength = 0;
        return true;
    }

    DecodeStep StartBlock()
    {
        m_block = lzma_block{};
        m_block.version = 1;
        m_block.check = m_flags.check;
        m_block.header_size = lzma_block_header_size_decode(m_piece[0]);
        m_block.filters = m_filters;
        switch (lzma_block_header_decode(&m_block, LzmaStream::Allocator(), m_piece))
        {
        case LZMA_OK: break;
        case LZMA_MEM_ERROR: throw std::bad_alloc();
        default: return DecodeStep::Broken;
        }
        const FilterOptions owner(m_filters);
        for (lzma_filter* filter = m_filters; filter->id != LZMA_VLI_UNKNOWN; ++filter)
            if (filter->id == LZMA_FILTER_LZMA2 || filter->id == LZMA_FILTER_LZMA1)
            {
                auto* options = static_cast<lzma_options_lzma*>(filter->options);
                options->dict_size = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(options->dict_size, std::max<std::uint64_t>(m_size, LZMA_DICT_SIZE_MIN)));
            }
        const std::uint64_t memory = lzma_raw_decoder_memusage(m_filters);
        if (memory == UINT64_MAX)
            return DecodeStep::Broken;
        if (memory > MaxWindow + MemoryBeyondWindow)
            return DecodeStep::WindowTooLarge;
        switch (lzma_block_decoder(m_stream.Get(), &m_block))
        {
        case LZMA_OK: return DecodeStep::Going;
        case LZMA_MEM_ERROR: throw std::bad_alloc();
        default: return DecodeStep::Broken;
        }
    }

    struct Record // a block's sizes, as its stream's index has them
    {
        lzma_vli unpadded, uncompressed;
    };
    struct Resume // what a restart point needs beside its offsets
    {
        lzma_stream_flags flags;
        std::size_t streamFirst; // of m_records: the stream's first block
        std::size_t block;       // the block that begins at the point
    };

    std::uint64_t m_size;
    std::uint64_t m_spacing; // of the restart points, in content
    LzmaStream m_stream;
    std::unique_ptr<lzma_index_hash, IndexHashEnd> m_indexHash; // the stream's blocks, for its index
    Part m_part = Part::StreamHeader;
    lzma_stream_flags m_flags{};
    lzma_block m_block{}; // liblzma's block decoder writes the block's sizes into it
    lzma_filter m_filters[LZMA_FILTERS_MAX + 1] = {};
    unsigned char m_piece[LZMA_BLOCK_HEADER_SIZE_MAX] = {};
    std::size_t m_pieceLength = 0;
    std::uint64_t m_padding = 0;
    std::uint64_t m_in = 0;                   // compressed bytes taken since the stream's start, before this Decode
    std::uint64_t m_out = 0;                  // content bytes given, before this Decode
    const unsigned char* m_inStart = nullptr; // this Decode's input and room, as given
    const unsigned char* m_outStart = nullptr;
    std::size_t m_blockNumber = 0; // blocks of every stream so far, this one's number
    std::size_t m_streamFirst = 0; // the stream's first block's number
    std::vector<Record> m_records; // every block's sizes, up to MaxRecords
    std::vector<Resume> m_resumes; // one a point
};
} // namespace

std::unique_ptr<Decoder> MakeXzDecoder(std::uint64_t size)
{
    return std::make_unique<XzDecoder>(size);
}
} // namespace assetloader::detail
