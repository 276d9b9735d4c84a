// The lookup index asset-tool pack writes: a lookup through it serves what a
// scan of the directory serves; an archive another tool edited is scanned; an
// index that lies serves nothing it should not and check says so; other
// readers pass over it.
#include "LookupIndex.hpp"
#include "FileData.hpp"
#include "LookupReport.hpp"
#include "RunProgram.hpp"
#include "Scratch.hpp"
#include "SearchPath.hpp"
#include "ZipBuilder.hpp"
#include "zip/IndexFormat.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace assetloader;

namespace fs = std::filesystem;

namespace
{
ProgramRun Tool(std::vector<std::string> args)
{
    args.insert(args.begin(), ASSET_TOOL_PATH);
    return RunProgram(args);
}

void Pack(const std::string& folder, const std::string& archive, bool index)
{
    std::vector<std::string> args{"pack", folder, "-o", archive};
    if (!index)
        args.push_back("--no-index");
    const ProgramRun run = Tool(args);
    ASSERT_EQ(run.status, 0) << run.err;
}

#ifndef _WIN32
// The other tools are Linux's, which CI installs; the Windows leg runs the
// loader's own rows.
bool Installed(const std::string& program)
{
    return RunProgram({"sh", "-c", "command -v " + program}).status == 0;
}
#endif

struct File
{
    std::string name;
    std::string content;
};

// A folder of files and names to look up in it packed: hits as stored and
// folded, misses in a folder that exists and nowhere, names a lookup
// normalises, and one too long for any lookup.
const std::vector<File> Files = {
    {"Data/a.txt", "alpha"},
    {"Data/x.txt", "ex"},
    {"Data/Sub/Mixed.TXT", "mixed case"},
    {"Data/sub2/deep/file.bin", RandomBytes(3000, 1)},
    {"Data/text.txt", std::string(5000, 't')},
    {"Data/empty", ""},
    {"Top.txt", "top"},
};

struct Name
{
    std::string name;
    std::optional<std::string> serves; // what a scan serves
    bool viaIndex = true;              // a lookup reads the index for it
};

const std::vector<Name> Names = {
    {"Data/a.txt", "alpha"},
    {"DATA/X.TXT", "ex"},
    {"data/sub/mixed.txt", "mixed case"},
    {"Data/Sub/Mixed.TXT", "mixed case"},
    {"Data/A.txt", "alpha"},
    {"Data/sub2/deep/file.bin", Files[3].content},
    {"Data/text.txt", Files[4].content},
    {"Data/empty", ""},
    {"top.TXT", "top"},
    {"Data/Sub/missing.txt", std::nullopt},
    {"Data/sub2/deep/", std::nullopt},
    {"Data", std::nullopt},
    {"Missing.txt", std::nullopt},
    {"Data\\x.txt", "ex"},
    {"Data\\Sub\\Mixed.TXT", "mixed case"},
    {"Data/Sub/../x.txt", "ex"},
    {"Data/nothing/../a.txt", "alpha"},
    {"/../Data/a.txt", "alpha"},
    {"Data/a.txt/..", std::nullopt},
    {"", std::nullopt},
    {"Data/" + std::string(235, 'x'), std::nullopt},
    {"Data/" + std::string(300, 'x'), std::nullopt, false},
};

void WriteFolder(const std::vector<File>& files)
{
    for (const File& file : files)
        WriteFile(file.name, file.content);
}

// What a lookup of one name gives: OpenFile's bytes, FindAsset's answer and
// the report of the archive's place.
struct Answer
{
    std::optional<std::string> bytes;
    std::optional<std::uint64_t> size; // FindAsset's
    PlaceReport place;
};

// For its life, lookups go to `archive` alone, from an empty folder, so that
// no file on disk answers them; mounted under `prefix` when one is given.
class Serving
{
public:
    explicit Serving(const fs::path& archive, std::optional<std::string> prefix = std::nullopt)
        : m_archive(fs::absolute(archive).string()), m_folder(fs::current_path()), m_previous(ArchivePath),
          m_mounted(prefix.has_value())
    {
        fs::create_directories("lookups");
        fs::current_path("lookups");
        if (m_mounted)
        {
            ArchivePath = nullptr;
            EXPECT_TRUE(Mount(m_archive, *prefix));
        }
        else
            ArchivePath = m_archive.c_str();
    }
    ~Serving()
    {
        if (m_mounted)
            Unmount(m_archive);
        ArchivePath = m_previous;
        fs::current_path(m_folder);
    }
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;

    Answer Ask(const std::string& name) const
    {
        Answer answer;
        answer.bytes = LookUp(name).bytes;
        if (const auto info = FindAsset(name))
            answer.size = info->size;
        const LookupReport report = ExplainLookup(name);
        for (const PlaceReport& place : report.places)
            if (!place.folder && place.path == m_archive)
                answer.place = place;
        return answer;
    }

private:
    std::string m_archive;
    fs::path m_folder;
    const char* m_previous;
    bool m_mounted;
};

std::string Shown(const std::optional<std::string>& bytes)
{
    if (!bytes)
        return "nothing";
    return bytes->size() <= 20 ? "\"" + *bytes + "\"" : std::to_string(bytes->size()) + " bytes";
}

std::uint64_t Field(const std::string& bytes, std::size_t at, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    return value;
}

void SetField(std::string& bytes, std::size_t at, int size, std::uint64_t value)
{
    for (int i = 0; i < size; ++i, value >>= 8)
        bytes.at(at + static_cast<std::size_t>(i)) = static_cast<char>(value & 0xff);
}

// Where the parts of the index of an archive pack wrote (classic end record,
// no comment) are.
struct IndexAt
{
    std::size_t table = 0;
    std::size_t entries = 0;
    std::size_t trailer = 0;
    std::uint64_t buckets = 0;
    std::uint64_t count = 0;
};

IndexAt FindIndexIn(const std::string& archive)
{
    IndexAt at;
    at.trailer = static_cast<std::size_t>(Field(archive, archive.size() - 22 + 16, 4)) - 64;
    EXPECT_EQ(archive.substr(at.trailer, 4), "ALIX");
    at.buckets = Field(archive, at.trailer + 8, 8);
    at.count = Field(archive, at.trailer + 16, 8);
    at.entries = at.trailer - static_cast<std::size_t>(at.count) * 20;
    at.table = at.entries - static_cast<std::size_t>(at.buckets + 1) * 8;
    return at;
}

// The trailer's CRC made right again, so that a changed field is read as the
// index's claim and not as a broken trailer.
void FixCrc(std::string& archive, std::size_t trailer)
{
    const auto crc = crc32(0, reinterpret_cast<const unsigned char*>(archive.data() + trailer), 56);
    SetField(archive, trailer + 56, 4, crc);
}

const char* Describe(ArchiveVerdict::Index index)
{
    const char* names[] = {"none", "stale", "agrees", "disagrees"};
    return names[static_cast<int>(index)];
}
} // namespace

// The same folder packed with and without the index serves the same bytes
// for every name, only the indexed one through its index; so too mounted
// under a prefix.
TEST(LookupIndex, ServesWhatAScanServes)
{
    const ScratchDir scratch;
    // Packing "." would name the entries "./..."; the files go in a folder of their own.
    for (const File& file : Files)
        WriteFile("packed/Game/" + file.name, file.content);
    Pack("packed/Game", "indexed.zip", true);
    Pack("packed/Game", "plain.zip", false);
    // Entries are named "Game/...": "Game/Data/a.txt" at ArchivePath,
    // "Data/Game/Data/a.txt" mounted under "Data/".
    const struct
    {
        const char* what;
        std::optional<std::string> prefix;
        std::string before; // put before each name
    } ways[] = {
        {"the archive at ArchivePath", std::nullopt, "Game/"},
        {"mounted under Data/", "Data/", "Data/Game/"},
    };
    for (const auto& way : ways)
        for (const Name& row : Names)
        {
            const std::string name = row.name.empty() ? way.before : way.before + row.name;
            SCOPED_TRACE(std::string(way.what) + ", " + QuotedName(name));
            std::optional<Answer> indexed, plain;
            {
                const Serving serving("indexed.zip", way.prefix);
                indexed = serving.Ask(name);
            }
            {
                const Serving serving("plain.zip", way.prefix);
                plain = serving.Ask(name);
            }
            // Normalising "/../" leaves no prefix before it: those rows
            // differ between ways, the same in both archives.
            if (row.name.find("/../") == std::string::npos && !row.name.empty())
            {
                EXPECT_EQ(Shown(plain->bytes), Shown(row.serves));
            }
            EXPECT_EQ(Shown(indexed->bytes), Shown(plain->bytes));
            EXPECT_EQ(indexed->bytes, plain->bytes);
            EXPECT_EQ(indexed->size, plain->size);
            EXPECT_EQ(indexed->place.matched, plain->place.matched);
            EXPECT_EQ(indexed->place.matchedIndex, plain->place.matchedIndex);
            EXPECT_FALSE(plain->place.indexUsed);
            // A name ending in '/' is a folder's: no archive looks it up.
            EXPECT_EQ(indexed->place.indexUsed,
                      row.viaIndex && plain->place.tried && plain->place.refusal != Refusal::FolderName);
        }
}

// More than 65,535 entries: a Zip64 end record, and the index found behind it.
TEST(LookupIndex, ServesWhatAScanServesInAZip64Archive)
{
    const ScratchDir scratch;
    constexpr int Count = 65600;
    for (int folder = 0; folder < 256; ++folder)
        fs::create_directories("Data/" + std::to_string(folder));
    for (int i = 0; i < Count; ++i)
        std::ofstream("Data/" + std::to_string(i % 256) + "/f" + std::to_string(i)) << i;
    Pack("Data", "indexed.zip", true);
    Pack("Data", "plain.zip", false);
    ASSERT_NE(ReadWholeFile("indexed.zip").find("PK\x06\x06"), std::string::npos);

    const auto path = [](int i) { return "Data/" + std::to_string(i % 256) + "/f" + std::to_string(i); };
    const std::vector<Name> names = {
        {path(0), "0"},
        {path(Count - 1), std::to_string(Count - 1)},
        {path(65535), "65535"},
        {"DATA/17/F12305", "12305"},
        {"Data/17/f12306", std::nullopt},
        {"Data/300/f1", std::nullopt},
    };
    for (const Name& row : names)
    {
        SCOPED_TRACE(row.name);
        std::optional<Answer> indexed, plain;
        {
            const Serving serving("indexed.zip");
            indexed = serving.Ask(row.name);
        }
        {
            const Serving serving("plain.zip");
            plain = serving.Ask(row.name);
        }
        EXPECT_EQ(Shown(plain->bytes), Shown(row.serves));
        EXPECT_EQ(Shown(indexed->bytes), Shown(row.serves));
        EXPECT_EQ(indexed->place.matchedIndex, plain->place.matchedIndex);
        EXPECT_TRUE(indexed->place.indexUsed);
        EXPECT_FALSE(plain->place.indexUsed);
    }
    const ArchiveVerdict verdict = CheckArchive("indexed.zip");
    EXPECT_EQ(verdict.entries.size(), static_cast<std::size_t>(Count));
    EXPECT_STREQ(Describe(verdict.index), "agrees");
}

// Another tool's edit leaves the index describing an archive that is no
// more: every lookup scans, serving what the same edit of an archive without
// an index serves, and check notes the index as stale or finds none.
#ifndef _WIN32
TEST(LookupIndex, AnArchiveEditedByAnotherToolIsScanned)
{
    const ScratchDir scratch;
    for (const char* tool : {"zip", "cat", "python3"})
        ASSERT_TRUE(Installed(tool)) << tool << " is not installed";
    WriteFolder(Files);
    Pack("Data", "indexed.zip", true);
    Pack("Data", "plain.zip", false);
    WriteFile("Data/added.txt", "added by zip -u");

    const auto shell = [](const std::string& command) {
        const ProgramRun run = RunProgram({"sh", "-c", command});
        EXPECT_EQ(run.status, 0) << command << ": " << run.out << run.err;
    };
    const struct
    {
        const char* what;
        std::function<void(const std::string&)> edit; // of the archive at the path
    } rows[] = {
        {"zip -u, a file added", [&](const std::string& path) { shell("zip -q -u " + path + " Data/added.txt"); }},
        {"zip -d, an entry deleted", [&](const std::string& path) { shell("zip -q -d " + path + " Data/x.txt"); }},
        {"zip -z, a comment set", [&](const std::string& path) { shell("echo a comment | zip -q -z " + path); }},
        {"bytes appended", [&](const std::string& path) { shell("printf 'after the end' >> " + path); }},
        {"a stub prepended",
         [&](const std::string& path) {
             shell("printf '#!/bin/sh\\nexit 0\\n' > stub && cat stub " + path + " > sfx && mv sfx " + path);
         }},
        // zipfile rewrites the directory where it stands, after the index.
        {"Python's zipfile, a comment set",
         [&](const std::string& path) {
             shell("python3 -c \"import zipfile; z = zipfile.ZipFile('" + path +
                   "', 'a'); z.comment = b'a comment'; z.close()\"");
         }},
        {"Python's zipfile, a file added",
         [&](const std::string& path) {
             shell("python3 -c \"import zipfile; z = zipfile.ZipFile('" + path +
                   "', 'a'); z.writestr('Data/added.txt', 'added by zipfile'); z.close()\"");
         }},
        {"a stub prepended, then zip -A",
         [&](const std::string& path) {
             shell("printf '#!/bin/sh\\nexit 0\\n' > stub && cat stub " + path + " > sfx && mv sfx " + path +
                   " && zip -q -A " + path);
         }},
    };
    std::vector<Name> names = Names;
    names.push_back({"Data/added.txt", std::nullopt});
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        fs::copy_file("indexed.zip", "edited.zip", fs::copy_options::overwrite_existing);
        fs::copy_file("plain.zip", "edited-plain.zip", fs::copy_options::overwrite_existing);
        row.edit("edited.zip");
        row.edit("edited-plain.zip");
        for (const Name& name : names)
        {
            SCOPED_TRACE(QuotedName(name.name));
            std::optional<Answer> edited, plain;
            {
                const Serving serving("edited.zip");
                edited = serving.Ask(name.name);
            }
            {
                const Serving serving("edited-plain.zip");
                plain = serving.Ask(name.name);
            }
            EXPECT_EQ(Shown(edited->bytes), Shown(plain->bytes));
            EXPECT_EQ(edited->bytes, plain->bytes);
            EXPECT_EQ(edited->place.matchedIndex, plain->place.matchedIndex);
            EXPECT_FALSE(edited->place.indexUsed);
        }
        const ArchiveVerdict verdict = CheckArchive("edited.zip");
        EXPECT_TRUE(verdict.index == ArchiveVerdict::Index::Stale || verdict.index == ArchiveVerdict::Index::None)
            << Describe(verdict.index);
        const ProgramRun check = Tool({"check", "edited.zip"});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_EQ(check.out.find("disagrees"), std::string::npos) << check.out;
    }
}
#endif

namespace
{
// A small archive pack wrote, then changed: every name it is asked for is
// served with the bytes a scan serves or not at all; an index that differs
// from the scan is one check finds disagreeing, and then exits 1.
struct Lied
{
    std::string what;
    std::string archive;
};

std::vector<std::string> LieNames()
{
    std::vector<std::string> names;
    for (const File& file : Files)
        names.push_back(file.name);
    for (const char* name : {"DATA/X.TXT", "data/sub/mixed.txt", "Data/Sub/missing.txt", "Missing.txt", ""})
        names.emplace_back(name);
    return names;
}

// What the honest archive serves for each name, and the entry it matched.
std::vector<Answer> Scan(const std::string& archive, const std::vector<std::string>& names)
{
    WriteFile("lied.zip", archive);
    const Serving serving("lied.zip");
    std::vector<Answer> answers;
    for (const std::string& name : names)
        answers.push_back(serving.Ask(name));
    return answers;
}

// How a lie's verdict is checked: by CheckArchive in this process, or also by
// running `asset-tool check` on it, whose exit status and words then follow.
enum class Checked
{
    InProcess,
    AlsoByTheTool,
};

// `allowed`: the verdicts check may reach on the lie. The lie is of the
// index alone: every entry reads as before, so check's exit status is 1
// exactly when the index disagrees, and no lie points at a central header the
// directory does not list (the archive hides none).
void ExpectOnlyOwnBytes(const Lied& lie, const std::vector<std::string>& names, const std::vector<Answer>& scan,
                        const std::vector<ArchiveVerdict::Index>& allowed, Checked checked = Checked::AlsoByTheTool)
{
    SCOPED_TRACE(lie.what);
    WriteFile("lied.zip", lie.archive);
    const ArchiveVerdict verdict = CheckArchive("lied.zip");
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), verdict.index), allowed.end()) << Describe(verdict.index);
    EXPECT_FALSE(verdict.indexServesUnlisted);
    EXPECT_EQ(verdict.directoryEnd, Refusal::None);
    for (const EntryVerdict& entry : verdict.entries)
        EXPECT_EQ(entry.refusal, Refusal::None) << QuotedName(entry.name);
    bool differs = false;
    {
        const Serving serving("lied.zip");
        for (std::size_t i = 0; i < names.size(); ++i)
        {
            SCOPED_TRACE(QuotedName(names[i]));
            const Answer got = serving.Ask(names[i]);
            if (got.bytes)
            {
                EXPECT_EQ(Shown(got.bytes), Shown(scan[i].bytes)) << "served another entry's bytes";
            }
            // The report numbers the entry as the directory's walk does,
            // whatever number the index gives it.
            if (got.bytes)
            {
                EXPECT_EQ(got.place.matchedIndex, scan[i].place.matchedIndex) << "reported another entry";
                EXPECT_FALSE(got.place.matchedUnlisted);
            }
            differs = differs || got.bytes != scan[i].bytes;
            if (verdict.index != ArchiveVerdict::Index::Disagrees)
            {
                EXPECT_EQ(got.place.indexUsed,
                          verdict.index == ArchiveVerdict::Index::Agrees && scan[i].place.indexUsed);
            }
        }
    }
    if (differs)
    {
        EXPECT_STREQ(Describe(verdict.index), "disagrees") << "a lookup through the index missed";
    }
    if (checked == Checked::AlsoByTheTool)
    {
        const ProgramRun check = Tool({"check", "lied.zip"});
        const bool disagrees = verdict.index == ArchiveVerdict::Index::Disagrees;
        EXPECT_EQ(check.status, disagrees ? 1 : 0) << check.out << check.err;
        EXPECT_EQ(check.out.find("disagrees") != std::string::npos, disagrees) << check.out;
        EXPECT_EQ(check.out.find("no other reader lists"), std::string::npos) << check.out;
    }
}
} // namespace

TEST(LookupIndex, AnIndexThatLiesFieldByFieldServesNoOtherEntry)
{
    const ScratchDir scratch;
    WriteFolder(Files);
    Pack("Data", "Data.zip", true);
    fs::rename("Data", "Folder");
    const std::string good = ReadWholeFile("Data.zip");
    const IndexAt at = FindIndexIn(good);
    ASSERT_EQ(at.count, Files.size() - 1); // Top.txt is not in Data
    ASSERT_EQ(at.buckets, 8u);
    const std::vector<std::string> names = LieNames();
    const std::vector<Answer> scan = Scan(good, names);

    // A trailer field set to a value, its CRC then made right unless `keepCrc`.
    const auto trailer = [&](std::size_t field, int size, std::uint64_t value, bool keepCrc = false) {
        std::string lied = good;
        SetField(lied, at.trailer + field, size, value);
        if (!keepCrc)
            FixCrc(lied, at.trailer);
        return lied;
    };
    const auto changed = [&](const std::function<void(std::string&)>& change) {
        std::string lied = good;
        change(lied);
        return lied;
    };
    // Entry e's field: 0 the hash, 4 the position, 12 the index.
    const auto entry = [&](std::size_t e, std::size_t field, int size, std::uint64_t value) {
        return changed([&](std::string& lied) { SetField(lied, at.entries + e * 20 + field, size, value); });
    };
    const auto entryField = [&](std::size_t e, std::size_t field, int size) {
        return Field(good, at.entries + e * 20 + field, size);
    };
    const auto table = [&](std::size_t bucket, std::uint64_t value) {
        return changed([&](std::string& lied) { SetField(lied, at.table + bucket * 8, 8, value); });
    };
    // The first bucket holding an entry, and its bounds.
    std::size_t full = 0;
    while (Field(good, at.table + (full + 1) * 8, 8) == Field(good, at.table + full * 8, 8))
        ++full;
    const std::uint64_t fullFirst = Field(good, at.table + full * 8, 8);
    const std::size_t e0 = static_cast<std::size_t>(fullFirst);
    const std::size_t e1 = (e0 + 1) % static_cast<std::size_t>(at.count);

    using Index = ArchiveVerdict::Index;
    const std::uint64_t length = good.size();
    const struct
    {
        Lied lie;
        std::vector<Index> verdicts;
    } rows[] = {
        {{"nothing changed", good}, {Index::Agrees}},
        {{"signature", trailer(0, 4, 0x58494c42)}, {Index::None}},
        {{"version 2", trailer(4, 4, 2)}, {Index::Stale}},
        {{"buckets 0", trailer(8, 8, 0)}, {Index::Stale}},
        {{"buckets 7, no power of two", trailer(8, 8, 7)}, {Index::Stale}},
        {{"buckets 4, fewer", trailer(8, 8, 4)}, {Index::Disagrees}},
        {{"buckets 16, more", trailer(8, 8, 16)}, {Index::Disagrees}},
        {{"buckets 2^62", trailer(8, 8, std::uint64_t{1} << 62)}, {Index::Stale}},
        {{"count 0", trailer(16, 8, 0)}, {Index::Disagrees}},
        {{"count one less", trailer(16, 8, at.count - 1)}, {Index::Disagrees}},
        {{"count one more", trailer(16, 8, at.count + 1)}, {Index::Disagrees}},
        {{"count 2^60", trailer(16, 8, std::uint64_t{1} << 60)}, {Index::Stale}},
        {{"count 2^64 - 1", trailer(16, 8, ~std::uint64_t{0})}, {Index::Stale}},
        {{"directory offset one more", trailer(24, 8, Field(good, at.trailer + 24, 8) + 1)}, {Index::Stale}},
        {{"directory size one less", trailer(32, 8, Field(good, at.trailer + 32, 8) - 1)}, {Index::Stale}},
        {{"directory entries one more", trailer(40, 8, at.count + 1)}, {Index::Stale}},
        {{"archive length one more", trailer(48, 8, length + 1)}, {Index::Stale}},
        {{"archive length one less", trailer(48, 8, length - 1)}, {Index::Stale}},
        {{"CRC wrong", trailer(56, 4, Field(good, at.trailer + 56, 4) ^ 1, true)}, {Index::Stale}},
        {{"a field changed, the CRC not", trailer(16, 8, at.count - 1, true)}, {Index::Stale}},
        {{"the first bound not 0", table(0, 1)}, {Index::Disagrees}},
        {{"the last bound not the count", table(static_cast<std::size_t>(at.buckets), at.count - 1)},
         {Index::Disagrees}},
        {{"the last bound past the count", table(static_cast<std::size_t>(at.buckets), at.count + 1)},
         {Index::Disagrees}},
        {{"a bucket's start past the count", table(full, at.count + 5)}, {Index::Disagrees}},
        {{"a bucket's start 2^63", table(full, std::uint64_t{1} << 63)}, {Index::Disagrees}},
        {{"a bucket's start after its end", table(full + 1, fullFirst == 0 ? 0 : fullFirst - 1)}, {Index::Disagrees}},
        {{"a bucket claiming every entry", changed([&](std::string& lied) {
              for (std::size_t b = 0; b <= at.buckets; ++b)
                  SetField(lied, at.table + b * 8, 8, b <= full ? 0 : at.count);
          })},
         {Index::Disagrees}},
        {{"an entry's hash, its low bit", entry(e0, 0, 4, entryField(e0, 0, 4) ^ 1)}, {Index::Disagrees}},
        {{"an entry's hash, its high bit", entry(e0, 0, 4, entryField(e0, 0, 4) ^ 0x80000000u)}, {Index::Disagrees}},
        {{"an entry's hash another entry's", entry(e0, 0, 4, entryField(e1, 0, 4))}, {Index::Disagrees}},
        {{"an entry's position another entry's", entry(e0, 4, 8, entryField(e1, 4, 8))}, {Index::Disagrees}},
        {{"an entry's position inside its header", entry(e0, 4, 8, entryField(e0, 4, 8) + 1)}, {Index::Disagrees}},
        {{"an entry's position past the directory", entry(e0, 4, 8, std::uint64_t{1} << 40)}, {Index::Disagrees}},
        {{"an entry's position 2^64 - 1", entry(e0, 4, 8, ~std::uint64_t{0})}, {Index::Disagrees}},
        {{"an entry's index another entry's", entry(e0, 12, 8, entryField(e1, 12, 8))}, {Index::Disagrees}},
        {{"an entry's index past the count", entry(e0, 12, 8, at.count + 3)}, {Index::Disagrees}},
        {{"two entries' positions swapped", changed([&](std::string& lied) {
              SetField(lied, at.entries + e0 * 20 + 4, 8, entryField(e1, 4, 8));
              SetField(lied, at.entries + e1 * 20 + 4, 8, entryField(e0, 4, 8));
          })},
         {Index::Disagrees}},
        {{"two entries' hashes and positions swapped, each pointing at the other's name",
          changed([&](std::string& lied) {
              for (const std::size_t field : {std::size_t{0}, std::size_t{4}})
              {
                  const int size = field == 0 ? 4 : 8;
                  SetField(lied, at.entries + e0 * 20 + field, size, entryField(e1, field, size));
                  SetField(lied, at.entries + e1 * 20 + field, size, entryField(e0, field, size));
              }
          })},
         {Index::Disagrees}},
    };
    for (const auto& row : rows)
        ExpectOnlyOwnBytes(row.lie, names, scan, row.verdicts);
}

// Two entries of one folded name (pack refuses to write them; other tools do
// not): the first in the directory is the one a lookup serves. An index that
// lists the second before it chooses the second, as a directory listing them
// the other way round would: a lie may choose among entries whose names fold
// alike, never serve other bytes, and check reports it. A comment makes the
// directory more than 64 KiB, a scan two reads: a lookup reads the two
// candidates of that name through the index, as it reads no more candidates
// than a scan makes reads.
TEST(LookupIndex, AnIndexListingALaterSameNamedEntryFirstChoosesAmongThemOnly)
{
    const ScratchDir scratch;
    RawArchive raw;
    raw.entries = {{"Data/dup.txt", "the first"}, {"Data/other.txt", "other"}, {"DATA/DUP.TXT", "the second"}};
    raw.entries[1].comment = std::string(65535, 'c');
    const std::string good = WithLookupIndex(BuildZip(raw));
    const IndexAt at = FindIndexIn(good);
    const std::vector<std::string> names = {"Data/dup.txt", "DATA/DUP.TXT", "Data/other.txt"};
    const std::vector<Answer> scan = Scan(good, names);
    ASSERT_EQ(Shown(scan[0].bytes), Shown(std::string("the first")));
    ASSERT_TRUE(scan[0].place.indexUsed);

    // The two entries of that name are neighbours in their bucket.
    std::size_t first = 0;
    while (Field(good, at.entries + first * 20 + 12, 8) != 0)
        ++first;
    std::string lied = good;
    ASSERT_EQ(Field(good, at.entries + (first + 1) * 20 + 12, 8), 2u);
    for (std::size_t i = 0; i < 20; ++i)
        std::swap(lied[at.entries + first * 20 + i], lied[at.entries + (first + 1) * 20 + i]);
    WriteFile("lied.zip", lied);
    EXPECT_EQ(Describe(CheckArchive("lied.zip").index), std::string("disagrees"));
    const Serving serving("lied.zip");
    for (const char* name : {"Data/dup.txt", "DATA/DUP.TXT"})
    {
        SCOPED_TRACE(name);
        const Answer got = serving.Ask(name);
        ASSERT_TRUE(got.bytes.has_value());
        EXPECT_TRUE(*got.bytes == "the first" || *got.bytes == "the second") << Shown(got.bytes);
    }
    EXPECT_EQ(Shown(serving.Ask("Data/other.txt").bytes), Shown(std::string("other")));
}

// Every byte of a small archive's index changed in turn, each lie checked in
// this process (the field-by-field rows run asset-tool check itself).
TEST(LookupIndex, AnIndexThatLiesByteByByteServesNoOtherEntry)
{
    const ScratchDir scratch;
    WriteFolder(Files);
    Pack("Data", "Data.zip", true);
    fs::rename("Data", "Folder");
    const std::string good = ReadWholeFile("Data.zip");
    const IndexAt at = FindIndexIn(good);
    const std::vector<std::string> names = LieNames();
    const std::vector<Answer> scan = Scan(good, names);

    for (const unsigned flip : {0x01u, 0x80u})
        for (std::size_t i = at.table; i < at.trailer + 64; ++i)
        {
            std::string lied = good;
            lied[i] = static_cast<char>((static_cast<unsigned char>(lied[i]) ^ flip) & 0xff);
            const std::size_t inTrailer = i - at.trailer;
            if (i >= at.trailer && inTrailer < 56)
                FixCrc(lied, at.trailer);
            using Index = ArchiveVerdict::Index;
            std::vector<Index> expected{Index::Disagrees};
            if (i >= at.trailer)
            {
                if (inTrailer < 4)
                    expected = {Index::None};
                else if (inTrailer < 8 || inTrailer >= 24)
                    expected = {Index::Stale};
                else
                    expected = {Index::Stale, Index::Disagrees}; // buckets or count
            }
            const std::string what = "byte " + std::to_string(i - at.table) + " of the index (" +
                                     (i < at.entries   ? "the bucket table"
                                      : i < at.trailer ? "the entries"
                                                       : "the trailer") +
                                     ") xor " + std::to_string(flip);
            ExpectOnlyOwnBytes({what, lied}, names, scan, expected, Checked::InProcess);
        }
}

// The index's hash is 32-bit FNV-1a (offset basis 2166136261, prime
// 16777619) over the name up to its first NUL, a-z folded to A-Z and a
// backslash to a slash: the values computed apart (Python), which FNV-1,
// multiplying before the xor, does not give but for "". Both the hash a
// lookup computes and the one LookupIndex writes.
TEST(LookupIndex, TheHashIsFoldedFnv1a)
{
    const struct
    {
        std::string name;
        std::uint32_t hash;
    } rows[] = {
        {"", 0x811c9dc5},                                  // the offset basis
        {"A", 0xc40bf6cc},                                 // FNV-1: 0x050c5d5e
        {"a", 0xc40bf6cc},                                 // folded
        {"Data/a.txt", 0xb4c780ab},                        // FNV-1 of DATA/A.TXT: 0x5583824f
        {"DATA/A.TXT", 0xb4c780ab},                        // the same folded
        {"Data\\a.txt", 0xb4c780ab},                       // a backslash as a slash
        {std::string("Data/a.txt\0tail", 15), 0xb4c780ab}, // up to the NUL
        {"Data/Sub/Mixed.TXT", 0xc61e208a},                // FNV-1 of its fold: 0x48466c58
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(QuotedName(row.name));
        EXPECT_EQ(assetloader::detail::zip::FoldedNameHash(row.name), row.hash);
        // One entry: a bucket table of two bounds, then the entry, its hash first.
        const std::string index = LookupIndex({{row.name, 0, 0}}, 0, 0, 1, 0);
        EXPECT_EQ(Field(index, 16, 4), row.hash) << "as LookupIndex writes it";
    }
}

// Names of 256 bytes or more are left out of the index, and its trailer counts
// only the entries it holds; a 255-byte name is held. Packed through
// LookupIndex (asset-tool pack refuses such names), the index agrees with the
// directory, and every name a lookup can reach is found through it.
TEST(LookupIndex, TheTrailerCountsOnlyTheEntriesItHolds)
{
    const ScratchDir scratch;
    const std::string name255 = "Data/" + std::string(250, 'n');
    const std::string name256 = "Data/" + std::string(251, 'n');
    const struct
    {
        const char* what;
        std::vector<std::string> names;
        std::uint64_t count; // that the trailer records
    } rows[] = {
        {"a short name", {"Data/a.txt"}, 1},
        {"a 255-byte name", {"Data/a.txt", name255}, 2},
        {"a 256-byte name", {"Data/a.txt", name256}, 1},
        {"names of 255, 256 and 300 bytes", {name255, "Data/a.txt", name256, "Data/" + std::string(295, 'm')}, 2},
        {"only a 256-byte name", {name256}, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        RawArchive raw;
        for (const std::string& name : row.names)
            raw.entries.push_back({name, "bytes of " + name.substr(0, 12)});
        const std::string archive = WithLookupIndex(BuildZip(raw));
        const IndexAt at = FindIndexIn(archive);
        EXPECT_EQ(at.count, row.count);
        WriteFile("packed.zip", archive);
        const ArchiveVerdict verdict = CheckArchive("packed.zip");
        EXPECT_STREQ(Describe(verdict.index), "agrees");
        EXPECT_EQ(verdict.entries.size(), row.names.size());
        const Serving serving("packed.zip");
        for (const std::string& name : row.names)
        {
            SCOPED_TRACE(name.size());
            const Answer got = serving.Ask(name);
            EXPECT_EQ(got.bytes.has_value(), name.size() <= 255);
            EXPECT_EQ(got.place.indexUsed, name.size() <= 255);
        }
    }
}

// check holds the index to every entry a lookup can match, 255-byte names
// included, and to no other: an honest index agrees, one that leaves an
// entry out disagrees.
TEST(LookupIndex, CheckHoldsTheIndexToEveryNameUpTo255Bytes)
{
    const ScratchDir scratch;
    const struct
    {
        const char* what;
        std::size_t length; // of the second entry's name
        bool leaveItOut;    // of the index, though a lookup can match it
        const char* verdict;
    } rows[] = {
        {"a 254-byte name", 254, false, "agrees"},
        {"a 255-byte name", 255, false, "agrees"},
        {"a 256-byte name, which the index leaves out", 256, false, "agrees"},
        {"a 255-byte name left out", 255, true, "disagrees"},
        {"a 254-byte name left out", 254, true, "disagrees"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        RawArchive raw;
        raw.entries = {{"Data/a.txt", "alpha"}, {"Data/" + std::string(row.length - 5, 'n'), "long"}};
        std::string archive = WithLookupIndex(BuildZip(raw));
        if (row.leaveItOut)
        {
            // The index the second name's absence gives: a trailer counting
            // one entry, that of the first name, as an index of it alone.
            RawArchive first;
            first.entries = {raw.entries[0]};
            const std::string alone = WithLookupIndex(BuildZip(first));
            const IndexAt aloneAt = FindIndexIn(alone);
            const IndexAt at = FindIndexIn(archive);
            std::string table = alone.substr(aloneAt.table, aloneAt.trailer - aloneAt.table);
            std::string trailer = archive.substr(at.trailer, 64);
            table.insert(0, (at.trailer - at.table) - table.size(), '\0'); // padding no entry owns
            SetField(trailer, 8, 8, aloneAt.buckets);
            SetField(trailer, 16, 8, aloneAt.count);
            archive.replace(at.table, at.trailer + 64 - at.table, table + trailer);
            FixCrc(archive, at.trailer);
        }
        WriteFile("checked.zip", archive);
        const ArchiveVerdict verdict = CheckArchive("checked.zip");
        EXPECT_STREQ(Describe(verdict.index), row.verdict);
        EXPECT_FALSE(verdict.indexServesUnlisted);
        const ProgramRun check = Tool({"check", "checked.zip"});
        EXPECT_EQ(check.out.find("disagrees") != std::string::npos, std::string(row.verdict) == "disagrees")
            << check.out;
    }
}

// A forged bucket costs a lookup no more than a scan of the directory: a
// lookup reads each position once, and scans when the bucket holds more
// candidates of the name's hash than a scan makes reads (one per 64 KiB of
// directory). One entry, whose record's comment makes the directory `comment`
// bytes longer; an index of 1,024 entries under the hash of the name missed.
TEST(LookupIndex, AForgedBucketCostsALookupNoMoreThanAScan)
{
    const ScratchDir scratch;
    const std::string missed = "Data/missing.txt";
    const struct
    {
        const char* what;
        std::size_t comment;
        std::uint64_t positions; // distinct, of the 1,024 candidates
        bool viaIndex;
    } rows[] = {
        {"1,024 candidates at one position, a one-read directory", 50000, 1, true},
        {"1,024 candidates at 2 positions, a one-read directory", 50000, 2, false},
        {"1,024 candidates at 2 positions, a two-read directory", 65535, 2, true},
        {"1,024 candidates at 3 positions, a two-read directory", 65535, 3, false},
        {"1,024 candidates at 1,024 positions, a two-read directory", 65535, 1024, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        RawArchive raw;
        raw.entries = {{"Data/a.txt", "alpha"}};
        raw.entries[0].comment = std::string(row.comment, 'c');
        raw.entries[0].extra = ExtraField(0x7777, 6000, std::string(6000, 'e'));
        const std::string plain = BuildZip(raw);
        const auto directoryAt = static_cast<std::size_t>(Field(plain, plain.size() - 22 + 16, 4));
        const std::size_t directorySize = plain.size() - 22 - directoryAt;
        std::vector<LookupIndexEntry> entries;
        for (std::uint64_t i = 0; i < 1024; ++i)
            entries.push_back({missed, i % row.positions * 7, i});
        const std::uint64_t indexSize = LookupIndexSize(entries);
        const std::uint64_t offset = directoryAt + indexSize;
        WriteFile("forged.zip",
                  plain.substr(0, directoryAt) +
                      LookupIndex(entries, offset, directorySize, 1, plain.size() + indexSize) +
                      plain.substr(directoryAt, directorySize) +
                      EndRecord(1, static_cast<std::uint32_t>(directorySize), static_cast<std::uint32_t>(offset), ""));
        const Serving serving("forged.zip");
        const Answer miss = serving.Ask(missed);
        EXPECT_EQ(Shown(miss.bytes), Shown(std::nullopt));
        EXPECT_EQ(miss.place.refusal, Refusal::NoEntry);
        EXPECT_EQ(miss.place.indexUsed, row.viaIndex);
    }
}

namespace
{
// An archive of one entry, "Data/a.txt", whose central record's comment holds
// the central header of "Data/b.txt"; that entry's local header and data
// stand before the directory, where another entry's would. No other reader
// lists it. Its index points at the hidden header as `indexes` say (position
// -1: the hidden header's), the trailer describing the archive.
struct IndexEntryLie
{
    std::string name;
    std::int64_t position; // in the directory; -1 for the hidden header
    std::uint64_t index;
};

std::string HidingArchive(const std::vector<IndexEntryLie>& indexes)
{
    RawArchive raw;
    raw.entries = {{"Data/a.txt", "alpha"}, {"Data/b.txt", "bravo, which no other reader lists"}};
    const std::string two = BuildZip(raw);
    const auto directoryAt = static_cast<std::size_t>(Field(two, two.size() - 22 + 16, 4));
    const std::string a = two.substr(directoryAt, 46 + 10), b = two.substr(directoryAt + 56, 46 + 10);
    std::string directory = a + b;
    SetField(directory, 32, 2, b.size()); // a's comment: b's header
    const std::size_t hidden = a.size();

    std::vector<LookupIndexEntry> entries;
    for (const IndexEntryLie& lie : indexes)
        entries.push_back({lie.name, lie.position < 0 ? hidden : static_cast<std::uint64_t>(lie.position), lie.index});
    const std::uint64_t indexSize = LookupIndexSize(entries);
    const std::uint64_t offset = directoryAt + indexSize;
    const std::uint64_t length = directoryAt + indexSize + directory.size() + 22;
    return two.substr(0, directoryAt) + LookupIndex(entries, offset, directory.size(), 1, length) + directory +
           EndRecord(1, static_cast<std::uint32_t>(directory.size()), static_cast<std::uint32_t>(offset), "");
}
} // namespace

// An index that points at a central header the directory does not list
// serves that entry (its own checks pass): check says so in those words, and
// why gives it no number, the number the index gives it being none of the
// directory's. An index that only numbers a listed entry wrongly disagrees
// as before, and why numbers the entry as the directory does.
TEST(LookupIndex, AnIndexPointingAtAHiddenHeaderIsNamedForWhatItDoes)
{
    const ScratchDir scratch;
    const std::string serves = "a lookup through the index serves an entry no other reader lists";
    const std::string canMiss = "a lookup through it can miss an entry";
    const struct
    {
        const char* what;
        std::vector<IndexEntryLie> index;
        std::string name; // looked up
        std::optional<std::string> bytes;
        std::string checkSays;
        std::string whySays;
    } rows[] = {
        {"the hidden header as entry 777",
         {{"Data/a.txt", 0, 0}, {"Data/b.txt", -1, 777}},
         "Data/b.txt",
         "bravo, which no other reader lists",
         serves,
         "through its index: an entry \"Data/b.txt\" matched at a position the directory does not list\n"},
        {"the hidden header as entry 0, a number the directory has",
         {{"Data/a.txt", 0, 0}, {"Data/b.txt", -1, 0}},
         "Data/b.txt",
         "bravo, which no other reader lists",
         serves,
         "through its index: an entry \"Data/b.txt\" matched at a position the directory does not list\n"},
        {"the hidden header alone, as entry 0",
         {{"Data/b.txt", -1, 0}},
         "data/B.TXT",
         "bravo, which no other reader lists",
         serves,
         "through its index: an entry \"Data/b.txt\" matched at a position the directory does not list\n"},
        {"the listed entry as entry 5",
         {{"Data/a.txt", 0, 5}},
         "Data/a.txt",
         "alpha",
         canMiss,
         "through its index: entry 0 \"Data/a.txt\" matched\n"},
        {"the listed entry left out",
         {{"Data/b.txt", 1, 0}},
         "Data/a.txt",
         std::nullopt,
         canMiss,
         "through its index: no entry matched\n"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        WriteFile("hiding.zip", HidingArchive(row.index));
        const ArchiveVerdict verdict = CheckArchive("hiding.zip");
        EXPECT_STREQ(Describe(verdict.index), "disagrees");
        EXPECT_EQ(verdict.entries.size(), 1u);
        EXPECT_EQ(verdict.indexServesUnlisted, row.checkSays == serves);
        const ProgramRun check = Tool({"check", "hiding.zip"});
        EXPECT_EQ(check.status, 1) << check.out << check.err;
        EXPECT_NE(check.out.find(row.checkSays), std::string::npos) << check.out;
        EXPECT_EQ(check.out.find(row.checkSays == serves ? canMiss : serves), std::string::npos) << check.out;

        const Answer got = Serving("hiding.zip").Ask(row.name);
        EXPECT_EQ(Shown(got.bytes), Shown(row.bytes));
        EXPECT_TRUE(got.place.indexUsed);
        EXPECT_EQ(got.place.matchedUnlisted, row.checkSays == serves);
        const ProgramRun why = Tool({"why", "--archive", "hiding.zip", row.name});
        EXPECT_EQ(why.status, row.bytes ? 0 : 1) << why.out << why.err;
        EXPECT_NE(why.out.find(row.whySays), std::string::npos) << why.out;
        if (row.checkSays == serves)
        {
            EXPECT_EQ(why.out.find("entry 0"), std::string::npos) << why.out;
            EXPECT_EQ(why.out.find("entry 777"), std::string::npos) << why.out;
        }
    }
}

#ifndef _WIN32
namespace
{
// The names and bytes one reader finds in an archive.
using Listing = std::vector<std::pair<std::string, std::string>>;

// Each reader tests the archive (saying nothing but what the clean run says),
// then lists it and reads each entry.
struct Reader
{
    const char* what;
    const char* program;
    std::function<ProgramRun(const std::string&)> test;
    std::function<Listing(const std::string&)> list;
};

std::string Run(const std::vector<std::string>& argv)
{
    const ProgramRun run = RunProgram(argv);
    EXPECT_EQ(run.status, 0) << argv[0] << " " << argv.back() << ": " << run.err;
    EXPECT_EQ(run.err, "") << argv[0];
    return run.out;
}

Listing ListWith(const std::string& names, const std::function<std::string(const std::string&)>& read)
{
    Listing listing;
    for (const std::string& name : Lines(names))
        listing.emplace_back(name, read(name));
    return listing;
}

const char* const PythonList = "import sys, zipfile\n"
                               "archive = zipfile.ZipFile(sys.argv[1])\n"
                               "assert archive.testzip() is None\n"
                               "for name in archive.namelist():\n"
                               "    sys.stdout.write(name + ' ' + archive.read(name).hex() + '\\n')\n";

std::vector<Reader> Readers()
{
    return {
        {"unzip", "unzip",
         [](const std::string& archive) {
             return RunProgram({"unzip", "-t", archive});
         },
         [](const std::string& archive) {
             return ListWith(Run({"unzip", "-Z1", archive}), [&](const std::string& name) {
                 return Run({"unzip", "-p", archive, name});
             });
         }},
        {"Python's zipfile", "python3",
         [](const std::string& archive) {
             return RunProgram({"python3", "-c", PythonList, archive});
         },
         [](const std::string& archive) {
             Listing listing;
             for (const std::string& line : Lines(Run({"python3", "-c", PythonList, archive})))
             {
                 const std::size_t space = line.rfind(' ');
                 std::string bytes;
                 for (std::size_t i = space + 1; i + 1 < line.size(); i += 2)
                     bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
                 listing.emplace_back(line.substr(0, space), bytes);
             }
             return listing;
         }},
        {"7z", "7z",
         [](const std::string& archive) {
             return RunProgram({"7z", "t", archive});
         },
         [](const std::string& archive) {
             Listing listing;
             for (const std::string& line : Lines(Run({"7z", "l", "-slt", "-ba", archive})))
                 if (line.rfind("Path = ", 0) == 0)
                 {
                     const std::string name = line.substr(7);
                     listing.emplace_back(name, Run({"7z", "e", "-so", archive, name}));
                 }
             return listing;
         }},
        {"bsdtar", "bsdtar",
         [](const std::string& archive) {
             return RunProgram({"bsdtar", "-tf", archive});
         },
         [](const std::string& archive) {
             return ListWith(Run({"bsdtar", "-tf", archive}), [&](const std::string& name) {
                 return Run({"bsdtar", "-xOf", archive, name});
             });
         }},
        {"libzip's ziptool -c", "ziptool",
         [](const std::string& archive) {
             return RunProgram({"ziptool", "-c", archive, "get_num_entries", "0"});
         },
         [](const std::string& archive) {
             const std::string count = Run({"ziptool", "-c", archive, "get_num_entries", "0"});
             const std::size_t entries = std::stoul(count);
             Listing listing;
             for (std::size_t i = 0; i < entries; ++i)
             {
                 std::string name;
                 for (const std::string& line : Lines(Run({"ziptool", "-c", archive, "stat", std::to_string(i)})))
                     if (line.rfind("name: '", 0) == 0)
                         name = line.substr(7, line.size() - 8);
                 listing.emplace_back(name, Run({"ziptool", "-c", archive, "cat", std::to_string(i)}));
             }
             return listing;
         }},
    };
}

// The lines of a reader's output that warn or complain.
std::string Said(const ProgramRun& run)
{
    std::string said;
    for (const std::string& line : Lines(run.out + run.err))
    {
        std::string lower = line;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const char* word : {"warning", "error", "extra bytes", "payload", "unexpected", "headers"})
            if (lower.find(word) != std::string::npos && lower.find("no errors detected") == std::string::npos)
            {
                said += line + "\n";
                break;
            }
    }
    return said;
}
} // namespace

// Other readers pass over the index: the archive tests clean and lists the
// entries, with the bytes, that the archive without it lists.
TEST(LookupIndex, OtherReadersPassOverTheIndex)
{
    const ScratchDir scratch;
    WriteFolder(Files);
    Pack("Data", "indexed.zip", true);
    Pack("Data", "plain.zip", false);
    ASSERT_NE(ReadWholeFile("indexed.zip"), ReadWholeFile("plain.zip"));
    for (const Reader& reader : Readers())
    {
        SCOPED_TRACE(reader.what);
        ASSERT_TRUE(Installed(reader.program)) << reader.program << " is not installed";
        const ProgramRun indexed = reader.test("indexed.zip");
        const ProgramRun plain = reader.test("plain.zip");
        EXPECT_EQ(indexed.status, 0) << indexed.out << indexed.err;
        EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
        EXPECT_EQ(Said(indexed), "") << indexed.out << indexed.err;
        EXPECT_EQ(indexed.err, "");
        const Listing listing = reader.list("indexed.zip");
        EXPECT_EQ(listing.size(), Files.size() - 1);
        EXPECT_TRUE(listing == reader.list("plain.zip"));
        for (const auto& [name, bytes] : listing)
        {
            SCOPED_TRACE(name);
            const auto file = std::find_if(Files.begin(), Files.end(), [&](const File& f) { return f.name == name; });
            ASSERT_NE(file, Files.end());
            EXPECT_EQ(Shown(bytes), Shown(file->content));
        }
    }
}

// The same with more than 65,535 entries, the index before Zip64 end records:
// each reader tests it clean and counts every entry.
TEST(LookupIndex, OtherReadersPassOverTheIndexOfAZip64Archive)
{
    const ScratchDir scratch;
    constexpr int Count = 65600;
    for (int folder = 0; folder < 64; ++folder)
        fs::create_directories("Data/" + std::to_string(folder));
    for (int i = 0; i < Count; ++i)
        std::ofstream("Data/" + std::to_string(i % 64) + "/" + std::to_string(i)) << i;
    Pack("Data", "indexed.zip", true);
    const struct
    {
        const char* what;
        const char* program;
        std::vector<std::string> argv;
        std::string says;
    } rows[] = {
        {"unzip -t", "unzip", {"unzip", "-tq", "indexed.zip"}, "No errors detected"},
        {"Python's zipfile", "python3", {"python3", "-c", PythonList, "indexed.zip"}, "Data/63/65599 3635353939\n"},
        {"7z t", "7z", {"7z", "t", "indexed.zip"}, "Files: 65600\n"},
        {"bsdtar -tf", "bsdtar", {"bsdtar", "-tf", "indexed.zip"}, "Data/63/65599\n"},
        {"ziptool -c",
         "ziptool",
         {"ziptool", "-c", "indexed.zip", "get_num_entries", "0"},
         "65600 entries in archive\n"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(Installed(row.program)) << row.program << " is not installed";
        const ProgramRun run = RunProgram(row.argv);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(row.says), std::string::npos) << run.out.substr(0, 2000);
        EXPECT_EQ(Said(run), "") << run.out.substr(0, 2000) << run.err;
        EXPECT_EQ(run.err, "");
    }
}
#endif
