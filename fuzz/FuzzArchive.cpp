/*
 * Sets up the process's archive folder on the first call for a path, and derives both archives'
 * paths from it.
 */
#include "FuzzArchive.hpp"

#include "FileData.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

const std::string& FuzzArchivePath()
{
    static const std::string path = [] {
        char folder[] = "/tmp/asset-fuzz-XXXXXX";
        if (!mkdtemp(folder))
            std::abort();
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
        return std::string(folder) + "/Data.zip";
    }();
    // Set on every call, not just the first, so a caller that pointed ArchivePath elsewhere gets
    // it back.
    ArchivePath = path.c_str();
    return path;
}

std::string FuzzPatchPath()
{
    const std::string& archive = FuzzArchivePath();
    return archive.substr(0, archive.size() - std::string("Data.zip").size()) + "patch.zip";
}

void WriteFuzzArchive(const std::string& bytes)
{
    std::ofstream out(FuzzArchivePath(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checked after the close, which flushes, so a late write error also aborts.
    if (!out)
        std::abort();
}
