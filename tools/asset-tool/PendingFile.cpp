/*
 * Writes a file under a temporary name and renames it over the target once it is complete. The
 * constructor creates the file, the caller writes through Stream, Close forces the data to disk,
 * and Commit does the rename. m_stream is null once closed and m_committed is set after the
 * rename; from these two the destructor knows what is left to undo.
 */
#include "PendingFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace
{
// Opens `path` for writing only if no file of that name exists yet.
std::FILE* CreateNew(const fs::path& path)
{
#ifdef _WIN32
    const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    std::FILE* stream = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (fd >= 0 && !stream)
        _close(fd);
#else
    // O_EXCL makes the call fail with EEXIST for a name in use, which the constructor takes as a
    // cue to try another.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    std::FILE* stream = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (fd >= 0 && !stream)
        ::close(fd);
#endif
    return stream;
}

// Needs an fflush first: it syncs what the system has received, not what stdio still buffers.
bool SyncToDisk(std::FILE* stream)
{
#ifdef _WIN32
    return _commit(_fileno(stream)) == 0;
#else
    return ::fsync(::fileno(stream)) == 0;
#endif
}

void ReplaceWith(const fs::path& from, const fs::path& to)
{
#ifdef _WIN32
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        throw std::runtime_error("cannot rename " + from.u8string() + " to " + to.u8string() + " (error " +
                                 std::to_string(GetLastError()) + ")");
#else
    // Both names are in one directory, so this is a rename within a file system and replaces an
    // existing file in one step.
    fs::rename(from, to);
#endif
}
} // namespace

PendingFile::PendingFile(const fs::path& target) : m_target(target)
{
    std::random_device random;
    for (int attempt = 0; attempt < 100 && !m_stream; ++attempt)
    {
        m_path = target;
        m_path += ".tmp-" + std::to_string(random() % 1000000);
        errno = 0;
        m_stream = CreateNew(m_path);
        // Only a name collision is worth another try; an error such as a missing folder would come
        // back each time.
        if (!m_stream && errno != EEXIST)
            break;
    }
    if (!m_stream)
        throw std::runtime_error("cannot make a file beside " + target.u8string() + ": " + std::strerror(errno));
}

PendingFile::~PendingFile()
{
    if (m_stream)
        std::fclose(m_stream);
    if (m_committed)
        return;
    // A destructor must not throw, so a failed removal is ignored.
    std::error_code ignored;
    fs::remove(m_path, ignored);
}

void PendingFile::Close()
{
    if (!m_stream)
        return;
    const bool written = std::fflush(m_stream) == 0 && SyncToDisk(m_stream);
    // Closed even when the flush failed, and m_stream is cleared before the throw, so that the
    // destructor does not close it again.
    const bool closed = std::fclose(m_stream) == 0;
    m_stream = nullptr;
    if (!written || !closed)
        throw std::runtime_error("cannot write " + m_path.u8string() + ": " + std::strerror(errno));
}

void PendingFile::Commit()
{
    Close();
    ReplaceWith(m_path, m_target);
    // Set only once the rename has succeeded; if it throws, the destructor still removes the
    // temporary file.
    m_committed = true;
}
