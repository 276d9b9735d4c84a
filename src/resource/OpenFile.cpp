/*
 * Returns a named asset's bytes under one lock, trying the archive only when the disk yields
 * nothing, so a loose file hides an archived one; the caller owns the returned new[] array.
 */
#include "Routes.hpp"
#include "include/FileData.hpp"

#include <cstdio>

const char* ArchivePath = "Data.zip";
std::mutex ResourceMutex;

char* OpenFile(const std::string& name, std::size_t& size)
{
    const std::lock_guard<std::mutex> lock(ResourceMutex);
    char* data = ReadFromDisk(name, size);
    if (!data)
        data = ReadFromArchive(name, size);
    if (!data)
        PrintNotFound(name);
    return data;
}

void PrintNotFound(const std::string& name)
{
    // One write, so the line stays whole even on an unbuffered stdout.
    const std::string line = "Can't open file: " + name + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}
