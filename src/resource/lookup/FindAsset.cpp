/*
 * Describes the source LookUp passes to the callback, which copies its names, size and packed and
 * reads no content; without a callback the result stays empty.
 */
#include "SearchPath.hpp"

#include "lookup/Lookup.hpp"

#include <utility>

namespace assetloader
{
std::optional<AssetInfo> FindAsset(const std::string& name)
{
    std::optional<AssetInfo> info;
    detail::LookUp(
        name,
        [&](detail::AssetSource& found, const detail::Place& place) -> detail::Reason {
            info = AssetInfo{place.Name(), std::move(found.storedName), found.content.size, found.content.packed};
            return {};
        },
        detail::NotFound::Quiet);
    return info;
}
} // namespace assetloader
