/*
 * Collects names below a folder, keeping one spelling for those that fold alike. Offer filters and
 * shortens a name, Add settles which spelling stays, and Take merges another listing through the
 * same Add. Wants tells beforehand whether a folder's name could still change the result. Sorted
 * comes last, as it moves the names out.
 */
#include "place/Listing.hpp"

#include "LookupReport.hpp"
#include "place/Place.hpp"

#include <algorithm>

namespace assetloader::detail
{
std::string Listing::Listed(const std::string& name) const
{
    // Not recursive, with folder "Data/", the search starts at 5: "Data/levels/a.txt" becomes
    // "Data/levels/", while "Data/a.txt" stays whole.
    const std::size_t slash = m_recursive ? std::string::npos : name.find('/', m_folder.size());
    return slash == std::string::npos ? name : name.substr(0, slash + 1);
}

void Listing::Offer(const std::string& name)
{
    if (name.size() <= m_folder.size() || !HasFoldedPrefix(name, m_folder))
        return;
    Add(Listed(name));
}

void Listing::Add(std::string listed)
{
    const auto [it, fresh] = m_names.emplace(FoldedEntryName(listed), listed);
    if (!fresh && m_keep == Keep::Least && listed < it->second)
        it->second = std::move(listed);
}

void Listing::Take(Listing&& names)
{
    for (auto& entry : names.m_names)
        Add(std::move(entry.second));
}

bool Listing::Wants(const std::string& folder) const
{
    if (m_recursive || folder.size() <= m_folder.size() || !HasFoldedPrefix(folder, m_folder))
        return true;
    const std::string listed = Listed(folder);
    const auto it = m_names.find(FoldedEntryName(listed));
    return it == m_names.end() || (m_keep == Keep::Least && listed < it->second);
}

std::vector<std::string> Listing::Sorted()
{
    std::vector<std::string> names;
    names.reserve(m_names.size());
    for (auto& [folded, name] : m_names)
        names.push_back(std::move(name));
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace assetloader::detail
