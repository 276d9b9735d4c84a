#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

// A fresh, empty folder that is the working directory for the object's life
// and is removed with everything in it afterwards.
class ScratchDir
{
public:
    ScratchDir();
    ~ScratchDir();

    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_path;
};

// Writes `content` to `path`, creating the folders on the way.
void WriteFile(const std::filesystem::path& path, const std::string& content);
// The whole content of `path`; empty when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& path);

// What one OpenFile call gave back and printed.
struct Lookup
{
    std::optional<std::string> bytes; // null when OpenFile returned null
    std::size_t size = 0;             // as OpenFile left it
    bool terminated = false;          // the byte after the content is 0
    std::string output;               // what went to standard output
};

// Calls OpenFile with `size` preset to SizeBefore, capturing standard output.
Lookup LookUp(const std::string& name);
constexpr std::size_t SizeBefore = 0xC0FFEE;
