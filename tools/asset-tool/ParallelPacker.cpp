/*
 * Packs files on several threads while one consumer takes the results in order. Workers claim the
 * next index under the mutex, read and pack that file without it, and store the result in the slot
 * of the same index. Drain waits for the slots from first to last, so a file that finishes early
 * stays in its slot until its turn. m_room holds workers back when they are too far ahead, and
 * m_ready wakes Drain. Exceptions travel in the slots and are rethrown by Drain.
 */
#include "ParallelPacker.hpp"

#include "EntryPacker.hpp"
#include "InputFile.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace
{
// Files read ahead of the writer: at most this many per thread, and no more
// bytes than this unless it is the one the writer waits for.
constexpr std::size_t AheadPerThread = 4;
constexpr std::uint64_t AheadBytes = 256u << 20;

class Pipeline
{
public:
    Pipeline(const std::vector<PackFile>& files, const std::vector<PackMethod>& methods, unsigned threads, bool frames)
        : m_files(files), m_methods(methods), m_slots(files.size()), m_ahead(AheadPerThread * threads)
    {
        try
        {
            for (unsigned i = 0; i < threads; ++i)
                m_threads.emplace_back([this, frames] { Work(frames); });
        }
        catch (...)
        {
            // The destructor does not run when the constructor throws, and destroying a joinable
            // std::thread ends the program, so the threads already started are joined here.
            Stop();
            throw;
        }
    }

    // Also reached when Drain throws; the workers are joined before the members they use are
    // destroyed.
    ~Pipeline() { Stop(); }

    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    void Drain(const std::function<void(PackedEntry& entry)>& write)
    {
        for (std::size_t i = 0; i < m_slots.size(); ++i)
        {
            // Local to the iteration, so the packed bytes are freed once they are written instead
            // of staying in m_slots.
            Slot slot;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_ready.wait(lock, [&] { return m_slots[i].done; });
                slot = std::move(m_slots[i]);
            }
            if (slot.error)
                std::rethrow_exception(slot.error);
            // Called without the lock, so that workers carry on during a slow write.
            write(*slot.entry);
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                // Counted only after the write: until then the entry still takes up memory. The
                // size subtracted is the scanned one that Work added, so the sum balances even if
                // the file has changed since.
                ++m_written;
                m_aheadBytes -= m_files[i].size;
            }
            m_room.notify_all();
        }
    }

private:
    struct Slot
    {
        std::optional<PackedEntry> entry;
        std::exception_ptr error;
        bool done = false;
    };

    void Stop()
    {
        {
            // Set under the mutex; otherwise a worker could test Room, miss the notification and
            // then sleep for good, and join would hang. A worker in the middle of a file finishes
            // it first.
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_room.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
        m_threads.clear();
    }

    // Call with m_mutex held. The end test comes before m_files[m_next] is read. m_next ==
    // m_written lets through the file the writer waits for, whatever its size: a 300 MiB file is
    // over the 256 MiB budget even with nothing ahead, and without this test Drain would wait for
    // it forever.
    bool Room() const
    {
        return m_stopping || m_next >= m_files.size() || m_next == m_written ||
               (m_next < m_written + m_ahead && m_aheadBytes + m_files[m_next].size <= AheadBytes);
    }

    void Work(bool frames)
    {
        // One packer per thread, reused from file to file. An exception leaving a thread function
        // would end the program, so a failed setup is kept and reported through the slot of a file
        // this thread takes.
        std::optional<EntryPacker> packer;
        std::exception_ptr setupError;
        try
        {
            packer.emplace(frames);
        }
        catch (...)
        {
            setupError = std::current_exception();
        }
        for (;;)
        {
            std::size_t index = 0;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_room.wait(lock, [this] { return Room(); });
                if (m_stopping || m_next >= m_files.size())
                    return;
                // Claimed under the same lock as the Room test, so two threads cannot take one
                // file or spend the same room twice.
                index = m_next++;
                m_aheadBytes += m_files[index].size;
            }
            Slot slot;
            try
            {
                if (setupError)
                    std::rethrow_exception(setupError);
                slot.entry = Read(*packer, m_files[index], m_methods[index]);
            }
            catch (...)
            {
                slot.error = std::current_exception();
            }
            slot.done = true;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                // m_slots keeps its size after construction, and an index is claimed by one
                // thread.
                m_slots[index] = std::move(slot);
            }
            m_ready.notify_all();
        }
    }

    static PackedEntry Read(EntryPacker& packer, const PackFile& file, PackMethod method)
    {
        std::string bytes;
        std::string error;
        if (!ReadFileBytes(file.path, bytes, error))
            throw std::runtime_error(file.shown + ": cannot be read: " + error);
        return packer.Pack(file.name, std::move(bytes), method);
    }

    // References: the caller's vectors must outlive the Pipeline, and `methods` needs an element
    // for each file.
    const std::vector<PackFile>& m_files;
    const std::vector<PackMethod>& m_methods;
    std::vector<Slot> m_slots;
    const std::size_t m_ahead;

    std::mutex m_mutex;
    std::condition_variable m_ready; // a slot is done
    std::condition_variable m_room;  // the writer took one, or it is time to stop
    std::size_t m_next = 0;          // the next file a thread takes
    std::size_t m_written = 0;       // files handed to the writer
    std::uint64_t m_aheadBytes = 0;  // the sizes of files taken and not yet written
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
} // namespace

void PackInOrder(const std::vector<PackFile>& files, const std::vector<PackMethod>& methods, unsigned threads,
                 bool frames, const std::function<void(PackedEntry& entry)>& write)
{
    // At least one thread, as with none no slot would ever be done and Drain would not return.
    Pipeline pipeline(files, methods, std::max(1u, threads), frames);
    pipeline.Drain(write);
}
