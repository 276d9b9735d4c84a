#pragma once

#include <cstddef>
#include <mutex>
#include <string>

// Assets are fetched as raw bytes by name: first from the file system under the
// name as given, then from the ZIP archive at ArchivePath under the normalised
// name, compared ignoring ASCII case. Nothing is cached between calls.

// The archive to search when a name is not on disk; "Data.zip" by default, read
// afresh at every lookup. Null means there is no archive.
extern const char* ArchivePath;

// Held across the whole of every OpenFile call, so lookups run one at a time and
// their messages never interleave. Constant-initialised: usable from static
// constructors.
extern std::mutex ResourceMutex;

// Returns the content of `name` in a new[]-allocated array of size + 1 bytes whose
// last byte is 0 (so text can be used as a C string), and stores the content
// length in `size`. The caller frees the array with delete[].
// On failure returns null, leaves `size` as it was and writes the one line
// "Can't open file: <name>" to standard output. A truncated, corrupted,
// encrypted or unsupported archive entry is a failure, never partial bytes.
// Safe to call from any thread. Throws std::bad_alloc when memory runs out.
char* OpenFile(const std::string& name, std::size_t& size);

// The archive entry name for a file name: every backslash becomes a slash, and
// each "/.." removes itself and the segment before it (textually, so "a/b/..c"
// gives "ac"). A "/.." with no segment before it removes everything before it
// and one slash right after it ("/../x" gives "x"). The result is never longer
// than the input and contains no "/..".
std::string NormalizeArchivePath(const std::string& name);

// Owns the bytes of one asset. Empty means GetData() is null and GetSize() is 0.
// SFML objects that keep reading their bytes after loading (sf::Font, sf::Music)
// must not outlive the FileData they were loaded from.
// Not safe to load or release from two threads at once; once loaded, its bytes
// may be read from any thread.
class FileData
{
public:
    FileData() = default;
    explicit FileData(const std::string& name);
    ~FileData();

    FileData(const FileData&) = delete;
    FileData& operator=(const FileData&) = delete;

    // Frees what the object holds, then fetches `name` with OpenFile; the object
    // stays empty when the name is found nowhere.
    void Load(const std::string& name);
    void Release();

    char* GetData() { return m_data; }
    const char* GetData() const { return m_data; }
    std::size_t GetSize() const { return m_size; }

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
};
