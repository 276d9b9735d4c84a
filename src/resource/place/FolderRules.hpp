#pragma once

#include "platform/RegularFile.hpp"
#include "zip/Checked.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Where a name may lead in a mounted folder, shared by its lookups, its
// listings and pack: the name stays inside by its text, and the file it opens
// lies inside once links are resolved. Links that stay inside are followed.
namespace assetloader::detail
{
// Whether `name` begins with a slash or a backslash, or with a drive letter.
bool IsAbsoluteName(const std::string& name);

// Whether `rest`, a normalised name with a mounted folder's prefix taken off,
// stays inside the folder by its text: no ".." segment (a backslash counts as
// a slash), no leading slash or backslash, no drive letter.
bool StaysInFolder(const std::string& rest);

// `rest` joined to `folder`, one slash between.
std::string JoinPath(const std::string& folder, const std::string& rest);

// Why a folder serves nothing for `rest` (a normalised name with the prefix
// taken off, that stays inside) where the folder packed would not serve it:
// a "." segment, an empty one ("Data//x", a trailing '/' aside: that names a
// folder), 256 bytes or more. Refusal::None when none of these holds.
Refusal UnservedName(const std::string& rest);

// What a case-blind walk wants at the end of the path.
enum class FoldedKind
{
    File,   // a regular file, links followed
    Folder, // a directory, links followed
};

// Calls `visit` with each path below `folder` that `rest` names ignoring ASCII
// letter case, as the folder spells it, in the order a lookup prefers them,
// until it returns true: level by level, the spelling of `rest` first, then
// the other names there that fold alike, in byte order; every level but the
// last a directory, the last `kind`. Returns whether a visit returned true.
// A "." or empty segment matches nothing: the system's own names, never an
// entry's. For a File, a level is read only when the spelling asked for leads
// to no file, as a lookup opens it first; for a Folder (a listing), every
// level is read. Where the system finds the spelling asked for but the level
// does not list it, the system folds case itself: a File has been tried as
// asked, and nothing else there is; a Folder takes the level's own spelling
// (or, when it lists none that folds alike, the one asked for, an alias the
// system resolves as a lookup's open does). No link's target is looked at: a
// link as the last level goes to `visit` whatever it leads to (OpenInside
// judges it), and a level below a link is listed only by ForEachNameBeneath,
// which lists nothing a link out leads to.
bool ForEachFoldedPath(const std::string& folder, const std::string& rest, FoldedKind kind,
                       const std::function<bool(const std::string& path)>& visit);

// Whether `real`, a canonical path, is `realFolder`, canonical too, or below it.
bool Within(const std::filesystem::path& real, const std::filesystem::path& realFolder);

// `rest` below `folder`, opened only when the file lies inside the folder
// with every link resolved, and nothing outside opened to find out:
// LinkLeavesFolder when a link leads out, whether or not its target exists.
// It holds against links in the folder; against another process rewriting
// the folder meanwhile, it opens nothing but a regular file that lay inside
// when proven (on POSIX systems; on Windows, the file opened is refused
// unless it still lies inside).
Checked<RegularFile> OpenInside(const std::string& folder, const std::string& rest);
} // namespace assetloader::detail
