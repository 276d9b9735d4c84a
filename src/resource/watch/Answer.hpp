#pragma once

// watch/: which watched names a lookup would now answer otherwise, for
// AssetWatcher (AssetWatcher.cpp). A name's answer, its stamp and the folder
// entries it depends on come from the one lookup (Answer.cpp); what changed in
// those folders the system says (platform/FolderEvents). The watcher sits
// above lookup/ and knows nothing of the lookup's order: it compares answers.

#include "lookup/Lookup.hpp"
#include "platform/RegularFile.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace assetloader::detail
{
// What a lookup answers for a name, as far as telling whether it changed
// needs: where, which entry or file, and what tells its bytes apart.
struct AnswerStamp
{
    bool found = false;
    std::string place;      // Place::Name()
    std::string storedName; // the entry's stored name, or the path in the folder
    std::uint64_t size = 0;
    bool packed = false;
    std::uint32_t crc = 0;      // packed: the entry's recorded CRC
    RegularFile::Identity file; // loose: which file, and when it was written

    bool operator==(const AnswerStamp& other) const;
    bool operator!=(const AnswerStamp& other) const { return !(*this == other); }
};

// An entry of a folder that an answer depends on: creating, deleting,
// renaming, writing or changing the attributes of an entry of `folder` whose
// name folds like `child` may change it.
struct Dependency
{
    std::string folder;  // as the system is to open it: absolute, or relative to the working directory
    std::string child;   // ASCII letters folded to lower case
    bool served = false; // `child` is the loose file that serves the name: a write to it is a change
};

struct Answer
{
    AnswerStamp stamp;
    // Every folder entry whose change may change the answer, for each place
    // the lookup tried; a place that refused the name by its text alone adds
    // none.
    std::vector<Dependency> dependencies;
};

// Looks `name` up as FindAsset does (quietly: no line, no handler) and says
// what it answered; with `dependencies`, also what the answer depends on.
Answer LookUpAnswer(const std::string& name, bool dependencies);

// An entry name as dependencies spell it: ASCII letters folded to lower case.
std::string FoldedChild(const std::string& name);

// The search path as lookups see it now (under ResourceMutex), and the
// working directory: what, changed, may change every answer.
class SearchPathSnapshot
{
public:
    enum class Change
    {
        None,
        SearchPath,       // the places, or ArchivePath
        WorkingDirectory, // what relative paths name (and maybe the places too)
    };
    // Takes the search path as it is now; says how it differs from the one
    // taken before.
    Change Update();

private:
    std::vector<PlacePtr> m_places;
    std::string m_archivePath;
    std::string m_workingDirectory;
};
} // namespace assetloader::detail
