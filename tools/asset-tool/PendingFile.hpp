#pragma once

#include <cstdio>
#include <filesystem>

// A new file beside `target`, named after it, that takes `target`'s place
// only at Commit, by a rename over it. Until then `target` is untouched, and
// the file is removed when the object goes, so a failure never leaves a
// half-written file at `target` (a kill may leave this one beside it).
class PendingFile
{
public:
    // Throws std::runtime_error when the file cannot be made.
    explicit PendingFile(const std::filesystem::path& target);
    ~PendingFile();

    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    std::FILE* Stream() { return m_stream; }
    const std::filesystem::path& Path() const { return m_path; }

    // Writes out what is buffered, down to the disk, and closes the stream.
    void Close();
    // Close(), then the rename.
    void Commit();

private:
    std::filesystem::path m_target;
    std::filesystem::path m_path;
    std::FILE* m_stream = nullptr;
    bool m_committed = false;
};
