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
    const bool served = LookUp(name, [&](AssetSource& found, const Place&) -> Reason {
        auto content = ReadContent(found.file, found.content);
        if (!content)
            return content.Why();
        data = std::move(*content);
        size = static_cast<std::size_t>(found.content.size);
        return {};
    });
    return served ? data.release() : nullptr;
}
