/*
 * Turns a caller's name into the one a place looks up, normalising it first so that the prefix is
 * compared and cut on the same text.
 */
#include "place/Place.hpp"

#include "FileData.hpp"
#include "decode/Decoder.hpp"
#include "zip/ZipFormat.hpp"

namespace assetloader::detail
{
Reason MethodReason(const ContentLocation& content)
{
    const Refusal refusal = CheckMethod(content.method, content.size, content.compressedSize);
    return {refusal, refusal == Refusal::UnsupportedMethod ? content.method : 0u};
}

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

Checked<std::string> Place::NameHere(const std::string& name, PlaceStep* step) const
{
    std::string normal = NormalizeArchivePath(name);
    const bool inside = HasFoldedPrefix(normal, Prefix());
    // Folding compares byte for byte, so the prefix's length fits whatever the case: "Data/" cuts
    // "data/a.txt" to "a.txt".
    if (inside)
        normal.erase(0, Prefix().size());
    // Recorded before the refusal, so OutsidePrefix still leaves the normalised name in the step.
    if (step)
        step->lookedUpAs = normal;
    if (!inside)
        return Refusal::OutsidePrefix;
    return normal;
}
} // namespace assetloader::detail
