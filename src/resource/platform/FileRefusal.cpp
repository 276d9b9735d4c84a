/*
 * Turns the outcome of opening a file into the refusal a lookup reports; an absent path and a
 * missing file both give NoSuchFile.
 */
#include "platform/RegularFile.hpp"

namespace assetloader::detail
{
Refusal FileRefusal(RegularFile::Status status)
{
    switch (status)
    {
    case RegularFile::Status::Opened: return Refusal::None;
    case RegularFile::Status::NoPath:
    case RegularFile::Status::Missing: return Refusal::NoSuchFile;
    case RegularFile::Status::Directory: return Refusal::Directory;
    case RegularFile::Status::Fifo: return Refusal::Fifo;
    case RegularFile::Status::Device: return Refusal::Device;
    case RegularFile::Status::OtherKind: return Refusal::NotAFile;
    case RegularFile::Status::Unreadable: return Refusal::Unreadable;
    case RegularFile::Status::LeadsOut: return Refusal::LinkLeavesFolder;
    }
    // Reached only by a value that no case names, which thus still counts as a refusal.
    return Refusal::Unreadable;
}
} // namespace assetloader::detail
