#include "VerifyArchive.hpp"

#include "FileData.hpp"
#include "InputFile.hpp"
#include "LookupReport.hpp"

#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace
{
// For its life: the working directory an empty folder of its own, the
// loader's archive `archive`, and no asset limits (pack warns of an entry
// above them; verifying compares its bytes all the same); all put back after.
class LoaderView
{
public:
    explicit LoaderView(const fs::path& archive)
        : m_archive(fs::absolute(archive).string()), m_empty(fs::absolute(archive).concat(".verify")),
          m_previousFolder(fs::current_path()), m_previousArchive(ArchivePath)
    {
        if (!fs::create_directory(m_empty))
            throw std::runtime_error(m_empty.u8string() + " is there already");
        fs::current_path(m_empty);
        ArchivePath = m_archive.c_str();
        assetloader::SetAssetLimits({std::numeric_limits<std::uint64_t>::max(), 0xFFFFFFFF});
    }

    ~LoaderView()
    {
        ArchivePath = m_previousArchive;
        assetloader::SetAssetLimits(m_previousLimits);
        std::error_code ignored;
        fs::current_path(m_previousFolder, ignored);
        fs::remove(m_empty, ignored);
    }

    LoaderView(const LoaderView&) = delete;
    LoaderView& operator=(const LoaderView&) = delete;

private:
    std::string m_archive;
    fs::path m_empty;
    fs::path m_previousFolder;
    const char* m_previousArchive;
    assetloader::AssetLimits m_previousLimits = assetloader::GetAssetLimits();
};
} // namespace

std::vector<std::string> VerifyArchive(const fs::path& archive, const std::vector<PackFile>& files)
{
    std::vector<std::string> problems;
    const LoaderView view(archive);
    std::set<std::string> seen;
    for (const PackFile& file : files)
    {
        // A later name that folds like an earlier one is that one's to serve.
        if (!seen.insert(assetloader::FoldedEntryName(file.name)).second)
            continue;
        std::size_t size = 0;
        const std::unique_ptr<char[]> served(OpenFile(file.name, size));
        std::string bytes;
        std::string error;
        if (!served)
            problems.push_back(file.shown + ": the loader does not serve " + file.name);
        else if (!ReadFileBytes(file.path, bytes, error))
            problems.push_back(file.shown + ": cannot be read again: " + error);
        else if (size != bytes.size() || std::memcmp(served.get(), bytes.data(), size) != 0)
            problems.push_back(file.shown + ": the loader serves other bytes for " + file.name);
    }
    return problems;
}
