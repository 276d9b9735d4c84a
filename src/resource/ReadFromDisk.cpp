#include "Archive.hpp"
#include "Routes.hpp"

#include <cstdint>
#include <utility>

// Only a regular file counts: a directory or a FIFO of that name is "not on
// disk", and so is a file that delivers fewer bytes than its size.
Checked<AssetSource> FindOnDisk(const std::string& name)
{
    AssetSource source;
    source.file = RegularFile(name.c_str());
    if (!source.file.IsOpen())
        return FileRefusal(source.file.GetStatus());
    if (source.file.GetSize() >= SIZE_MAX)
        return Refusal::TooLarge;
    source.content.size = source.content.compressedSize = source.file.GetSize();
    return Checked<AssetSource>(std::move(source));
}

char* ReadFromDisk(const std::string& name, std::size_t& size, LookupReport* report)
{
    auto source = FindOnDisk(name);
    auto data = source ? ReadContent(source->file, source->content) : Checked<std::unique_ptr<char[]>>(source.Why());
    if (!data)
    {
        if (report)
            report->disk = data.Why().refusal;
        return nullptr;
    }
    size = static_cast<std::size_t>(source->content.size);
    return data->release();
}
