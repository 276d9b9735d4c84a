/*
 * Runs a lookup for its outcome rather than its data, and puts that outcome into words.
 * ExplainLookup goes to the disk first and to the archive only when that yields nothing, passing
 * one LookupReport along both routes; when no entry matched, the directory is walked for stored
 * names close to the wanted one. ToText then renders the report, taking phrases from
 * DescribeRefusal and passing names through QuotedName. It works from the report alone, so it
 * needs neither the lock nor the archive.
 */
#include "Archive.hpp"
#include "Routes.hpp"
#include "include/FileData.hpp"
#include "include/LookupReport.hpp"

#include <memory>
#include <mutex>
#include <new>

namespace
{
// Null means the number has no name here, and DescribeRefusal then prints it bare: 12 gives
// "method 12 (bzip2)", 7 just "method 7".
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
    case 95: return "XZ";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "WinZip AES encryption";
    default: return nullptr;
    }
}

// A code point's lower case for the scripts asset names are commonly written
// in (Latin, Greek, Cyrillic); others are left alone. Only for suggestions: a
// lookup folds ASCII letters and nothing else.
char32_t Lower(char32_t c)
{
    // In these ranges the small letter lies 0x20 above its capital: U+0410 goes to U+0430. The two
    // code points left out are no capitals: U+00D7 is the multiplication sign, U+03A2 is
    // unassigned.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    // These Cyrillic capitals sit 0x50 below their small letters: U+0401 goes to U+0451.
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    // Latin Extended-A pairs capitals with the next code point, from an even
    // one or from an odd one, by stretch.
    const bool evenPairs = (c >= 0x100 && c <= 0x137 && c != 0x130) || (c >= 0x14A && c <= 0x177);
    const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // Parity tells capital from small letter: U+0100 is even in an even stretch and goes to
    // U+0101, which is odd and stays; U+0141 is odd in an odd stretch and goes to U+0142. U+0130
    // is excluded above because U+0131 is not its small letter.
    if ((evenPairs && c % 2 == 0) || (oddPairs && c % 2 == 1))
        return c + 1;
    return c;
}

// The length of the well-formed UTF-8 sequence at `at` (shortest form, no
// surrogates, at most U+10FFFF) and its code point; 0 when there is none.
std::size_t DecodeUtf8(const std::string& text, std::size_t at, char32_t& c)
{
    const auto byte = static_cast<unsigned char>(text[at]);
    // Bytes 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong ones,
    // and leads past 0xF4 would exceed U+10FFFF: all get length 0.
    const std::size_t length = byte < 0x80                    ? 1
                               : byte >= 0xC2 && byte <= 0xDF ? 2
                               : byte >= 0xE0 && byte <= 0xEF ? 3
                               : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    // The shift leaves the payload bits of the lead byte: 0x1F for length 2, 0x0F for 3, 0x07 for
    // 4. For C3 A9 the lead gives 3, and the loop makes it 3 << 6 | 0x29, which is U+00E9.
    c = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
    {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (next & 0x3F);
    }
    // Indexed by length: the smallest code point that needs that many bytes. E0 80 80 decodes to
    // 0, below 0x800, and is refused as overlong.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

// The name as it would be looked up (backslashes turned, "/.." collapsed),
// its letters lowered as far as UTF-8 lets them be; bytes that are not UTF-8
// are kept as bytes, apart from any character.
std::u32string Loosely(const std::string& name)
{
    const std::string normal = NormalizeArchivePath(name.c_str());
    std::u32string out;
    for (std::size_t i = 0; i < normal.size();)
    {
        char32_t c = 0;
        const std::size_t length = DecodeUtf8(normal, i, c);
        if (length == 0)
        {
            // Values from 0x110000 up lie past the last code point, so a stray byte E9 becomes
            // 0x1100E9 and cannot equal a real U+00E9.
            out += static_cast<char32_t>(0x110000 + static_cast<unsigned char>(normal[i]));
            ++i;
            continue;
        }
        out += Lower(c);
        i += length;
    }
    return out;
}

std::u32string FileNameOf(const std::u32string& path)
{
    const std::size_t slash = path.rfind(U'/');
    return slash == std::u32string::npos ? path : path.substr(slash + 1);
}

// Stored names a person may have meant: the same ignoring all case (and the
// slashes a lookup turns), or the same file name in another folder.
std::vector<std::string> NearestNames(const std::string& entryName)
{
    constexpr std::size_t MaxNames = 8;
    std::vector<std::string> names;
    OpenedArchive archive;
    if (archive.Open(ArchivePath).refusal != Refusal::None)
        return names;
    const std::u32string wanted = Loosely(entryName);
    const std::u32string wantedFile = FileNameOf(wanted);
    // The walk's refusal is dropped: names gathered before a broken header are still returned.
    WalkDirectory(archive.File(), archive.Directory(), [&](const unsigned char* header, EntryPlace) {
        const std::string stored(reinterpret_cast<const char*>(header + EntryHeaderSize), zip::U16(header + 28));
        const std::u32string loose = Loosely(stored);
        // A wanted name ending in a slash has an empty file name, which would equal that of every
        // stored name ending in a slash; the guard limits such a lookup to whole-name matches.
        if (loose == wanted || (!wantedFile.empty() && FileNameOf(loose) == wantedFile))
            names.push_back(stored);
        return names.size() == MaxNames;
    });
    return names;
}

} // namespace

std::string DescribeRefusal(Refusal refusal, std::uint32_t detail)
{
    // Without a default label, compilers that warn about unhandled enumerators can point out a new
    // Refusal; the return after the switch covers values that match no case.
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
        const char* name = MethodName(detail);
        return "compressed with method " + std::to_string(detail) + (name ? std::string(" (") + name + ")" : "") +
               "; only stored (0) and deflated (8) entries are read";
    }
    case Refusal::ImpossibleSizes: return "its recorded sizes are impossible for its method";
    case Refusal::TooLarge: return "too large for memory";
    case Refusal::DataCutShort: return "its data is cut short";
    case Refusal::DeflateBroken: return "its deflate stream is broken";
    case Refusal::DeflateWrongSize: return "its deflate stream does not inflate to its recorded size";
    case Refusal::DeflateEndsEarly: return "its deflate stream ends before its recorded compressed size";
    case Refusal::CrcMismatch: return "its CRC does not match";
    }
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
        const std::size_t length = DecodeUtf8(text, i, c);
        if (length != 0 && c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F) && c != '"' && c != '\\')
        {
            out.append(text, i, length);
            i += length;
            continue;
        }
        // Only one byte is escaped before decoding resumes at the next. U+0085, stored as C2 85,
        // comes out as \xc2\x85, since 85 alone decodes to nothing. The unsigned cast keeps the
        // index into hex from going negative.
        const auto byte = static_cast<unsigned char>(text[i++]);
        if (byte == '"' || byte == '\\')
            out += std::string("\\") + static_cast<char>(byte);
        else
            out += std::string("\\x") + hex[byte >> 4] + hex[byte & 15];
    }
    return out + '"';
}

LookupReport ExplainLookup(const std::string& name)
{
    LookupReport report;
    report.name = name;
    report.entryName = NormalizeArchivePath(name);
    // Held to the end, so ArchivePath stays the same for both routes and for NearestNames, which
    // reads it without locking. A std::mutex is not recursive: nothing called below may lock it
    // again.
    const std::lock_guard<std::mutex> lock(ResourceMutex);
    if (ArchivePath)
        report.archivePath = ArchivePath;
    std::size_t size = 0;
    // Tells the handler below which route was running when memory ran out.
    bool onDisk = true;
    try
    {
        // The bytes are freed on leaving the block: only their presence and size go into the
        // report.
        std::unique_ptr<char[]> data(ReadFromDisk(name, size, &report));
        if (data)
            report.servedFromDisk = true;
        else
        {
            onDisk = false;
            data.reset(ReadFromArchive(name, size, &report));
        }
        report.served = data != nullptr;
        if (report.served)
            report.size = size;
        else if (report.archive == Refusal::NoEntry)
            report.nearestNames = NearestNames(report.entryName);
    }
    catch (const std::bad_alloc&)
    {
        // OpenFile would have thrown here: the archive route is not tried
        // when the disk route runs out of memory.
        (onDisk ? report.disk : report.archive) = Refusal::TooLarge;
        report.archiveTried = !onDisk;
    }
    return report;
}

std::string ToText(const LookupReport& report)
{
    std::string text = QuotedName(report.name) + ": ";
    if (report.served)
        text += "served from " + std::string(report.servedFromDisk ? "disk" : report.archivePath) + ", " +
                std::to_string(report.size) + " bytes\n";
    else
        text += "not found (OpenFile prints \"Can't open file\")\n";
    text += "  on disk: " + std::string(report.servedFromDisk ? "a regular file" : DescribeRefusal(report.disk)) + "\n";
    if (report.servedFromDisk)
        return text;
    if (report.archive == Refusal::NoArchive)
        return text + "  archive: " + DescribeRefusal(Refusal::NoArchive) + "\n";
    if (!report.archiveTried)
        return text + "  archive " + QuotedName(report.archivePath) + ": not tried (OpenFile throws std::bad_alloc)\n";
    text += "  archive " + QuotedName(report.archivePath) + ", looked up as " + QuotedName(report.entryName) + ": ";
    // A matched entry can still be refused, giving "entry 3 "A.PNG" matched, refused: encrypted";
    // without a match, the refusal follows the colon directly.
    if (report.matched)
        text += "entry " + std::to_string(report.matchedIndex) + " " + QuotedName(report.matchedName) + " matched";
    if (report.served)
        return text + "\n";
    if (report.matched)
        text += ", refused: ";
    text += DescribeRefusal(report.archive, report.detail) + "\n";
    if (report.archive == Refusal::NoEntry && report.entryName.size() > MaxEntryNameLength)
        text += "  names of 256 bytes or more are never looked up\n";
    // ExplainLookup looks for these only after NoEntry, so other refusals get no suggestions from
    // it.
    for (const std::string& nearest : report.nearestNames)
        text += "  did you mean " + QuotedName(nearest) + "?\n";
    return text;
}
