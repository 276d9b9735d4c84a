#include "Commands.hpp"

#include "FileData.hpp"
#include "FolderScan.hpp"
#include "LookupReport.hpp"
#include "ParallelPacker.hpp"
#include "PendingFile.hpp"
#include "Progress.hpp"
#include "VerifyArchive.hpp"
#include "ZipArchiveWriter.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

namespace fs = std::filesystem;

const char* const PackUsage = "asset-tool pack DIR -o PATH [--method METHOD] [--verify] [--no-index]";
const char* const PackHelp = "Packs the files under DIR into the archive PATH, named as the loader looks them up:\n"
                             "DIR's name as given (a symbolic link's own name, not its target's), then the\n"
                             "path within it (asset-tool pack Data -o Data.zip gives Data/test.png, ...). The\n"
                             "same files give the same bytes on every run.\n"
                             "\n"
                             "PNG, JPEG, Ogg, MP3, FLAC, WebP and ZIP files, and files that deflate by less than\n"
                             "3 per cent, are stored; the rest are deflated (or compressed with --method).\n"
                             "Nothing is written when a file's\n"
                             "name could never be looked up, two names differ only in letter case, a symbolic\n"
                             "link leaves DIR or loops, or a file cannot be read: each is named on standard\n"
                             "error, and the exit status is 2. PATH is replaced only once the new archive is\n"
                             "complete.\n"
                             "\n"
                             "  -o PATH    the archive to write\n"
                             "  --method deflate|zstd|xz|bzip2|store\n"
                             "             how to compress: deflate (the default) is read by every ZIP reader;\n"
                             "             zstd (Zstandard) loads several times faster, but few other readers\n"
                             "             open it; xz and bzip2 are smaller and slower; store compresses nothing\n"
                             "  --verify   read every entry back through the loader and compare it with its file\n"
                             "             before PATH is replaced (exit status 1 when one differs)\n"
                             "  --no-index leave out the lookup index, with which the loader finds an entry\n"
                             "             without reading the whole central directory\n";

namespace
{
struct PackOptions
{
    fs::path folder;
    fs::path output;
    bool verify = false;
    bool index = true;
    PackMethod method = PackMethod::Deflate;
};

const struct
{
    const char* name;
    PackMethod method;
    const char* summary; // what the last line calls the compressed entries
} Methods[] = {
    {"deflate", PackMethod::Deflate, "deflated"},
    {"zstd", PackMethod::Zstd, "Zstandard"},
    {"xz", PackMethod::Xz, "xz"},
    {"bzip2", PackMethod::Bzip2, "bzip2"},
    {"store", PackMethod::Store, "compressed"},
};

// What is wrong with the command line, or empty when nothing is.
std::string ParseOptions(const std::vector<std::string>& args, PackOptions& options)
{
    bool haveFolder = false;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        if (arg == "-o" || arg == "--output")
        {
            if (i + 1 == args.size())
                return arg + " needs a PATH";
            options.output = fs::path(args[++i]);
        }
        else if (arg == "--method")
        {
            if (i + 1 == args.size())
                return arg + " needs a METHOD";
            const std::string& name = args[++i];
            const auto known = std::find_if(std::begin(Methods), std::end(Methods),
                                            [&](const auto& method) { return name == method.name; });
            if (known == std::end(Methods))
                return "no method " + name + " (deflate, zstd, xz, bzip2 or store)";
            options.method = known->method;
        }
        else if (arg == "--verify")
            options.verify = true;
        else if (arg == "--no-index")
            options.index = false;
        else if (arg.size() > 1 && arg[0] == '-')
            return "no option " + arg;
        else if (haveFolder)
            return "one DIR only";
        else
        {
            options.folder = fs::path(arg);
            haveFolder = true;
        }
    }
    if (!haveFolder)
        return "no DIR given";
    if (options.output.empty())
        return "no archive given (-o PATH)";
    return {};
}

const char* Summary(PackMethod method)
{
    for (const auto& known : Methods)
        if (known.method == method)
            return known.summary;
    return "";
}

int Refuse(const std::string& line)
{
    std::cerr << "asset-tool pack: " << line << '\n';
    return 2;
}

// An entry the loader's default asset limits keep from a whole load is
// packed all the same (a game may raise them, or stream it), with a warning.
void WarnOfAssetLimits(const PackedEntry& entry)
{
    using namespace assetloader;
    const Refusal above = AboveAssetLimits(entry.size, entry.data.size());
    if (above != Refusal::None)
        std::cerr << "asset-tool pack: warning: " << QuotedName(entry.name)
                  << ": a whole load refuses it: " << DescribeRefusal(above, GetAssetLimits().ratio) << '\n';
}

std::string Megabytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}
} // namespace

int Pack(const std::vector<std::string>& args)
{
    PackOptions options;
    const std::string wrong = ParseOptions(args, options);
    if (!wrong.empty())
        return UsageError("pack", wrong, PackUsage);
    std::error_code error;
    if (!fs::is_directory(options.folder, error))
        return Refuse(options.folder.u8string() + ": not a folder");
    if (FolderEntryName(options.folder).empty())
        return Refuse(options.folder.u8string() + ": has no name to put before the entries' names");
    if (fs::is_directory(options.output, error))
        return Refuse(options.output.u8string() + ": a folder");

    const auto start = std::chrono::steady_clock::now();
    const FolderScan scan = ScanFolder(options.folder, options.output);
    if (!scan.problems.empty())
    {
        for (const std::string& problem : scan.problems)
            Refuse(problem);
        return 2;
    }
    for (const std::string& warning : scan.warnings)
        std::cerr << "asset-tool pack: warning: " << warning << '\n';
    std::uint64_t total = 0;
    for (const PackFile& file : scan.files)
        total += file.size;

    PendingFile pending(options.output);
    ZipArchiveWriter writer(pending.Stream());
    std::size_t stored = 0;
    {
        Progress progress(scan.files.size(), total);
        PackInOrder(scan.files, std::thread::hardware_concurrency(), options.method, [&](PackedEntry& entry) {
            WarnOfAssetLimits(entry);
            writer.Add(entry);
            stored += entry.method == 0;
            progress.Advance(entry.size);
        });
    }
    writer.Finish(options.index);
    pending.Close();

    if (options.verify)
    {
        const std::vector<std::string> problems = VerifyArchive(pending.Path(), scan.files);
        for (const std::string& problem : problems)
            std::cerr << "asset-tool pack: " << problem << '\n';
        if (!problems.empty())
            return 1;
    }
    pending.Commit();

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", seconds);
    std::cout << options.output.u8string() << ": " << scan.files.size()
              << (scan.files.size() == 1 ? " file, " : " files, ") << Megabytes(total) << " in "
              << Megabytes(writer.BytesWritten()) << " (" << stored << " stored, " << scan.files.size() - stored << " "
              << Summary(options.method) << ")" << (options.verify ? ", verified" : "") << ", " << time << '\n';
    return 0;
}
