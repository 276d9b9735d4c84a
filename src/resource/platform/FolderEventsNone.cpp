// The systems that tell of no folder changes the loader reads: a watcher
// compares what it saw instead.
#if !defined(_WIN32) && !defined(__linux__)

#include "platform/FolderEvents.hpp"

namespace assetloader::detail
{
struct FolderEvents::System
{
};

FolderEvents::FolderEvents() = default;
FolderEvents::~FolderEvents() = default;

bool FolderEvents::Available() const
{
    return false;
}

FolderEvents::AddResult FolderEvents::Add(const std::string&)
{
    return {};
}

void FolderEvents::Remove(int) {}

void FolderEvents::Take(std::vector<Event>&) {}
} // namespace assetloader::detail

#endif
