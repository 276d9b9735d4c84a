#include "CountingHeap.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
// Each block carries its size in a header of its own, which keeps blocks
// aligned as malloc's are.
constexpr std::size_t BlockHeader = alignof(std::max_align_t);
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

void* Allocate(std::size_t size)
{
    if (size > SIZE_MAX - BlockHeader)
        throw std::bad_alloc();
    auto* block = static_cast<unsigned char*>(std::malloc(size + BlockHeader));
    if (!block)
        throw std::bad_alloc();
    std::memcpy(block, &size, sizeof size);
    const std::size_t live = liveBytes += size;
    for (std::size_t seen = peakBytes; live > seen && !peakBytes.compare_exchange_weak(seen, live);)
    {
    }
    return block + BlockHeader;
}

void Free(void* pointer)
{
    if (!pointer)
        return;
    auto* block = static_cast<unsigned char*>(pointer) - BlockHeader;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    liveBytes -= size;
    std::free(block);
}
} // namespace

namespace counting_heap
{
std::size_t LiveBytes()
{
    return liveBytes;
}

void ResetPeak()
{
    peakBytes = liveBytes.load();
}

std::size_t PeakBytes()
{
    return peakBytes;
}
} // namespace counting_heap

// The nothrow forms are replaced too: the standard library's own call the
// forms below, but a sanitizer's runtime brings nothrow forms of its own that
// do not.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return Allocate(size);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept
{
    return operator new(size, nothrow);
}
void operator delete(void* block, const std::nothrow_t&) noexcept
{
    Free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    Free(block);
}
void* operator new(std::size_t size)
{
    return Allocate(size);
}
void* operator new[](std::size_t size)
{
    return Allocate(size);
}
void operator delete(void* block) noexcept
{
    Free(block);
}
void operator delete[](void* block) noexcept
{
    Free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    Free(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    Free(block);
}
