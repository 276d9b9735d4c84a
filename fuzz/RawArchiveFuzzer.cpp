// The input is Data.zip itself; a fixed list of names is looked up twice, and
// the second lookup must give what the first gave; the report of the lookup
// must say served exactly when OpenFile serves, and checking the whole archive
// must read the matched entry the same way. Where the loader serves an
// entry that libzip reads too, with its consistency checks or without them,
// both must give the same bytes. A lookup through the archive's index serves
// what a scan of its directory serves, or check must find the index
// disagreeing with the directory.
//
// Its mutator keeps most mutants' directories whole (ArchiveMutator.hpp).
#include "ArchiveMutator.hpp"
#include "FileData.hpp"
#include "FuzzArchive.hpp"
#include "LibzipReader.hpp"
#include "LookupReport.hpp"
#include "ZipPieces.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace assetloader;

namespace
{
// How often the libzip comparison engaged, printed when the run ends: the
// checks refuse most mutants, so a run that compares little shows.
std::size_t inputs = 0;
std::size_t compared = 0;
std::size_t comparedWithChecks = 0;

// The seeds' names, cased otherwise too, and names about the longest a lookup
// takes (255 bytes) and past it.
const std::string Wanted[] = {
    "Data/test.png",   "DATA/TEST.PNG",    "Data/A Cut Above The Rest.ttf", "Data/32084__Zelvo__Orchestral_5of5.ogg",
    "Data/wanted.bin", "Data\\sub\\..\\x", "Data/" + std::string(250, 'x'), "Data/" + std::string(252, 'x')};

// The input with every lookup index trailer signature broken, so that its
// lookups scan: each "ALIX" that a directory ("PK") follows 64 bytes on. Not
// every "ALIX", which entry data can hold too.
const std::string& ScannedPath()
{
    static const std::string path = FuzzPatchPath().substr(0, FuzzPatchPath().size() - 9) + "scanned.zip";
    return path;
}

void WriteScanned(std::string bytes)
{
    for (std::size_t at = bytes.find("ALIX"); at != std::string::npos; at = bytes.find("ALIX", at + 1))
        if (at + 66 <= bytes.size() && bytes.compare(at + 64, 2, "PK") == 0)
            bytes[at] = 'X';
    std::ofstream out(ScannedPath(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        std::abort();
}

std::optional<std::string> Served(const std::string& name)
{
    std::size_t got = 0;
    const std::unique_ptr<char[]> bytes(OpenFile(name, got));
    if (!bytes)
        return std::nullopt;
    return std::string(bytes.get(), got);
}

// Whether the copy whose trailers were broken reads otherwise than the input
// in check: the bytes broken belonged to an entry too (its data may cover the
// index, its name may spell "ALIX"), so the copy is not the same archive
// scanned. An entry check does not read (its data overlaps another's) may
// hold them unseen, so an archive with one counts as read otherwise.
bool ScannedReadsOtherwise(const ArchiveVerdict& verdict)
{
    const ArchiveVerdict scanned = CheckArchive(ScannedPath());
    if (scanned.archive != verdict.archive || scanned.entries.size() != verdict.entries.size())
        return true;
    for (std::size_t i = 0; i < scanned.entries.size(); ++i)
    {
        const EntryVerdict &now = scanned.entries[i], &before = verdict.entries[i];
        if (now.overlaps || now.name != before.name || now.size != before.size || now.refusal != before.refusal)
            return true;
    }
    return false;
}

void PrintComparisons()
{
    std::fprintf(stderr, "RawArchiveFuzzer: %zu of %zu inputs compared with libzip, %zu with its consistency checks\n",
                 compared, inputs, comparedWithChecks);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::atexit(PrintComparisons);
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed)
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> stored;
        for (const std::string& name : Wanted)
            stored.push_back(NormalizeArchivePath(name));
        return stored;
    }();
    return MutateArchive(data, size, maxSize, seed, names);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    WriteFuzzArchive(input);
    WriteScanned(input);
    ++inputs;
    bool reached = false, reachedWithChecks = false;
    const ArchiveVerdict verdict = CheckArchive(FuzzArchivePath());
    const bool plain = PlainDirectory(input);
    for (const std::string& name : Wanted)
    {
        std::optional<std::string> first;
        for (int pass = 0; pass < 2; ++pass)
        {
            std::size_t got = 0;
            const std::unique_ptr<char[]> bytes(OpenFile(name, got));
            std::optional<std::string> now;
            if (bytes)
            {
                if (bytes[got] != 0)
                    std::abort();
                now.emplace(bytes.get(), got);
            }
            if (pass == 0)
                first = now;
            else if (now != first)
                std::abort();
        }
        const LookupReport report = ExplainLookup(name);
        if (report.served != first.has_value() || (first && report.size != first->size()))
            std::abort();
        const PlaceReport& archive = report.places.back();
        // An entry whose data overlaps another's is not read by the check. An
        // index that disagrees with the directory may point where the walk
        // does not reach (the report then gives no number), and minizip is
        // told the entry's number as the index records it.
        const bool liedTo = report.places.back().indexUsed && verdict.index == ArchiveVerdict::Index::Disagrees;
        // An archive that check refuses whole (minizip cannot read it)
        // refuses every lookup that matches in it, by the same check.
        const bool refusedWhole = verdict.archive != Refusal::None;
        if (archive.matched && refusedWhole && (report.served || archive.refusal != verdict.archive))
            std::abort();
        if (archive.matched && !refusedWhole && !liedTo &&
            (archive.matchedIndex >= verdict.entries.size() ||
             (!verdict.entries[archive.matchedIndex].overlaps &&
              verdict.entries[archive.matchedIndex].refusal != (report.served ? Refusal::None : archive.refusal))))
            std::abort();
        ArchivePath = ScannedPath().c_str();
        const std::optional<std::string> scanned = Served(name);
        ArchivePath = FuzzArchivePath().c_str();
        // Where a lookup through the index answers otherwise than the scan (a
        // miss, or another entry of the same folded name), check finds the
        // index disagreeing. A lookup that did not use the index scanned
        // already.
        if (archive.indexUsed && first != scanned && verdict.index != ArchiveVerdict::Index::Disagrees &&
            !ScannedReadsOtherwise(verdict))
            std::abort();
        if (!first)
            continue;
        // Only the entry the loader served, in the directory it read: libzip
        // may take another of the same name (one whose stored name holds a
        // NUL), or another directory (PlainDirectory).
        if (!plain)
            continue;
        const std::string entry = NormalizeArchivePath(name);
        const auto sameEntry = [&](const std::optional<LibzipEntry>& read) {
            return read && !archive.matchedUnlisted && read->index == archive.matchedIndex;
        };
        auto other = ReadWithLibzip(FuzzArchivePath(), entry, true);
        reachedWithChecks = reachedWithChecks || sameEntry(other);
        if (!sameEntry(other))
            other = ReadWithLibzip(FuzzArchivePath(), entry, false);
        if (!sameEntry(other))
            continue;
        reached = true;
        if (other->bytes != *first)
            std::abort();
    }
    if (reached)
        ++compared;
    if (reachedWithChecks)
        ++comparedWithChecks;
    return 0;
}
