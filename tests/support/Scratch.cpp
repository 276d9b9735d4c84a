/*
 * Gives tests a temporary working folder, whole-file reads and writes, and a call of OpenFile with
 * its printed output captured. The working directory and the captured standard output belong to
 * the whole process, so nested ScratchDir objects must end in reverse order and captures must not
 * overlap.
 */
#include "Scratch.hpp"

#include "FileData.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>

ScratchDir::ScratchDir() : m_previous(std::filesystem::current_path())
{
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        auto candidate = base / ("asset-test-" + std::to_string(random()));
        // False means that the name is already taken, so another random one is tried.
        if (std::filesystem::create_directory(candidate))
        {
            m_path = candidate;
            std::filesystem::current_path(m_path);
            return;
        }
    }
    throw std::runtime_error("no fresh temporary folder");
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    // Leaves the folder first, since some systems refuse to remove a working directory.
    std::filesystem::current_path(m_previous, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

void WriteFile(const std::filesystem::path& path, const std::string& content)
{
    // A bare file name has no parent, and there is no folder to create.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

namespace
{
// Ends the capture on every way out, so that a lookup that throws leaves the
// next one free to capture.
class StdoutCapture
{
public:
    StdoutCapture() { testing::internal::CaptureStdout(); }
    ~StdoutCapture()
    {
        if (m_capturing)
            testing::internal::GetCapturedStdout();
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::string Take()
    {
        // Cleared so that the destructor does not end the capture a second time.
        m_capturing = false;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool m_capturing = true;
};
} // namespace

Lookup LookUp(const std::string& name)
{
    Lookup result;
    result.size = SizeBefore;
    StdoutCapture capture;
    const std::unique_ptr<char[]> data(OpenFile(name, result.size));
    result.output = capture.Take();
    if (data)
    {
        result.bytes.emplace(data.get(), result.size);
        // Reads one byte past the content, so OpenFile's buffer must hold at least size + 1 bytes.
        result.terminated = data[result.size] == 0;
    }
    return result;
}
