#pragma once

#include "Checked.hpp"
#include "RegularFile.hpp"
#include "include/LookupReport.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Where in its file an asset's bytes are: the whole of a loose file, or an
// entry's data in the archive, every check that comes before reading them made.
struct Content
{
    bool packed = false;
    std::uint16_t method = 0;         // 0 stored (a loose file too), 8 deflated
    std::uint64_t start = 0;          // where the bytes, compressed or not, begin
    std::uint64_t compressedSize = 0; // how many there are
    std::uint64_t size = 0;           // the content's length
    std::uint32_t crc = 0;            // packed only
};

// A found asset: the file it is read from, opened, and where in it.
struct AssetSource
{
    RegularFile file{nullptr};
    Content content;
};

// The two places a lookup looks, without the lock and the message. An archive
// route's `report`, when given, records which entry matched.
Checked<AssetSource> FindOnDisk(const std::string& name);
Checked<AssetSource> FindInArchive(const std::string& name, LookupReport* report);

// The whole content in a new[] array of size + 1 bytes whose last is 0:
// every byte must arrive, a deflate stream must end exactly at its recorded
// size, and a packed entry's CRC must match. Throws std::bad_alloc.
Checked<std::unique_ptr<char[]>> ReadContent(const RegularFile& file, const Content& content);

// OpenFile's two routes: OpenFile's contract, without the lock and the
// message. `report`, when given, records what became of the route.
char* ReadFromDisk(const std::string& name, std::size_t& size, LookupReport* report = nullptr);
char* ReadFromArchive(const std::string& name, std::size_t& size, LookupReport* report = nullptr);

// The one line a lookup that finds nothing writes to standard output.
void PrintNotFound(const std::string& name);
