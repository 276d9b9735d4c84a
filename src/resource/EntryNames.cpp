/*
 * Tells which stored names a lookup cannot reach, and folds names as FindEntry compares them.
 */
#include "include/LookupReport.hpp"

#include "CentralDirectory.hpp"

const char* UnreachableEntryName(const std::string& stored)
{
    // Measured on every stored byte, as in FindEntry, before the cut at the first NUL below.
    if (stored.size() > MaxEntryNameLength)
        return "256 bytes or longer";
    const std::string name(stored.c_str());
    if (name.find('\\') != std::string::npos)
        return "holds a backslash";
    if (name.find("/..") != std::string::npos)
        return "holds \"/..\"";
    return nullptr;
}

std::string FoldedEntryName(const std::string& stored)
{
    std::string folded(stored.c_str());
    for (char& c : folded)
        c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
    return folded;
}
