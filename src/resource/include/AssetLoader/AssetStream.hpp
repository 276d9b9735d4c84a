#pragma once

#include <cstdint>
#include <memory>
#include <string>

/// \file
/// AssetStream: an asset read a piece at a time, by the one lookup order.

namespace assetloader
{
/// An asset read a piece at a time, for what is too large to hold whole (music
/// above all). It is found by name by OpenFile's own lookup (the same places in
/// the same order, the same checks before any data is read, the same fall-back
/// rule and the same one line when no place serves). A loose file or a stored
/// entry is read in place, a deflated entry inflated as it is read, in bounded
/// memory: under 1 MiB for a deflated entry of any size, a few KiB otherwise.
/// A bzip2, LZMA, xz or Zstandard entry is decoded as it is read, in its
/// method's window (the dictionary its data declares, up to 64 MiB; bzip2's
/// 3.6 MiB at most; a Zstandard or xz window larger than the entry in a
/// buffer of the entry's size instead) and 96 KiB more; a seek in a Zstandard
/// entry of several frames, or an xz entry of several blocks, decodes from the
/// frame holding the position (the frames found from the data's own headers,
/// never from a table of the writer's: a seek table or index that lies moves
/// nothing), any other seek back again from the entry's start.
/// The shapes are SFML 2's sf::InputStream, so an adapter is a few lines
/// (AssetInputStream.hpp).
///
/// Integrity, as far as a stream can have it. Bytes are handed out before the
/// end has been seen, so faults are found on the way: a short read (a file
/// truncated while open), a compressed stream its library finds broken, data that
/// ends before or after the recorded size or not exactly at the end of its
/// compressed bytes, and, once every byte of a packed entry has been read (in
/// any order, across seeks), a CRC that does not match. The Read that finds a
/// fault returns -1, and so does every Read and Seek after it. No byte past the
/// recorded size is ever handed out. Each byte counts towards the CRC the first
/// time it is read; bytes read again come from the file again.
///
/// \warning Unlike OpenFile, a stream can hand out a prefix of a corrupt entry
/// before it fails: a change that leaves the deflate stream valid, or any change
/// to a stored entry, shows only in the CRC, by the time the last unread byte is
/// read. A stream that never reads the whole entry has made OpenFile's checks
/// before the data and the deflate stream's as far as it inflated; no CRC.
/// A seek forwards past Zstandard frames or xz blocks not yet decoded takes
/// their headers' sizes on trust until it decodes them: a corrupt header can
/// hand out bytes from the wrong place, which the CRC then shows.
/// A caller that must not use a corrupt entry's bytes reads the entry whole
/// before using any, or uses OpenFile.
///
/// \warning A file rewritten in place while a stream reads it can change the
/// bytes it reads again: rename a new archive over the old one instead, and
/// open streams keep reading the old.
///
/// Each stream holds its own handle on its file and no global state: Read and
/// Seek take no lock, streams may be read on several threads at once and
/// OpenFile called meanwhile; one stream is for one thread at a time.
///
/// \warning Memory is bounded whatever the entry's size; a backward seek in a
/// deflated entry inflates again from the nearest restart point it kept, up to
/// about 1/25 of the entry (at least 1 MiB). Store music rather than deflate
/// it: SFML's Ogg reader seeks to the end when it opens a file, which for a
/// deflated entry means inflating all of it once before the first sample (time,
/// not memory: the stream keeps restart points on the way).
class AssetStream
{
public:
    /// A stream with nothing open.
    AssetStream();
    /// Open(name): check IsOpen() after.
    explicit AssetStream(const std::string& name);
    /// Closes what the stream holds.
    ~AssetStream();

    /// Takes over what `other` holds, position included; `other` is left closed.
    AssetStream(AssetStream&& other) noexcept;
    /// Closes what this stream held, then takes over what `other` holds;
    /// `other` is left closed.
    AssetStream& operator=(AssetStream&& other) noexcept;
    AssetStream(const AssetStream&) = delete;
    AssetStream& operator=(const AssetStream&) = delete;

    /// Closes what the stream held, then looks the name up as OpenFile does,
    /// holding ResourceMutex for the lookup only.
    /// \param name as for OpenFile.
    /// \return false, with the one line "Can't open file: <name>" on standard
    /// output (or the name to the not-found handler), when no place serves it;
    /// each place that found the name and refused it is told to the refusal
    /// handler (assetloader::SetRefusalHandler) once the lock is released.
    /// \throws std::bad_alloc when memory runs out; nothing else throws.
    bool Open(const std::string& name);
    /// Releases the file and the memory; Read, Seek, Tell and GetSize give -1
    /// after. Nothing to check: the stream checks as it reads.
    void Close();
    /// \return whether Open succeeded and Close has not been called since;
    /// true also after a fault (Read then returns -1).
    bool IsOpen() const;

    /// Up to `size` bytes from the position into `data`.
    /// \param data where the bytes go, at least `size` bytes.
    /// \param size the most to read.
    /// \return how many were read, 0 at the end, -1 on a fault (see above), for
    /// a negative size or when not open. After -1 the bytes in `data` are not
    /// the entry's.
    std::int64_t Read(void* data, std::int64_t size);
    /// Anywhere in [0, GetSize()].
    /// \param position bytes from the content's start.
    /// \return the new position; -1 past the end, for a negative position,
    /// after a fault or when not open, and the position stays.
    std::int64_t Seek(std::int64_t position);
    std::int64_t Tell();    ///< -1 when not open
    std::int64_t GetSize(); ///< the content's length; -1 when not open

private:
    struct Reader;
    std::unique_ptr<Reader> m_reader;
};
} // namespace assetloader
