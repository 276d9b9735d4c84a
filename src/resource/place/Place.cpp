#include "place/Place.hpp"

#include "FileData.hpp"
#include "zip/ZipFormat.hpp"

namespace assetloader::detail
{
bool HasFoldedPrefix(const std::string& name, const std::string& prefix)
{
    if (name.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (zip::FoldAscii(static_cast<unsigned char>(name[i])) !=
            zip::FoldAscii(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::optional<std::string> NameInPlace(const std::string& name, const std::string& prefix)
{
    std::string normal = NormalizeArchivePath(name);
    if (!HasFoldedPrefix(normal, prefix))
        return std::nullopt;
    normal.erase(0, prefix.size());
    return normal;
}
} // namespace assetloader::detail
