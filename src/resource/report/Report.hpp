#pragma once

// report/: what tools say about lookups and archives, from the lookup's own
// checks along its one path. ExplainLookup runs a lookup and records what each
// place made of the name; CheckArchive reads every entry of an archive as a
// found one is read; NearestNames and ReportText turn the results into words.
// Games need none of it; OpenFile prints none of it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace assetloader::detail
{
// The length of the well-formed UTF-8 sequence at `at` (shortest form, no
// surrogates, at most U+10FFFF) and its code point; 0 when there is none.
std::size_t DecodeUtf8(const std::string& text, std::size_t at, char32_t& c);

// Names of entries of the archive at `archivePath`, mounted under `prefix`,
// that a person may have meant by `entryName` (the name within the archive):
// the same ignoring all case (and the slashes a lookup turns), or the same
// file name in another folder. Each is spelled as a lookup asks for it, the
// prefix first and a stored backslash as a slash, and finds its entry: an
// entry no lookup reaches is never named, and names that fold alike are
// named once, as the first. At most 8; none when the archive does not open.
// Called under ResourceMutex.
std::vector<std::string> NearestNames(const std::string& archivePath, const std::string& prefix,
                                      const std::string& entryName);
} // namespace assetloader::detail
