// Any name: the result comes back, holds no "/..", and is never longer.
#include "FileData.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::string result = NormalizeArchivePath(name);
    if (result.find("/..") != std::string::npos || result.size() > name.size() ||
        result.find('\\') != std::string::npos)
        std::abort();
    return 0;
}
