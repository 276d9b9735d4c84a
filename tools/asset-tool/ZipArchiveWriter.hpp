#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One entry ready to be written: its bytes already stored or deflated.
struct PackedEntry
{
    std::string name;         // as stored: forward slashes
    std::uint16_t method = 0; // 0 stored, 8 deflated
    std::uint32_t crc = 0;    // of the uncompressed bytes
    std::uint64_t size = 0;   // uncompressed
    std::string data;         // the bytes as they go into the archive
    std::string centralExtra; // extra fields for the central header only (the deflate frame field)
    bool framed = false;      // compressed in frames
};

// Writes a ZIP archive to a stream, entry by entry in the order given, with
// nothing taken from the clock or the system: every entry dated 1980-01-01
// 00:00, a Unix file of mode 0644, the same version fields. Zip64 records only
// where a size, an offset or the number of entries does not fit the classic
// ones. Throws std::runtime_error when a write fails.
class ZipArchiveWriter
{
public:
    explicit ZipArchiveWriter(std::FILE* file) : m_file(file) {}

    void Add(const PackedEntry& entry);
    // The central directory and the end records, with the loader's lookup
    // index right before the directory when `index`; nothing can be added after.
    void Finish(bool index = true);

    std::uint64_t BytesWritten() const { return m_offset; }

private:
    struct CentralRecord
    {
        std::string name;
        std::uint16_t method;
        std::uint32_t crc;
        std::uint64_t compressedSize;
        std::uint64_t size;
        std::uint64_t localHeader;
        std::string centralExtra;
    };

    void Write(const std::string& bytes);

    std::FILE* m_file;
    std::uint64_t m_offset = 0;
    std::vector<CentralRecord> m_records;
};
