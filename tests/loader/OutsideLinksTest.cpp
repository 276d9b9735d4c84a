// A mounted folder never opens what a link out of it leads to: a FIFO that
// would block an open, a terminal, a file or nothing at all is refused from
// the link's text, in the same words whether or not it exists. Links that
// stay inside, absolute ones too, are served. Symbolic links, FIFOs and
// devices are POSIX's; on Windows this file holds no test.
#include "FileData.hpp"
#include "LookupReport.hpp"
#include "Scratch.hpp"
#include "SearchPath.hpp"
#include "platform/RegularFile.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <sys/inotify.h>
#include <sys/sysmacros.h>
#endif

using namespace assetloader;

namespace fs = std::filesystem;

namespace
{
// Which of the watched files were opened, by anyone, since the last Opened():
// inotify tells of every open without tracing the process. Empty where the
// system has no inotify, so that only the other checks hold there.
class OpenWatch
{
public:
    OpenWatch()
    {
#ifdef __linux__
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
#endif
    }
    ~OpenWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // False when `path` cannot be watched here.
    bool Watch(const std::string& path)
    {
#ifdef __linux__
        const int watch = m_fd < 0 ? -1 : ::inotify_add_watch(m_fd, path.c_str(), IN_OPEN | IN_DONT_FOLLOW);
        if (watch < 0)
            return false;
        m_paths[watch] = path;
        return true;
#else
        static_cast<void>(path);
        return false;
#endif
    }

    std::set<std::string> Opened()
    {
        std::set<std::string> opened;
#ifdef __linux__
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; m_fd >= 0 && (got = ::read(m_fd, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < got;)
            {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                if (event.mask & IN_OPEN)
                    opened.insert(m_paths[event.wd]);
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
#endif
        return opened;
    }

private:
    int m_fd = -1;
    std::map<int, std::string> m_paths;
};

struct LinkRow
{
    const char* name;             // below mods/Data/, a link
    std::string target;           // the link's text
    Refusal refusal;              // what the lookup says; None when served
    std::string watched;          // a file that must never be opened, or empty
    const char* served = nullptr; // the content served, when it is
};

class OutsideLinksTest : public testing::Test
{
protected:
    void SetUp() override { ArchivePath = "Data.zip"; } // missing: only the folder answers
    void TearDown() override
    {
        for (const std::string& place : MountedPlaces())
            Unmount(place);
        SetWorkingDirectorySearched(true);
    }

    ScratchDir scratch;
};

// How a lookup of `name` ended at the mounted folder, as `why` tells it.
Refusal FolderRefusal(const LookupReport& report)
{
    return report.places.empty() ? Refusal::Unreadable : report.places.front().refusal;
}

// The report's words for the folder, the name taken out, so that two names'
// can be compared.
std::string FolderWords(const LookupReport& report, const std::string& name)
{
    std::string text = ToText(report);
    for (std::size_t at; (at = text.find(name)) != std::string::npos;)
        text.erase(at, name.size());
    return text;
}
} // namespace

TEST_F(OutsideLinksTest, NothingALinkOutLeadsToIsOpened)
{
    const fs::path root = fs::canonical(scratch.Path());
    const std::string outside = (root / "outside").string();
    WriteFile("outside/secret.txt", "secret");
    WriteFile("mods-x/secret.txt", "beside");
    WriteFile("mods/Data/real.txt", "real");
    ASSERT_EQ(::mkfifo((outside + "/fifo").c_str(), 0600), 0) << std::strerror(errno);
    ASSERT_EQ(::mkfifo("mods/Data/pipe", 0600), 0) << std::strerror(errno);
    // The system's own devices are opened by every process: a device of its
    // own, where the test may make one, is watched instead (/dev/null's).
    if (::mknod((outside + "/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        std::printf("  (no device made here: %s)\n", std::strerror(errno));
    const std::string data = (root / "mods/Data").string();
    const std::string up = fs::relative("/", data).string(); // "../.." up to the root
    // clang-format off
    const std::vector<LinkRow> rows = {
        {"fifo-absolute.ogg", outside + "/fifo", Refusal::LinkLeavesFolder, outside + "/fifo"},
        {"fifo-relative.ogg", "../../outside/fifo", Refusal::LinkLeavesFolder, outside + "/fifo"},
        {"tty-absolute.ogg", "/dev/tty", Refusal::LinkLeavesFolder, ""},
        {"tty-relative.ogg", up + "/dev/tty", Refusal::LinkLeavesFolder, ""},
        {"null-absolute.ogg", "/dev/null", Refusal::LinkLeavesFolder, ""},
        {"device-absolute.ogg", outside + "/null", Refusal::LinkLeavesFolder, outside + "/null"},
        {"file-absolute.txt", outside + "/secret.txt", Refusal::LinkLeavesFolder, outside + "/secret.txt"},
        {"file-relative.txt", "../../outside/secret.txt", Refusal::LinkLeavesFolder, outside + "/secret.txt"},
        {"missing-absolute.txt", outside + "/nothing.txt", Refusal::LinkLeavesFolder, ""},
        {"missing-relative.txt", "../../outside/nothing.txt", Refusal::LinkLeavesFolder, ""},
        {"missing-far.txt", "../../nowhere/at/all.txt", Refusal::LinkLeavesFolder, ""},
        {"beside-absolute.txt", (root / "mods-x/secret.txt").string(), Refusal::LinkLeavesFolder,
         (root / "mods-x/secret.txt").string()}, // a folder whose path begins with the folder's
        {"out-and-back.txt", "../../mods/Data/real.txt", Refusal::LinkLeavesFolder, ""},
        {"inside-absolute.txt", data + "/real.txt", Refusal::None, "", "real"},
        {"inside-dotdot.txt", data + "/../Data/./real.txt", Refusal::None, "", "real"},
        {"inside-relative.txt", "real.txt", Refusal::None, "", "real"},
        {"pipe-absolute.ogg", data + "/pipe", Refusal::Fifo, data + "/pipe"}, // the walk opens no FIFO
        {"pipe-relative.ogg", "pipe", Refusal::Fifo, ""},          // opened without waiting, then refused
        {"slash.txt", "real.txt/", Refusal::NoSuchFile, ""}, // a file named as a folder
        {"slash-dot.txt", "real.txt/.", Refusal::NoSuchFile, ""}, // the same, as "." in it
        {"slash-dot-absolute.txt", data + "/real.txt/.", Refusal::NoSuchFile, ""},
        {"loop-a", data + "/loop-b", Refusal::Unreadable, ""},
        {"loop-b", data + "/loop-a", Refusal::Unreadable, ""},
        {"loop-relative", "loop-relative", Refusal::Unreadable, ""},
    };
    // clang-format on
    OpenWatch watch;
    for (const LinkRow& row : rows)
    {
        if (::symlink(row.target.c_str(), (data + "/" + row.name).c_str()) != 0)
            GTEST_SKIP() << "no symbolic links here: " << std::strerror(errno);
        if (!row.watched.empty() && !watch.Watch(row.watched))
            std::printf("  (%s cannot be watched here)\n", row.watched.c_str());
    }
    ASSERT_TRUE(Mount("mods"));
    SetWorkingDirectorySearched(false);
    watch.Opened();
    std::optional<std::string> outWords; // the first link out's
    for (const LinkRow& row : rows)
    {
        const std::string name = std::string("Data/") + row.name;
        SCOPED_TRACE(name + " -> " + row.target);
        const LookupReport report = ExplainLookup(name);
        EXPECT_EQ(DescribeRefusal(FolderRefusal(report)), DescribeRefusal(row.refusal)) << ToText(report);
        EXPECT_EQ(FindAsset(name).has_value(), row.served != nullptr);
        if (row.served)
        {
            const FileData served(name);
            EXPECT_EQ(std::string(served.GetData() ? served.GetData() : "", served.GetSize()), row.served);
        }
        // The same by the walk alone, as where the system has no one call.
        for (const std::string& folder : {std::string("mods"), (root / "mods").string()})
        {
            const detail::RegularFile walked = detail::RegularFile::WalkBeneath(folder.c_str(), name.c_str());
            EXPECT_EQ(DescribeRefusal(detail::FileRefusal(walked.GetStatus())), DescribeRefusal(row.refusal))
                << "walked from " << folder;
            EXPECT_EQ(walked.IsOpen(), row.served != nullptr) << "walked from " << folder;
        }
        EXPECT_EQ(watch.Opened().count(row.watched), 0u) << "opened " << row.watched;
        // Whether what it leads to exists is not told.
        if (row.refusal != Refusal::LinkLeavesFolder)
            continue;
        if (!outWords)
            outWords = FolderWords(report, name);
        EXPECT_EQ(FolderWords(report, name), *outWords);
    }
    // A name ending in '/' names a folder, and no file, by the walk too.
    EXPECT_EQ(detail::RegularFile::WalkBeneath("mods", "Data/real.txt/").GetStatus(),
              detail::RegularFile::Status::Missing);
    // No reader holds the FIFO open: a writer that will not wait is refused.
    const int writer = ::open((outside + "/fifo").c_str(), O_WRONLY | O_NONBLOCK);
    EXPECT_EQ(writer < 0 ? errno : 0, ENXIO);
    if (writer >= 0)
        ::close(writer);
    // The watch sees an open, so that the rows above hold something.
    if (watch.Watch(outside + "/secret.txt"))
    {
        const detail::RegularFile opened((outside + "/secret.txt").c_str());
        EXPECT_EQ(watch.Opened().count(outside + "/secret.txt"), 1u) << "the watch saw no open";
    }
}

struct FolderLinkRow
{
    const char* name;                  // below mods/Data/, a link to a folder
    std::string target;                // the link's text
    detail::RegularFile::Status found; // what the walk says; Directory when listed
    std::vector<std::string> names;    // what is listed
};

// A folder a link leads to is listed only where it lies inside, and one out
// is neither opened nor read, whether or not it exists.
TEST_F(OutsideLinksTest, NoFolderALinkOutLeadsToIsListed)
{
    using Status = detail::RegularFile::Status;
    const fs::path root = fs::canonical(scratch.Path());
    const std::string outside = (root / "outside").string();
    const std::string data = (root / "mods/Data").string();
    WriteFile("outside/secret.txt", "secret");
    WriteFile("mods-x/beside.txt", "beside");
    WriteFile("mods/Data/Levels/one.lvl", "one");
    // clang-format off
    const std::vector<FolderLinkRow> rows = {
        {"away-absolute", outside, Status::LeadsOut, {}},
        {"away-relative", "../../outside", Status::LeadsOut, {}},
        {"away-missing", "../../nowhere", Status::LeadsOut, {}},
        {"away-beside", (root / "mods-x").string(), Status::LeadsOut, {}},
        {"root", "/", Status::LeadsOut, {}},
        {"levels-absolute", data + "/Levels", Status::Directory, {"one.lvl"}},
        {"levels-relative", "./Levels/", Status::Directory, {"one.lvl"}},
        {"top", "..", Status::Directory, {"Data"}},
        {"missing-inside", "Nothing", Status::Missing, {}},
    };
    // clang-format on
    OpenWatch watch;
    for (const FolderLinkRow& row : rows)
        if (::symlink(row.target.c_str(), (data + "/" + row.name).c_str()) != 0)
            GTEST_SKIP() << "no symbolic links here: " << std::strerror(errno);
    const bool watched = watch.Watch(outside) && watch.Watch((root / "mods-x").string());
    for (const FolderLinkRow& row : rows)
    {
        SCOPED_TRACE(std::string(row.name) + " -> " + row.target);
        std::vector<std::string> names;
        const Status found =
            detail::ForEachNameBeneath("mods", (std::string("Data/") + row.name).c_str(), [&](const char* name) {
                names.push_back(name);
                return true;
            });
        EXPECT_EQ(DescribeRefusal(detail::FileRefusal(found)), DescribeRefusal(detail::FileRefusal(row.found)));
        EXPECT_EQ(found == Status::Directory, row.found == Status::Directory);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, row.names);
    }
    EXPECT_TRUE(!watched || watch.Opened().empty()) << "a folder outside was opened";
}
#endif
