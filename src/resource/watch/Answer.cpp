#include "watch/Answer.hpp"

#include "FileData.hpp"
#include "place/FolderRules.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace assetloader::detail
{
namespace
{
// A place that refused the name by its text alone: nothing on disk changes
// that.
bool RefusedByText(Refusal refusal)
{
    switch (refusal)
    {
    case Refusal::OutsidePrefix:
    case Refusal::LeavesFolder:
    case Refusal::DotSegment:
    case Refusal::EmptySegment:
    case Refusal::NameTooLong:
    case Refusal::FolderName: return true;
    default: return false;
    }
}

// The working directory, asked of the system the first time it is needed.
class Here
{
public:
    const fs::path& Get()
    {
        if (!m_asked)
        {
            std::error_code error;
            m_path = fs::current_path(error);
            m_asked = true;
        }
        return m_path;
    }

private:
    fs::path m_path;
    bool m_asked = false;
};

// Whether `folder` is the working directory or a folder above it.
bool HoldsHere(const fs::path& folder, Here& here)
{
    const std::string above = folder.generic_string(), cwd = here.Get().generic_string();
    return cwd.compare(0, above.size(), above) == 0 &&
           (cwd.size() == above.size() || cwd[above.size()] == '/' || above.back() == '/');
}

// Every level on the way to `path`, each as an entry of the folder above it:
// "mods/a.zip" is "mods" in "." and "a.zip" in "mods"; "/x/y" is "x" in "/"
// and "y" in "/x". So a folder renamed or a link re-pointed on the way is
// seen, as well as the last level itself. An absolute path is followed up to
// the working directory or a folder above it, not beyond: watching a large
// folder costs the system a walk over what it holds (/tmp, a home folder).
void AddPath(const fs::path& path, Here& here, std::vector<Dependency>& out)
{
    for (fs::path at = path; at.has_relative_path();)
    {
        fs::path parent = at.parent_path();
        if (const fs::path name = at.filename(); !name.empty())
        {
            out.push_back({parent.empty() ? "." : parent.string(), FoldedChild(name.string()), false});
            if (path.is_absolute() && HoldsHere(parent, here))
                break;
        }
        if (parent == at)
            break;
        at = std::move(parent);
    }
}

// The loose file that serves the name, at `path`: a write to it, where it
// lies and, when links lead elsewhere, where it really is (a write lands
// there).
void AddServed(const std::string& path, std::vector<Dependency>& out)
{
    const fs::path lexical(path);
    const fs::path parent = lexical.parent_path();
    out.push_back({parent.empty() ? "." : parent.string(), FoldedChild(lexical.filename().string()), true});
    // A link above is followed by the watch of the folder it names.
    std::error_code error;
    if (!fs::is_symlink(lexical, error))
        return;
    const fs::path real = fs::canonical(lexical, error);
    if (!error)
        out.push_back({real.parent_path().string(), FoldedChild(real.filename().string()), true});
}

// An archive: its file, wherever links lead.
void AddArchive(const std::string& path, Here& here, std::vector<Dependency>& out)
{
    AddPath(path, here, out);
    std::error_code error;
    if (!fs::is_symlink(path, error))
        return;
    const fs::path real = fs::canonical(path, error);
    if (!error)
        AddPath(real, here, out);
}

// A mounted folder: the way to it, and level by level each entry the name's
// rest names there, in every folder whose name folds like the level above
// (ForEachFoldedPath finds them as the lookup's own walk does).
void AddFolderLevels(const std::string& root, const std::string& rest, Here& here, std::vector<Dependency>& out)
{
    AddPath(root, here, out);
    std::vector<std::string> folders{root};
    for (std::size_t start = 0; !folders.empty();)
    {
        const std::size_t slash = rest.find('/', start);
        const std::string level = FoldedChild(rest.substr(start, slash - start));
        for (const std::string& folder : folders)
            out.push_back({folder, level, false});
        if (slash == std::string::npos)
            break;
        folders.clear();
        ForEachFoldedPath(root, rest.substr(0, slash), FoldedKind::Folder, [&](const std::string& spelled) {
            folders.push_back(JoinPath(root, spelled));
            return false;
        });
        start = slash + 1;
    }
}
} // namespace

bool AnswerStamp::operator==(const AnswerStamp& other) const
{
    return found == other.found && place == other.place && storedName == other.storedName && size == other.size &&
           packed == other.packed && crc == other.crc && file == other.file;
}

std::string FoldedChild(const std::string& name)
{
    std::string folded = name;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

Answer LookUpAnswer(const std::string& name, bool dependencies)
{
    Answer answer;
    LookupTrace trace;
    LookUp(
        name,
        [&](AssetSource& found, const Place& place) -> Reason {
            AnswerStamp& stamp = answer.stamp;
            stamp.found = true;
            stamp.place = place.Name();
            stamp.storedName = found.storedName;
            stamp.size = found.content.size;
            stamp.packed = found.content.packed;
            if (stamp.packed)
                stamp.crc = found.content.crc;
            else
                stamp.file = found.file.GetIdentity();
            return {};
        },
        NotFound::Quiet, dependencies ? &trace : nullptr);
    if (!dependencies)
        return answer;

    Here here;
    std::size_t tried = 0;
    while (tried < trace.steps.size() && trace.steps[tried].tried)
        ++tried;
    for (std::size_t i = 0; i < tried; ++i)
    {
        const PlaceStep& step = trace.steps[i];
        const Place& place = *step.place;
        const bool served = answer.stamp.found && i + 1 == tried;
        if (RefusedByText(step.reason.refusal))
            continue;
        if (!place.IsFolder())
        {
            if (!place.Path().empty())
                AddArchive(place.Path(), here, answer.dependencies);
            continue;
        }
        if (!place.Mounted())
        {
            // The working directory: the name as it is, the system's own rule.
            AddPath(step.lookedUpAs, here, answer.dependencies);
            if (served)
                AddServed(step.lookedUpAs, answer.dependencies);
            continue;
        }
        AddFolderLevels(place.Path(), step.lookedUpAs, here, answer.dependencies);
        if (served)
            AddServed(JoinPath(place.Path(), answer.stamp.storedName), answer.dependencies);
    }
    return answer;
}

SearchPathSnapshot::Change SearchPathSnapshot::Update()
{
    std::vector<PlacePtr> places;
    std::string archivePath;
    {
        const std::lock_guard<std::mutex> lock(ResourceMutex);
        places = SearchOrder();
        archivePath = ArchivePath ? ArchivePath : "";
    }
    // The last is ArchivePath's place, made afresh at each call: told by its path.
    places.pop_back();
    std::error_code error;
    std::string workingDirectory = fs::current_path(error).string();
    const Change change = workingDirectory != m_workingDirectory               ? Change::WorkingDirectory
                          : places != m_places || archivePath != m_archivePath ? Change::SearchPath
                                                                               : Change::None;
    m_places = std::move(places);
    m_archivePath = std::move(archivePath);
    m_workingDirectory = std::move(workingDirectory);
    return change;
}
} // namespace assetloader::detail
