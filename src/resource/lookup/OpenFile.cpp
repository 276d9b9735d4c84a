#include "FileData.hpp"

#include "lookup/Lookup.hpp"
#include "lookup/ReadContent.hpp"

#include <memory>
#include <utility>

const char* ArchivePath = "Data.zip";
std::mutex ResourceMutex;

char* OpenFile(const std::string& name, std::size_t& size)
{
    using namespace assetloader::detail;
    std::unique_ptr<char[]> data;
    // The checks on the opened file are left to ReadFound, which can then
    // read the local header and the data in one call.
    const bool served = LookUp(
        name,
        [&](AssetSource& found, const Place&) -> Reason {
            auto content = ReadFound(found);
            if (!content)
                return content.Why();
            data = std::move(*content);
            size = static_cast<std::size_t>(found.content.size);
            return {};
        },
        NotFound::Report, nullptr, FileChecks::Remaining);
    return served ? data.release() : nullptr;
}
