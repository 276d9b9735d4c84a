#include "RegularFile.hpp"
#include "Routes.hpp"

#include <cstdint>
#include <memory>

// Only a regular file counts: a directory or a FIFO of that name is "not on
// disk", and so is a file that delivers fewer bytes than its size.
char* ReadFromDisk(const std::string& name, std::size_t& size)
{
    const RegularFile file(name.c_str());
    if (!file.IsOpen() || file.GetSize() >= SIZE_MAX)
        return nullptr;
    const auto length = static_cast<std::size_t>(file.GetSize());
    std::unique_ptr<char[]> data(new char[length + 1]);
    AdviseLargeBuffer(data.get(), length);
    if (file.ReadAt(0, data.get(), length) != length)
        return nullptr;
    data[length] = 0;
    size = length;
    return data.release();
}
