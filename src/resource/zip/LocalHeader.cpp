#include "zip/LocalHeader.hpp"

#include "zip/ZipFormat.hpp"

#include <algorithm>
#include <cstddef>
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
} // namespace

Checked<std::uint64_t> FindEntryData(const RegularFile& file, const ArchiveEntry& entry)
{
    // The header, the name and an extra field as long as writers make them, in
    // one read; a longer extra field (at most 64 KiB) is read after.
    constexpr std::size_t UsualExtra = 64;
    std::vector<unsigned char> bytes(LocalHeaderSize + entry.name.size() + UsualExtra);
    std::size_t have = file.ReadAt(entry.localHeader, bytes.data(), bytes.size());
    const unsigned char* header = bytes.data();
    if (have < LocalHeaderSize || U32(header) != LocalSignature)
        return Refusal::LocalHeaderMissing;
    const std::uint16_t flags = local::Flags(header);
    const std::size_t nameLength = local::NameLength(header), extraLength = local::ExtraLength(header);
    if (local::Method(header) != entry.method)
        return Refusal::LocalMethodDiffers;
    if ((flags & EncryptedFlag) != (entry.flags & EncryptedFlag))
        return Refusal::LocalEncryptionDiffers;
    if (nameLength != entry.name.size())
        return Refusal::LocalNameDiffers;

    const std::size_t whole = LocalHeaderSize + nameLength + extraLength;
    if (have < whole)
    {
        bytes.resize(whole);
        header = bytes.data();
        if (file.ReadAt(entry.localHeader + have, bytes.data() + have, whole - have) != whole - have)
            return Refusal::LocalHeaderMissing;
    }
    const unsigned char* const name = header + LocalHeaderSize;
    if (!std::equal(name, name + nameLength, entry.name.begin(),
                    [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }))
        return Refusal::LocalNameDiffers;
    if (!(flags & DataDescriptorFlag))
        if (const Refusal differs = CompareRecords(header, name + nameLength, extraLength, entry);
            differs != Refusal::None)
            return differs;

    const std::uint64_t start = entry.localHeader + whole;
    if (start > file.GetSize() || entry.compressedSize > file.GetSize() - start)
        return Refusal::DataPastFile;
    return start;
}
} // namespace assetloader::detail
