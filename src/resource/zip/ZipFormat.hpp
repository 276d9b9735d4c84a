#pragma once

// zip/: reading a ZIP archive as the loader trusts it. This header is the
// format's vocabulary (little-endian fields, signatures, record sizes,
// flags and the header fields by name); beside it: the end records
// (EndRecords), the central directory's reader and walk (CentralDirectory),
// the local header (LocalHeader), minizip's view of the file and its two
// cross-checks (Minizip), an archive opened for one lookup (OpenedArchive),
// the lookup index: its format (IndexFormat) and the lookups that go
// through it (IndexLookup.cpp, declared in IndexFormat.hpp), the entry-name
// rules and the search of the directory for a name (EntryNames), and the
// asset limits a whole load holds an entry's recorded sizes to (AssetLimits).
// It knows no decoder: which methods the loader reads is decode/'s.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace assetloader::detail::zip
{
inline std::uint16_t U16(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}
inline std::uint32_t U32(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(U16(bytes) | static_cast<std::uint32_t>(U16(bytes + 2)) << 16);
}
inline std::uint64_t U64(const unsigned char* bytes)
{
    return U32(bytes) | static_cast<std::uint64_t>(U32(bytes + 4)) << 32;
}

// The same fields written: appended to `out`, little-endian. The lookup index
// (IndexFormat.cpp) and asset-tool's archive writer write with these.
inline void Put16(std::string& out, std::uint16_t value)
{
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>(value >> 8);
}
inline void Put32(std::string& out, std::uint32_t value)
{
    Put16(out, static_cast<std::uint16_t>(value & 0xffff));
    Put16(out, static_cast<std::uint16_t>(value >> 16));
}
inline void Put64(std::string& out, std::uint64_t value)
{
    Put32(out, static_cast<std::uint32_t>(value & 0xffffffff));
    Put32(out, static_cast<std::uint32_t>(value >> 32));
}

constexpr std::uint32_t LocalSignature = 0x04034b50;
constexpr std::uint32_t CentralSignature = 0x02014b50;
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t Zip64EndSignature = 0x06064b50;

constexpr std::size_t LocalHeaderSize = 30;
constexpr std::size_t CentralHeaderSize = 46;
constexpr std::size_t EndSize = 22;
constexpr std::size_t Zip64LocatorSize = 20;
constexpr std::size_t Zip64EndSize = 56;

constexpr std::uint16_t EncryptedFlag = 0x0001;
constexpr std::uint16_t DataDescriptorFlag = 0x0008;
constexpr std::uint32_t Placeholder = 0xffffffff; // "the value is in the Zip64 field"

// The one case folding of lookups: ASCII a-z to A-Z, nothing else.
inline unsigned char FoldAscii(unsigned char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// A stored name's byte as a lookup compares it: folded, and a backslash taken
// for the slash a lookup's name holds in its place (some Windows tools store
// "Data\levels\x.lvl"). A lookup's own name is normalised first and holds no
// backslash, so this is FoldAscii on its side.
inline unsigned char FoldNameByte(unsigned char c)
{
    return c == '\\' ? static_cast<unsigned char>('/') : FoldAscii(c);
}

// The longest stored name a lookup can match: one of 256 bytes or more never
// matches.
constexpr std::size_t MaxEntryNameLength = 255;

// Whether the stored name of `length` bytes at `stored` is `folded`, a name
// folded as lookups fold it and holding no NUL: ASCII letters compared
// without regard to case, a stored backslash as a slash (FoldNameByte), and
// with C-string semantics, as minizip compares, the stored name ending at its
// first NUL. The scan of the directory and the lookup through the index
// compare with this one rule.
inline bool SameFoldedName(const unsigned char* stored, std::size_t length, const std::string& folded)
{
    const std::size_t wanted = folded.size();
    if (length < wanted || (length > wanted && stored[wanted] != 0))
        return false;
    // The names in one folder begin alike: comparing from the end rejects sooner.
    for (std::size_t i = wanted; i-- > 0;)
        if (FoldNameByte(stored[i]) != static_cast<unsigned char>(folded[i]))
            return false;
    return true;
}

// A central header's fields, at `h`.
namespace central
{
inline std::uint16_t Flags(const unsigned char* h)
{
    return U16(h + 8);
}
inline std::uint16_t Method(const unsigned char* h)
{
    return U16(h + 10);
}
inline std::uint32_t Crc(const unsigned char* h)
{
    return U32(h + 16);
}
inline std::uint32_t CompressedSize(const unsigned char* h)
{
    return U32(h + 20);
}
inline std::uint32_t UncompressedSize(const unsigned char* h)
{
    return U32(h + 24);
}
inline std::uint16_t NameLength(const unsigned char* h)
{
    return U16(h + 28);
}
inline std::uint16_t ExtraLength(const unsigned char* h)
{
    return U16(h + 30);
}
inline std::uint16_t CommentLength(const unsigned char* h)
{
    return U16(h + 32);
}
inline std::uint32_t LocalHeaderOffset(const unsigned char* h)
{
    return U32(h + 42);
}
inline const unsigned char* Name(const unsigned char* h)
{
    return h + CentralHeaderSize;
}
inline const unsigned char* Extra(const unsigned char* h)
{
    return Name(h) + NameLength(h);
}
// The whole record: the header, its name, extra field and comment.
inline std::size_t RecordSize(const unsigned char* h)
{
    return CentralHeaderSize + std::size_t{NameLength(h)} + ExtraLength(h) + CommentLength(h);
}
} // namespace central

// A local header's fields, at `h`.
namespace local
{
inline std::uint16_t Flags(const unsigned char* h)
{
    return U16(h + 6);
}
inline std::uint16_t Method(const unsigned char* h)
{
    return U16(h + 8);
}
inline std::uint32_t Crc(const unsigned char* h)
{
    return U32(h + 14);
}
inline std::uint32_t CompressedSize(const unsigned char* h)
{
    return U32(h + 18);
}
inline std::uint32_t UncompressedSize(const unsigned char* h)
{
    return U32(h + 22);
}
inline std::uint16_t NameLength(const unsigned char* h)
{
    return U16(h + 26);
}
inline std::uint16_t ExtraLength(const unsigned char* h)
{
    return U16(h + 28);
}
} // namespace local

// The data of the Zip64 field among the extra fields in `extra` and its size,
// or null when there is none or the fields run past `length`.
const unsigned char* FindZip64Field(const unsigned char* extra, std::size_t length, std::size_t& size);

// A central header's Zip64 field holds a value for each placeholder only, in
// this order. Replaces each of `values` that is a placeholder with the next 8
// bytes of the field; false when one has no value there.
bool ResolveZip64(const unsigned char* extra, std::size_t length, std::initializer_list<std::uint64_t*> values);
} // namespace assetloader::detail::zip
