#pragma once

#include "platform/RegularFile.hpp"
#include "zip/Checked.hpp"

#include <filesystem>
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

// The path below `folder` that `rest` names ignoring ASCII letter case, as
// the folder spells it: at each level the exact spelling when there is one,
// else the first name in byte order that folds alike. Null when a level has
// neither. Reads each level it passes; with `exactFirst`, only the levels
// where the exact spelling is missing (on a file system that ignores case
// itself, the spelling asked for is then what comes back).
std::optional<std::string> FindFoldedPath(const std::string& folder, const std::string& rest, bool exactFirst);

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
