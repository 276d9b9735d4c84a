#include "SearchPath.hpp"

#include "FileData.hpp"
#include "lookup/Lookup.hpp"
#include "place/Listing.hpp"

#include <mutex>

namespace assetloader
{
// The places are taken under the lock and walked without it: a listing of a
// large folder never holds up a lookup on another thread.
std::vector<std::string> ListAssets(const std::string& folder, bool recursive)
{
    std::string normal = NormalizeArchivePath(folder);
    if (!normal.empty() && normal.back() != '/')
        normal += '/';
    detail::Listing listing(normal, recursive);

    std::vector<detail::PlacePtr> places;
    {
        const std::lock_guard<std::mutex> lock(ResourceMutex);
        places = detail::SearchOrder();
    }
    for (const detail::PlacePtr& place : places)
        place->List(listing);
    return listing.Sorted();
}
} // namespace assetloader
