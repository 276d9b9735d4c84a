/*
 * Walks a folder tree depth first and hands each thing met to a callback as one item. Walk lists a
 * single folder and passes its entries to Visit, which resolves links, sorts out the kind and
 * calls Walk again for a folder the callback accepts. Both share the stack of canonical paths
 * being walked, which is how a link back to a parent is caught. An error from the system becomes
 * an item too, and the walk goes on with the next entry.
 */
#include "place/FolderWalk.hpp"

#include "place/FolderRules.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace assetloader::detail
{
namespace
{
class Walker
{
public:
    Walker(const fs::path& realRoot, const FolderVisit& visit) : m_realRoot(realRoot), m_visit(visit) {}

    void Walk(const fs::path& folder, const fs::path& real, const std::string& names, const fs::path& within)
    {
        std::error_code error;
        fs::directory_iterator it(folder, error);
        if (error)
            return Report(FolderItem::Kind::Unlistable, names, within, folder, error.message());
        // Pushed before the entries and popped after them, so the stack holds only this folder and
        // those above it. A folder reached by two sibling links is therefore walked twice, once
        // under each name, and is not taken for a loop.
        m_walking.push_back(real);
        for (; !error && it != fs::directory_iterator(); it.increment(error))
        {
            const fs::path file = it->path().filename();
            Visit(*it, names + file.string(), within / file);
        }
        m_walking.pop_back();
        // Reading can fail partway, so a folder may yield some entries first and an Unlistable
        // item after them.
        if (error)
            Report(FolderItem::Kind::Unlistable, names, within, folder, error.message());
    }

private:
    void Report(FolderItem::Kind kind, const std::string& name, const fs::path& within, const fs::path& path,
                std::string error = {}, fs::file_status status = {})
    {
        m_visit(FolderItem{kind, name, within, path, status, std::move(error)});
    }

    // The entry's type comes with the listing; only links and folders cost a look.
    void Visit(const fs::directory_entry& entry, const std::string& name, const fs::path& within)
    {
        std::error_code error;
        const fs::path& path = entry.path();
        // Stays empty unless the entry is a link, which tells the folder branch below whether the
        // canonical path is still to be found.
        fs::path real;
        if (entry.is_symlink(error))
        {
            real = fs::canonical(path, error);
            if (error == std::errc::too_many_symbolic_link_levels)
                return Report(FolderItem::Kind::LinkLoops, name, within, path);
            if (error)
                return Report(FolderItem::Kind::LinkBroken, name, within, path, error.message());
            if (!m_realRoot.empty() && !Within(real, m_realRoot))
                return Report(FolderItem::Kind::LinkLeaves, name, within, path);
        }
        const fs::file_status status = entry.status(error);
        if (fs::is_directory(status))
        {
            if (real.empty())
                real = fs::canonical(path, error);
            if (error)
                return Report(FolderItem::Kind::Unlistable, name, within, path, error.message());
            // Compared before the callback is asked, so a looping folder is never offered as a
            // Folder.
            if (std::find(m_walking.begin(), m_walking.end(), real) != m_walking.end())
                return Report(FolderItem::Kind::LinkLoops, name, within, path);
            if (m_visit(FolderItem{FolderItem::Kind::Folder, name, within, path, status, {}}))
                Walk(path, real, name + "/", within);
            return;
        }
        Report(fs::is_regular_file(status) ? FolderItem::Kind::File : FolderItem::Kind::NotAFile, name, within, path,
               {}, status);
    }

    fs::path m_realRoot;
    const FolderVisit& m_visit;
    std::vector<fs::path> m_walking; // the folders being walked, canonical: a link to one loops
};
} // namespace

void WalkFolder(const fs::path& folder, const std::string& names, const fs::path& realRoot, const FolderVisit& visit)
{
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    if (error)
    {
        visit(FolderItem{FolderItem::Kind::Unlistable, names, {}, folder, {}, error.message()});
        return;
    }
    Walker(realRoot, visit).Walk(folder, real, names, {});
}
} // namespace assetloader::detail
