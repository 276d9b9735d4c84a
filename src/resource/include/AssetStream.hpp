#pragma once

#include <cstdint>
#include <memory>
#include <string>

// An asset read a piece at a time, for what is too large to hold whole (music
// above all): found by name exactly as OpenFile finds it, on disk first, then
// in the archive at ArchivePath, with every check OpenFile makes before it
// reads any data. A loose file or a stored entry is read in place, a deflated
// entry inflated as it is read, in bounded memory: under 1 MiB for a deflated
// entry of any size, a few KiB otherwise. The shapes are SFML 2's
// sf::InputStream, so an adapter is a few lines (AssetInputStream.hpp).
//
// Integrity, as far as a stream can have it. Bytes are handed out before the
// end has been seen, so a fault is found on the way: a short read, a broken
// deflate stream, data that ends before or after the recorded size, or, once
// every byte of a packed entry has been read (in any order, across seeks),
// a CRC that does not match. The Read that finds it returns -1, and so does
// every Read and Seek after it. Unlike OpenFile, a stream may so hand out a
// prefix of a corrupt entry before it fails: a caller that must not use such
// bytes reads the whole entry before using any. What is checked when a stream
// never reads the whole entry: every byte it hands out is one the entry holds
// at that position as far as the deflate stream goes, and lies within the
// recorded size; the CRC is checked only when every byte has been read, and
// bytes of a deflated entry beyond those inflated are not looked at. Each byte
// counts towards the CRC the first time it is read; bytes read again come from
// the file again (a file rewritten in place can change them: rename a new
// archive over the old one instead, and open streams keep reading the old).
//
// Each stream holds its own handle on its file and no global state: Read and
// Seek take no lock, streams may be read on several threads at once and
// OpenFile called meanwhile; one stream is for one thread at a time.
class AssetStream
{
public:
    AssetStream();
    explicit AssetStream(const std::string& name); // Open(name)
    ~AssetStream();

    AssetStream(AssetStream&& other) noexcept;
    AssetStream& operator=(AssetStream&& other) noexcept;
    AssetStream(const AssetStream&) = delete;
    AssetStream& operator=(const AssetStream&) = delete;

    // Closes what the stream held, then looks the name up holding
    // ResourceMutex, as OpenFile does. Found nowhere, or refused: false, and
    // the one line "Can't open file: <name>" on standard output. Throws
    // std::bad_alloc when memory runs out; nothing else throws.
    bool Open(const std::string& name);
    void Close();
    bool IsOpen() const;

    // Up to `size` bytes from the position into `data`: how many were read, 0
    // at the end, -1 on a fault (see above), for a negative size or when not
    // open. After -1 the bytes in `data` are not the entry's.
    std::int64_t Read(void* data, std::int64_t size);
    // Anywhere in [0, GetSize()]: the new position. -1 past the end, for a
    // negative position, after a fault or when not open; the position stays.
    std::int64_t Seek(std::int64_t position);
    std::int64_t Tell();    // -1 when not open
    std::int64_t GetSize(); // the content's length; -1 when not open

private:
    struct Reader;
    std::unique_ptr<Reader> m_reader;
};
