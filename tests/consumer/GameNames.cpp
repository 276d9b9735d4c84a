// A game that has global names of its own, the same as the loader's, next to
// every public header in both include forms: this file only has to compile.
// A using-declaration at global scope in a loader header would make these
// ambiguous or redefined.
#include <AssetLoader/AssetStream.hpp>
#include <AssetLoader/AssetWatcher.hpp>
#include <AssetLoader/FileData.hpp>
#include <AssetLoader/LookupIndex.hpp>
#include <AssetLoader/LookupReport.hpp>
#include <AssetLoader/Refusal.hpp>
#include <AssetLoader/SearchPath.hpp>

#include "AssetStream.hpp"
#include "AssetWatcher.hpp"
#include "FileData.hpp"
#include "LookupIndex.hpp"
#include "LookupReport.hpp"
#include "Refusal.hpp"
#include "SearchPath.hpp"

#include <string>

struct AssetInfo
{
    int id = 0;
};
struct AssetStream
{
};
struct AssetWatcher
{
};
enum class WatchMode
{
    Polling
};
struct LookupReport
{
};
enum class Refusal
{
    Nothing
};
enum class MountOrder
{
    Early
};
std::string ToText(int value)
{
    return std::to_string(value);
}
std::string QuotedName(const std::string& name)
{
    return '"' + name + '"';
}
bool Mount(const std::string& path, const std::string& prefix = "")
{
    return !path.empty() && prefix.empty();
}
bool Unmount(int)
{
    return true;
}
int FindAsset(int id)
{
    return id;
}
int ListAssets()
{
    return 0;
}
int CheckArchive()
{
    return 0;
}
int DescribeRefusal()
{
    return 0;
}
int LookupIndex()
{
    return 0;
}
struct Asset
{
};
int LoadAsset(int id)
{
    return id;
}

// The game's names and the loader's side by side.
int UseBoth()
{
    const AssetInfo mine;
    const std::optional<assetloader::AssetInfo> theirs = assetloader::FindAsset("Data/x");
    const bool mounted = assetloader::Mount("mods") && Mount("mods");
    const std::string text = ToText(FindAsset(mine.id)) + assetloader::QuotedName("x") + QuotedName("y");
    return static_cast<int>(text.size()) + (theirs ? 1 : 0) + (mounted ? 1 : 0);
}
