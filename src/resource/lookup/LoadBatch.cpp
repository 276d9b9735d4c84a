#include "lookup/LoadBatch.hpp"

#include <utility>

namespace assetloader::detail
{
LoadBatch::LoadBatch(std::vector<std::string> given, unsigned threads)
    : Batch(given.size(), threads), names(std::move(given)), assets(names.size()), handedOver(names.size(), 0)
{
}

void LoadBatch::Run(std::size_t index)
{
    assets[index] = LoadAsset(names[index]);
}

// Published before the counters that tell a poller it can be taken.
void LoadBatch::Ran(std::size_t index)
{
    ready.push_back(index);
    if (assets[index])
        bytesLoaded += assets[index].size;
    ++finished;
}
} // namespace assetloader::detail
