#pragma once

// lookup/: a name turned into an asset. The places a lookup tries and the one
// order it tries them in (here and Lookup.cpp), the search path of mounted
// places (SearchPath.cpp), finding a name in one place (Places.cpp), the
// archive's entry-name rules (EntryNames), reading a found asset whole
// (ReadContent), the names under a folder (ListAssets.cpp), and the public
// OpenFile, FileData, FindAsset and NormalizeArchivePath. Every route to an
// asset, whole, streamed, found or reported, goes through LookUp.

#include "platform/RegularFile.hpp"
#include "zip/Checked.hpp"
#include "zip/ContentLocation.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace assetloader::detail
{
// A found asset: the file it is read from, opened, where in it, and its name
// as the place stores it (the path in a folder, the entry's stored name).
struct AssetSource
{
    RegularFile file{nullptr};
    ContentLocation content;
    std::string storedName;
};

// A place a lookup tries.
struct Place
{
    enum class Kind
    {
        WorkingDirectory, // the name unchanged, relative to the working directory
        Folder,           // a mounted folder: the name unchanged, joined to it
        Archive,          // the name normalised, ASCII letters folded
    };
    Kind kind = Kind::WorkingDirectory;
    std::string path;   // the folder's or the archive's, as mounted; "." for the working directory
    std::string prefix; // "" or ending in '/': the names the place answers begin so
    bool set = true;    // false for an archive when ArchivePath is null
    bool mounted = false;
};

// What one place made of a name, for the reports.
struct PlaceStep
{
    Place place;
    bool tried = false;     // false: an earlier place served, or the lookup threw
    std::string lookedUpAs; // the name as the place looked for it
    Reason reason;          // why it did not serve; None when it served
    // In an archive: whether its lookup index was used, and the entry that
    // matched, if any.
    bool indexed = false;
    bool matched = false;
    std::string matchedName; // as stored, every byte
    std::uint64_t matchedIndex = 0;
    std::uint64_t matchedPosition = 0; // of its central header, bytes into the directory
};

// Every place in search order, whether tried or not.
struct LookupTrace
{
    std::vector<PlaceStep> steps;
};

// What a caller does with a found asset (reads it whole, or keeps it to
// stream). A refusal from it passes the lookup on, as a missing name does.
using Serve = std::function<Reason(AssetSource& found, const Place& place)>;

enum class NotFound
{
    Print, // the one line, as OpenFile and AssetStream write it
    Quiet, // the reports
};

// The one lookup order. Holding ResourceMutex throughout, tries each place of
// SearchOrder() in turn: finds the name there with every check that comes
// before the data, then hands what it found to `serve`. The first place whose
// `serve` accepts wins. A place that does not serve (the name missing, refused
// by a check, or a read in `serve` that fails) passes the lookup on to the
// next. When none serves, writes "Can't open file: <name>" once, unless
// Quiet. An exception from `serve` (std::bad_alloc) ends the lookup at once,
// the lock released; `trace`, when given, then ends at the place that threw.
bool LookUp(const std::string& name, const Serve& serve, NotFound notFound = NotFound::Print,
            LookupTrace* trace = nullptr);

// The places in the order a lookup tries them, as they are now: the working
// directory, each mounted place in search order, then the archive at
// ArchivePath. Called under ResourceMutex.
std::vector<Place> SearchOrder();

// Finds `name` in one place, every check before its data made. `step`, when
// given, records how the place looked the name up and which entry matched.
Checked<AssetSource> FindIn(const Place& place, const std::string& name, PlaceStep* step);

// Whether `rest`, a name with a mounted folder's prefix taken off, stays inside
// the folder: no ".." segment, no leading slash or backslash, no drive letter.
bool StaysInFolder(const std::string& rest);

// Whether `name` begins with `prefix`, ASCII letters folded as archive
// lookups fold them (`folded`) or byte for byte.
bool HasPrefix(const std::string& name, const std::string& prefix, bool folded);

// The one line a lookup that finds nothing writes to standard output.
void PrintNotFound(const std::string& name);
} // namespace assetloader::detail
