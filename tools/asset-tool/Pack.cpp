/*
 * Packs a folder into a ZIP archive in one pass: parse, check, scan, pack, finish, verify, commit.
 * Pack scans the folder first and stops at the first sign of a problem, before an output file
 * exists. PackInOrder then compresses on several threads and passes the entries, in scan order, to
 * a callback on the calling thread that writes and counts them. The archive grows in a PendingFile
 * beside the target, so an early return or an exception before Commit leaves the old archive as it
 * was. Refused input gives 2, a failed verification 1.
 */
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

const char* const PackUsage =
    "asset-tool pack DIR -o PATH [--method [GLOB=]METHOD]... [--no-frames] [--verify] [--no-index]";
const char* const PackHelp = "Packs the files under DIR into the archive PATH, named as the loader looks them up:\n"
                             "DIR's name as given (a symbolic link's own name, not its target's), then the\n"
                             "path within it (asset-tool pack Data -o Data.zip gives Data/test.png, ...). The\n"
                             "same files give the same bytes on every run.\n"
                             "\n"
                             "PNG, JPEG, Ogg, MP3, FLAC, WebP and ZIP files, and files that deflate by less than\n"
                             "3 per cent, are stored; the rest are deflated (or compressed with --method).\n"
                             "A file above 1 MiB in deflate (8 MiB in zstd or xz) is packed in frames of that\n"
                             "size, each compressed on its own and decodable alone, in one ordinary stream\n"
                             "that every reader reads as before. Nothing is written when a file's name could\n"
                             "never be looked up, two names differ only in letter case, a symbolic link\n"
                             "leaves DIR or loops, or a file cannot be read: each is named on standard error,\n"
                             "and the exit status is 2. PATH is replaced only once the new archive is\n"
                             "complete.\n"
                             "\n"
                             "  -o PATH    the archive to write\n"
                             "  --method deflate|zstd|xz|bzip2|store\n"
                             "             how to compress: deflate (the default) is read by every ZIP reader;\n"
                             "             zstd (Zstandard) loads several times faster, but few other readers\n"
                             "             open it; xz and bzip2 are smaller and slower; store compresses nothing\n"
                             "  --method GLOB=METHOD\n"
                             "             the method for the files whose path within DIR GLOB matches (* any\n"
                             "             characters, slashes too, ? one); the first that matches wins, before\n"
                             "             a --method without GLOB: --method '*.ogg=store' --method '*=zstd'\n"
                             "  --no-frames\n"
                             "             pack every file as one stream, as small ones are\n"
                             "  --verify   read every entry back through the loader and compare it with its file\n"
                             "             before PATH is replaced (exit status 1 when one differs)\n"
                             "  --no-index leave out the lookup index, with which the loader finds an entry\n"
                             "             without reading the whole central directory\n";

namespace
{
// A --method GLOB=METHOD.
struct MethodRule
{
    std::string glob;
    PackMethod method;
};

// Filled by ParseOptions and not changed after it. The order of `rules` is the order on the
// command line, and MethodsFor depends on it: the first match wins.
struct PackOptions
{
    fs::path folder;
    fs::path output;
    bool verify = false;
    bool index = true;
    bool frames = true;
    std::vector<MethodRule> rules;
    PackMethod method = PackMethod::Deflate; // for the files no rule matches
};

// One table for both directions: ParseOptions looks a method up by `name`, and Summary walks the
// rows in this order to word the last line.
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
            // Stepping `i` here consumes the value, so a PATH that starts with '-' is not mistaken
            // for an option.
            options.output = fs::path(args[++i]);
        }
        else if (arg == "--method")
        {
            if (i + 1 == args.size())
                return arg + " needs a METHOD";
            const std::string& value = args[++i];
            // Split at the last '=', because a method name has none while a glob may: "a=b*=zstd"
            // gives the glob "a=b*" and the method "zstd".
            const std::size_t equals = value.rfind('=');
            const std::string name = equals == std::string::npos ? value : value.substr(equals + 1);
            const auto known = std::find_if(std::begin(Methods), std::end(Methods),
                                            [&](const auto& method) { return name == method.name; });
            if (known == std::end(Methods))
                return "no method " + name + " (deflate, zstd, xz, bzip2 or store)";
            // Without a GLOB the value sets the default, and a later one replaces an earlier one;
            // rules add up instead.
            if (equals == std::string::npos)
                options.method = known->method;
            else if (equals == 0)
                return "--method " + value + " has no GLOB before the =";
            else
                options.rules.push_back({value.substr(0, equals), known->method});
        }
        else if (arg == "--no-frames")
            options.frames = false;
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
    // A flag and not folder.empty(), so that an empty DIR counts as given and is refused later as
    // not a folder.
    if (!haveFolder)
        return "no DIR given";
    if (options.output.empty())
        return "no archive given (-o PATH)";
    return {};
}

// Whether `glob` matches all of `path`: '*' any run of characters, '/'
// included, '?' any one, every other character itself.
bool GlobMatches(const std::string& glob, const std::string& path)
{
    // Walks both strings once and, on a mismatch, goes back to the last '*' to let it take one
    // character more. Going back to an earlier '*' is not needed, as the last one can absorb
    // whatever that would. With "*.ogg" on "a.b.ogg", `resume` moves from 0 to 1, where ".o" fails
    // at 'b', then to 2 and 3, where ".ogg" matches to the end.
    std::size_t g = 0, p = 0;
    std::size_t star = std::string::npos, resume = 0; // the last '*' and where its run ends now
    while (p < path.size())
    {
        // The last test keeps a '*' in the glob from matching a literal '*' in the path as one
        // plain character; it must reach the branch below and open a run.
        if (g < glob.size() && (glob[g] == '?' || glob[g] == path[p]) && glob[g] != '*')
            ++g, ++p;
        else if (g < glob.size() && glob[g] == '*')
            star = g++, resume = p;
        else if (star != std::string::npos)
            g = star + 1, p = ++resume;
        else
            return false;
    }
    // The path is used up. Trailing stars may match nothing, so "a*" matches "a"; anything else
    // left over, as in "a?", does not.
    while (g < glob.size() && glob[g] == '*')
        ++g;
    return g == glob.size();
}

// Each file's method: the first rule whose glob matches its path within the
// folder, or the default.
std::vector<PackMethod> MethodsFor(const std::vector<PackFile>& files, const PackOptions& options)
{
    // The folder's entry name and the slash after it: "Data" gives 5, so "Data/ui/a.png" is
    // matched as "ui/a.png".
    const std::size_t lead = FolderEntryName(options.folder).size() + 1; // "Data/"
    std::vector<PackMethod> methods;
    for (const PackFile& file : files)
    {
        // substr throws when its start lies past the end of the string; the min turns a name
        // shorter than the prefix into an empty path.
        const std::string within = file.name.substr(std::min(lead, file.name.size()));
        const auto rule = std::find_if(options.rules.begin(), options.rules.end(), [&](const MethodRule& candidate) {
            return GlobMatches(candidate.glob, within);
        });
        // One push per file, so that the result lines up with `files` by index; the packer reads
        // the two side by side.
        methods.push_back(rule != options.rules.end() ? rule->method : options.method);
    }
    return methods;
}

// What the last line says of the entries: how many are stored, then how many
// each method compressed (with no rules, the default method's count even when
// it is 0), then how many of those are in frames, if any.
std::string Summary(const std::vector<std::size_t>& counts, std::size_t framed, const PackOptions& options)
{
    // Index 0 is the ZIP method number for a stored entry. Files that were to be compressed but
    // were stored count here too.
    std::string text = std::to_string(counts[0]) + " stored";
    for (const auto& known : Methods)
    {
        if (known.method == PackMethod::Store)
            continue;
        const std::size_t count = counts[EntryMethodNumber(known.method)];
        // Without rules a run that stored all of its 12 files still says "12 stored, 0 deflated",
        // which shows the method that was asked for. With rules, methods that compressed nothing
        // are left out.
        if (count > 0 || (options.rules.empty() && known.method == options.method))
            text += ", " + std::to_string(count) + " " + known.summary;
    }
    // The loop skips Store, so a plain --method store would otherwise end after the stored count.
    if (options.rules.empty() && options.method == PackMethod::Store)
        text += ", 0 compressed";
    if (framed > 0)
        text += "; " + std::to_string(framed) + " in frames";
    return text;
}

// Prints one line and returns the exit status for refused input, so that a caller can return its
// result directly.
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
    // Both sizes are needed because the limits include a ratio. This runs before the entry goes to
    // the writer, while its data is as the packer left it.
    const Refusal above = AboveAssetLimits(entry.size, entry.data.size());
    if (above != Refusal::None)
        std::cerr << "asset-tool pack: warning: " << QuotedName(entry.name)
                  << ": a whole load refuses it: " << DescribeRefusal(above, GetAssetLimits().ratio) << '\n';
}

// Decimal megabytes, so 1572864 bytes give "1.6 MB". The largest 64-bit size has 14 digits before
// the point, which fits the buffer.
std::string Megabytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}
} // namespace

// Checks what can be known cheaply first, then scans, packs and commits. Failures in reading or
// writing come out as exceptions from the calls below, and the PendingFile's destructor clears up
// behind them.
int Pack(const std::vector<std::string>& args)
{
    PackOptions options;
    const std::string wrong = ParseOptions(args, options);
    if (!wrong.empty())
        return UsageError("pack", wrong, PackUsage);
    // The overloads that take an error_code do not throw; a path that cannot be examined simply
    // counts as no folder.
    std::error_code error;
    if (!fs::is_directory(options.folder, error))
        return Refuse(options.folder.u8string() + ": not a folder");
    if (FolderEntryName(options.folder).empty())
        return Refuse(options.folder.u8string() + ": has no name to put before the entries' names");
    // The final rename cannot put a file over a folder, so this is found now and not after all the
    // packing.
    if (fs::is_directory(options.output, error))
        return Refuse(options.output.u8string() + ": a folder");

    // Taken before the scan, so the time printed at the end covers scanning, verifying and the
    // rename as well as packing.
    const auto start = std::chrono::steady_clock::now();
    const FolderScan scan = ScanFolder(options.folder, options.output);
    if (!scan.problems.empty())
    {
        // Refuse's status is dropped here so that every problem is printed before the one return.
        for (const std::string& problem : scan.problems)
            Refuse(problem);
        return 2;
    }
    for (const std::string& warning : scan.warnings)
        std::cerr << "asset-tool pack: warning: " << warning << '\n';
    // The sizes as scanned: the total for the progress line and for the summary.
    std::uint64_t total = 0;
    for (const PackFile& file : scan.files)
        total += file.size;

    // Declared before the writer, which uses its stream, so it is destroyed after it. Leaving the
    // function before Commit removes the unfinished file.
    PendingFile pending(options.output);
    ZipArchiveWriter writer(pending.Stream());
    // Indexed directly by method number, without a bounds check, here and in Summary. The size
    // relies on Xz having the highest number of the methods in use; a method with a higher one
    // needs a longer vector.
    std::vector<std::size_t> counts(EntryMethodNumber(PackMethod::Xz) + 1); // by method number
    std::size_t framed = 0;
    {
        // The block ends the Progress object's life before the later steps print anything.
        Progress progress(scan.files.size(), total);
        // hardware_concurrency may return 0 when the count is unknown; PackInOrder raises that to
        // one thread. The callback runs on this thread, so the counters it changes need no lock.
        PackInOrder(scan.files, MethodsFor(scan.files, options), std::thread::hardware_concurrency(), options.frames,
                    [&](PackedEntry& entry) {
                        WarnOfAssetLimits(entry);
                        writer.Add(entry);
                        ++counts[entry.method];
                        framed += entry.framed;
                        progress.Advance(entry.size);
                    });
    }
    // Finish has to come before Close, as it still writes to the stream.
    writer.Finish(options.index);
    // Flushes and closes now, so that VerifyArchive opens a complete file by its path, and a write
    // error is thrown before anything is compared.
    pending.Close();

    if (options.verify)
    {
        const std::vector<std::string> problems = VerifyArchive(pending.Path(), scan.files);
        for (const std::string& problem : problems)
            std::cerr << "asset-tool pack: " << problem << '\n';
        // Returning before Commit keeps the previous archive; the new one is removed with
        // `pending`.
        if (!problems.empty())
            return 1;
    }
    // The stream is closed already, so this comes down to the rename.
    pending.Commit();

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char time[32];
    std::snprintf(time, sizeof time, "%.2f s", seconds);
    std::cout << options.output.u8string() << ": " << scan.files.size()
              << (scan.files.size() == 1 ? " file, " : " files, ") << Megabytes(total) << " in "
              << Megabytes(writer.BytesWritten()) << " (" << Summary(counts, framed, options) << ")"
              << (options.verify ? ", verified" : "") << ", " << time << '\n';
    return 0;
}
