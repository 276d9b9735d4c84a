/*
 * Runs NormalizeArchivePath over a table of names and compares each result exactly: backslashes
 * become slashes and "/.." takes back the segment before it, while "./", doubled slashes and a
 * leading "../" stay.
 */
#include "FileData.hpp"

#include <gtest/gtest.h>

namespace
{
struct Case
{
    const char* name;
    const char* expected;
};

TEST(NormalizeArchivePath, TurnsFileNamesIntoEntryNames)
{
    // The ".." match needs no segment boundary after it: "a/b/..c" loses "/b/..", which joins the
    // rest into "ac".
    const Case cases[] = {
        {"Data/test.png", "Data/test.png"},
        {"Data\\sub\\test.png", "Data/sub/test.png"},
        {"Data/sub/../test.png", "Data/test.png"},
        {"a/b/c/../../d", "a/d"},
        {"Data\\sub\\..\\test.png", "Data/test.png"},
        {"a/b/..c", "ac"},
        {"a/b/...", "a."},
        {"./Data/x", "./Data/x"},
        {"Data//x", "Data//x"},
        {"/Data/x", "/Data/x"},
        {"../x", "../x"},
        {"", ""},
        // A "/.." with no segment before it takes everything before it and
        // the slash after it.
        {"Data/../test.png", "test.png"},
        {"/../x", "x"},
        {"x/a/../../d", "d"},
        {"Data\\..\\test.png", "test.png"},
        {"a/..", ""},
        {"/..", ""},
        {"/../../x", "../x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NormalizeArchivePath(c.name), c.expected) << "name: \"" << c.name << '"';
}
} // namespace
