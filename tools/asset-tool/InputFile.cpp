#include "InputFile.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// _wfopen on Windows, so that names outside the ANSI code page open too.
File Open(const std::filesystem::path& path)
{
#ifdef _WIN32
    return File(_wfopen(path.c_str(), L"rb"));
#else
    return File(std::fopen(path.c_str(), "rb"));
#endif
}
} // namespace

std::string CannotRead(const std::filesystem::path& path)
{
    errno = 0;
    if (Open(path))
        return {};
    return errno != 0 ? std::strerror(errno) : "cannot be opened";
}

bool ReadFileBytes(const std::filesystem::path& path, std::string& bytes, std::string& error)
{
    errno = 0;
    const File file = Open(path);
    if (!file)
    {
        error = errno != 0 ? std::strerror(errno) : "cannot be opened";
        return false;
    }
    // Straight into the string for the size the file has now, then whatever it grew by.
    std::error_code sizeError;
    const auto expected = std::filesystem::file_size(path, sizeError);
    bytes.resize(sizeError ? 0 : static_cast<std::size_t>(expected));
    bytes.resize(std::fread(&bytes[0], 1, bytes.size(), file.get()));
    char buffer[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        bytes.append(buffer, got);
    if (std::ferror(file.get()))
    {
        error = std::strerror(errno);
        return false;
    }
    return true;
}
