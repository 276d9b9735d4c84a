/*
 * Compares a file's first bytes with fixed signatures in turn and returns a string literal for the
 * first that fits, so callers never free it.
 */
#include "CompressedFormat.hpp"

namespace
{
bool StartsWith(const std::string& bytes, const char* magic, std::size_t length, std::size_t at = 0)
{
    // The size test must come first: compare throws when `at` lies past the end.
    return bytes.size() >= at + length && bytes.compare(at, length, magic, length) == 0;
}

unsigned char Byte(const std::string& bytes, std::size_t at)
{
    // A missing byte reads as 0, which fails the sync test, so empty and one-byte files need no
    // check.
    return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0;
}

// An MPEG audio frame header: 11 sync bits, then a version and a layer that
// are not the reserved values.
bool MpegAudioFrame(const std::string& bytes)
{
    const unsigned char second = Byte(bytes, 1);
    // For example, ff fb passes: fb gives e0, 18 and 02 under the three masks.
    return Byte(bytes, 0) == 0xff && (second & 0xe0) == 0xe0 && (second & 0x18) != 0x08 && (second & 0x06) != 0;
}
} // namespace

const char* CompressedFormat(const std::string& bytes)
{
    if (StartsWith(bytes, "\x89PNG\r\n\x1a\n", 8))
        return "PNG";
    if (StartsWith(bytes, "\xff\xd8\xff", 3))
        return "JPEG";
    if (StartsWith(bytes, "OggS", 4))
        return "Ogg";
    if (StartsWith(bytes, "ID3", 3) || MpegAudioFrame(bytes))
        return "MP3";
    if (StartsWith(bytes, "fLaC", 4))
        return "FLAC";
    // RIFF also holds WAV, so the type at offset 8 decides.
    if (StartsWith(bytes, "RIFF", 4) && StartsWith(bytes, "WEBP", 4, 8))
        return "WebP";
    // An archive without entries starts with its end record, PK 05 06.
    if (StartsWith(bytes, "PK\x03\x04", 4) || StartsWith(bytes, "PK\x05\x06", 4))
        return "ZIP";
    return nullptr;
}
