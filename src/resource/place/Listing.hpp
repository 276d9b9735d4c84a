#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace assetloader::detail
{
// The names a listing has gathered from the places so far: for each folded
// name, the spelling of the first place in search order that offered it.
class Listing
{
public:
    // Which spelling of names that fold alike a listing keeps.
    enum class Keep
    {
        First, // the first offered: across places, and in an archive's directory order
        Least, // the least in byte order: within one folder, as its lookup prefers
    };

    // `folder`: "" or ending in '/', as a lookup normalises a name.
    Listing(std::string folder, bool recursive, Keep keep = Keep::First)
        : m_folder(std::move(folder)), m_recursive(recursive), m_keep(keep)
    {
    }

    const std::string& Folder() const { return m_folder; }
    bool Recursive() const { return m_recursive; }

    // A full name that a place would serve: kept when it lies below the
    // folder, as itself or, unless recursive, as the subfolder it is in. So a
    // subfolder is listed only when something under it is.
    void Offer(const std::string& name);

    // Whether a folder of that full name ("Data/levels/") can still add a
    // name: not when its subfolder line is there already (with Keep::Least,
    // spelled no greater).
    bool Wants(const std::string& folder) const;

    // Offers every name `names` has gathered, for the same folder.
    void Take(Listing&& names);

    std::vector<std::string> Sorted();

private:
    // The name as listed: itself, or the subfolder below Folder() it is in.
    std::string Listed(const std::string& name) const;
    void Add(std::string listed);

    std::string m_folder;
    bool m_recursive;
    Keep m_keep;
    std::unordered_map<std::string, std::string> m_names; // by folded name
};
} // namespace assetloader::detail
