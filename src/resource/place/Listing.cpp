#include "place/Listing.hpp"

#include "LookupReport.hpp"
#include "place/Place.hpp"

#include <algorithm>

namespace assetloader::detail
{
std::string Listing::Listed(const std::string& name) const
{
    const std::size_t slash = m_recursive ? std::string::npos : name.find('/', m_folder.size());
    return slash == std::string::npos ? name : name.substr(0, slash + 1);
}

void Listing::Offer(const std::string& name)
{
    if (name.size() <= m_folder.size() || !HasFoldedPrefix(name, m_folder))
        return;
    std::string listed = Listed(name);
    m_names.emplace(FoldedEntryName(listed), std::move(listed));
}

bool Listing::Wants(const std::string& folder) const
{
    if (m_recursive || folder.size() <= m_folder.size() || !HasFoldedPrefix(folder, m_folder))
        return true;
    return m_names.count(FoldedEntryName(Listed(folder))) == 0;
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
