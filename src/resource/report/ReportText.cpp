/*
 * Turns lookup results into English text. ToText writes a headline and then calls PlaceText for
 * the places in order; PlaceText takes its reasons from DescribeRefusal and passes the names and
 * paths it prints through QuotedName. DescribeRefusal returns fragments with no capital or full
 * stop, so that they can follow "archive: " or ", refused: ". No lookup is made and no state is
 * kept here: the text depends on the arguments alone.
 */
#include "LookupReport.hpp"

#include "report/Report.hpp"
#include "zip/ZipFormat.hpp"

namespace assetloader
{
namespace
{
// Null for a method with no name here, 0 and 8 included, so a caller must test the result before
// building a string from it.
const char* MethodName(std::uint32_t method)
{
    switch (method)
    {
    case 1: return "Shrink";
    case 6: return "Implode";
    case 9: return "Deflate64";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 93: return "Zstandard";
    case 95: return "xz";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "WinZip AES encryption";
    default: return nullptr;
    }
}

// "bzip2", or "method 42" for one without a name.
std::string MethodText(std::uint32_t method)
{
    const char* name = MethodName(method);
    // The other branch makes this a std::string expression, and the name is converted only when it
    // is not null. 14 gives "LZMA", 42 gives "method 42".
    return name ? name : "method " + std::to_string(method);
}
} // namespace

// `detail` is a method number for UnsupportedMethod, WindowTooLarge and the three Decode cases,
// and the ratio for AboveRatioLimit; the other refusals ignore it, so callers may leave it at its
// default for them. The result is never empty.
std::string DescribeRefusal(Refusal refusal, std::uint32_t detail)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point at
    // a Refusal added without words.
    switch (refusal)
    {
    case Refusal::None: return "no refusal";
    case Refusal::NoSuchFile: return "no such file";
    case Refusal::Directory: return "not a regular file: a directory";
    case Refusal::Fifo: return "not a regular file: a FIFO";
    case Refusal::Device: return "not a regular file: a device";
    case Refusal::NotAFile: return "not a regular file";
    case Refusal::Unreadable: return "cannot be opened for reading";
    case Refusal::ShortRead: return "a read came up short of the file's size";
    case Refusal::OutsidePrefix: return "not looked up: the name does not begin with the place's prefix";
    case Refusal::LeavesFolder: return "not looked up: the name would leave the folder";
    case Refusal::LinkLeavesFolder: return "not served: a symbolic link leads out of the folder";
    case Refusal::FolderName: return "not looked up: the name ends in '/', a folder, not an asset";
    case Refusal::DotSegment: return "not looked up: the name holds a \".\" segment, which no packed entry would match";
    case Refusal::EmptySegment:
        return "not looked up: the name holds an empty segment, which no packed entry would match";
    case Refusal::NameTooLong:
        return "not looked up: the name is 256 bytes or longer, which no packed entry would match";
    case Refusal::NoArchive: return "no archive is set (ArchivePath is null)";
    case Refusal::NoEndRecord: return "not a ZIP archive: no end record in its last 64 KiB";
    case Refusal::Zip64EndInconsistent: return "its Zip64 end record or locator is inconsistent";
    case Refusal::DirectoryPastFile: return "its end record is inconsistent: the central directory runs past the file";
    case Refusal::MinizipRefused: return "minizip cannot open it";
    case Refusal::MinizipDirectoryDiffers: return "minizip reads its central directory differently";
    case Refusal::CentralHeaderBroken:
        return "its central directory is broken: a header its end record counts is missing or runs past it";
    case Refusal::NoEntry: return "no entry matched";
    case Refusal::Zip64FieldMissing: return "its central header leaves a size or offset to a Zip64 field that lacks it";
    case Refusal::MinizipDisagrees: return "minizip reads its central header differently";
    case Refusal::LocalHeaderMissing: return "no local header where its central header says";
    case Refusal::LocalMethodDiffers: return "its local header disagrees with the central one: the method";
    case Refusal::LocalEncryptionDiffers: return "its local header disagrees with the central one: the encryption flag";
    case Refusal::LocalNameDiffers: return "its local header disagrees with the central one: the name";
    case Refusal::LocalCrcDiffers: return "its local header disagrees with the central one: the CRC";
    case Refusal::LocalSizesDiffer: return "its local header disagrees with the central one: the sizes";
    case Refusal::DataPastFile: return "its data runs past the end of the file";
    case Refusal::Encrypted: return "encrypted";
    case Refusal::UnsupportedMethod: {
        // Method 9 reads "compressed with method 9 (Deflate64); only ...", while 42 has no
        // brackets. The bracket starts as a std::string because two character pointers cannot be
        // added.
        const char* name = MethodName(detail);
        return "compressed with method " + std::to_string(detail) + (name ? std::string(" (") + name + ")" : "") +
               "; only stored (0), deflated (8), bzip2 (12), LZMA (14), Zstandard (93) and xz (95) entries are read";
    }
    case Refusal::ImpossibleSizes: return "its recorded sizes are impossible for its method";
    case Refusal::TooLarge: return "too large for memory";
    case Refusal::AboveWholeAssetLimit:
        return "its recorded size is above the most a whole load allocates (AssetLimits::wholeAssetBytes, 1 GiB "
               "by default): raise it with assetloader::SetAssetLimits, or stream the entry with AssetStream";
    case Refusal::AboveRatioLimit:
        // Here `detail` is the ratio, not a method: 200 reads "more than 200 times its compressed
        // size".
        return "above 64 MiB, its recorded size is more than " + std::to_string(detail) +
               " times its compressed size (AssetLimits::ratio): raise the ratio with assetloader::SetAssetLimits, "
               "or stream the entry with AssetStream";
    case Refusal::DataCutShort: return "its data is cut short";
    case Refusal::DeflateBroken: return "its deflate stream is broken";
    case Refusal::DeflateWrongSize: return "its deflate stream does not inflate to its recorded size";
    case Refusal::DeflateEndsEarly: return "its deflate stream ends before its recorded compressed size";
    // Deflate has its own cases above: MethodName has no word for 8, so this text would call it
    // "method 8".
    case Refusal::DecodeBroken: return "its " + MethodText(detail) + " data is broken";
    case Refusal::DecodeWrongSize: return "its " + MethodText(detail) + " data does not decode to its recorded size";
    case Refusal::DecodeEndsEarly:
        return "its " + MethodText(detail) + " data ends before its recorded compressed size";
    case Refusal::WindowTooLarge:
        return "its " + MethodText(detail) + " data asks for a window larger than the loader allows (64 MiB)";
    case Refusal::CrcMismatch: return "its CRC does not match";
    }
    // Reached only by a value that matches none of the cases.
    return "refused";
}

// Control characters (C0 and C1), quotes, backslashes and bytes that are not
// UTF-8 are escaped, so that a hostile name cannot reach a terminal raw.
std::string QuotedName(const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();)
    {
        char32_t c = 0;
        const std::size_t length = detail::DecodeUtf8(text, i, c);
        // The length is tested first because a failed decode may already have written to `c`. A
        // sequence that passes is copied whole, so "é" (C3 A9) stays two raw bytes.
        if (length != 0 && c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F) && c != '"' && c != '\\')
        {
            out.append(text, i, length);
            i += length;
            continue;
        }
        // One byte is taken whatever length was decoded, so every pass moves forward and a bad
        // lead byte does not swallow the good text after it. U+0085 (C2 85) decodes but is refused
        // above: C2 is escaped here, then 85, malformed on its own, in the next pass, giving
        // \xc2\x85.
        const auto byte = static_cast<unsigned char>(text[i++]);
        if (byte == '"' || byte == '\\')
            out += std::string("\\") + static_cast<char>(byte);
        else
            out += std::string("\\x") + hex[byte >> 4] + hex[byte & 15];
    }
    return out + '"';
}

namespace
{
// One place's line, and what goes under it.
std::string PlaceText(const PlaceReport& place)
{
    // The unmounted folder is the plain file system: it has no path or prefix worth a line, only
    // whether a regular file was there.
    if (place.folder && !place.mounted)
        return "  on disk: " + std::string(place.served ? "a regular file" : DescribeRefusal(place.refusal)) + "\n";
    const std::string kind = place.folder ? "folder " : "archive ";
    // Without an archive there is no path to quote, so this comes before the general line is
    // built.
    if (!place.folder && place.refusal == Refusal::NoArchive)
        return "  archive: " + DescribeRefusal(Refusal::NoArchive) + "\n";
    std::string text = "  " + kind + QuotedName(place.path);
    if (!place.prefix.empty())
        text += " at " + QuotedName(place.prefix);
    // A place not tried has no looked-up name or match to show, so its line ends here.
    if (!place.tried)
        return text + ": not tried (OpenFile throws std::bad_alloc)\n";
    text += ", looked up as " + QuotedName(place.lookedUpAs) + (place.indexUsed ? " through its index" : "") + ": ";
    // A match in a folder can still be refused, as in: found as "Maps", not a regular file: a
    // directory.
    if (place.folder && place.matched)
        text += "found as " + QuotedName(place.matchedName) + ", ";
    if (place.folder)
        return text + (place.served ? "a regular file" : DescribeRefusal(place.refusal)) + "\n";
    // An unlisted match is given without a number, since matchedIndex counts entries the directory
    // lists.
    if (place.matched && place.matchedUnlisted)
        text += "an entry " + QuotedName(place.matchedName) + " matched at a position the directory does not list";
    else if (place.matched)
        text += "entry " + std::to_string(place.matchedIndex) + " " + QuotedName(place.matchedName) + " matched";
    if (place.served)
        return text + "\n";
    // After a match the reason needs this joint; without one it follows the colon directly, as in:
    // looked up as "a.png": no entry matched.
    if (place.matched)
        text += ", refused: ";
    text += DescribeRefusal(place.refusal, place.detail) + "\n";
    // The length that counts is that of the name as looked up in this place, not of the name asked
    // for. Only NoEntry needs the extra line, as NameTooLong says it in its own words.
    if (place.refusal == Refusal::NoEntry && place.lookedUpAs.size() > detail::zip::MaxEntryNameLength)
        text += "  names of 256 bytes or more are never looked up\n";
    for (const std::string& nearest : place.nearestNames)
        text += "  did you mean " + QuotedName(nearest) + "?\n";
    return text;
}
} // namespace

// A line for each place in search order, up to the one that served.
std::string ToText(const LookupReport& report)
{
    std::string text = QuotedName(report.name) + ": ";
    if (!report.served)
        text += "not found (OpenFile prints \"Can't open file\")\n";
    // The headline needs the serving place before any place's line is written, so the list is
    // walked twice. A result reads: "a.png": served from disk, 12 bytes.
    for (const PlaceReport& place : report.places)
        if (place.served)
            text += "served from " + (place.folder && !place.mounted ? std::string("disk") : place.path) + ", " +
                    std::to_string(report.size) + " bytes\n";
    for (const PlaceReport& place : report.places)
    {
        text += PlaceText(place);
        // The break comes after the line is added, so the serving place is still shown.
        if (place.served)
            break;
    }
    return text;
}
} // namespace assetloader
