#pragma once
// Large blocks reserved whole and backed by memory only where they are written,
// so a table sized for the worst case costs what it holds. On Linux the blocks
// are offered huge pages: a fresh page costs one fault per 2 MB instead of one
// per 4 kB, which is most of the time of filling a table from scratch. A block
// that usually stays small can keep its first 2 MB in small pages, so that it
// costs a few pages rather than a whole huge one.

#include <cstddef>
#include <memory>
#include <vector>

namespace torvane {

class ReservedMemory {
public:
    enum class Pages { Huge, SmallFirst };

    // Throws std::bad_alloc when the address space cannot be had.
    explicit ReservedMemory(std::size_t bytes, Pages pages = Pages::Huge);
    ~ReservedMemory();
    ReservedMemory(const ReservedMemory&) = delete;
    ReservedMemory& operator=(const ReservedMemory&) = delete;

    char* Data() const { return data_; }

    // Makes the pages of [offset, offset + bytes) present and writable as a first
    // write would, without writing anything (bytes past the block are left out).
    // Another thread may write the block meanwhile: the pages' contents are not
    // touched. False where the system has no such call; the first write then
    // does it as before.
    bool Populate(std::size_t offset, std::size_t bytes);

    // Gives back the whole pages from `used` on, up to `populated`, that Populate
    // made ready and nothing wrote: they read as zeros again and cost no memory
    // until written. Only this thread may use that part of the block meanwhile.
    void Trim(std::size_t used, std::size_t populated);

private:
    void* mapping_ = nullptr;
    std::size_t usable_ = 0;  // bytes from data_ on that are mapped
    std::size_t mappingLength_ = 0;
    char* data_ = nullptr;
};

// Hands out pieces of one reserved block, one after the other, and heap memory
// once the block is used up. Nothing is given back before the arena goes.
class ChunkArena {
public:
    explicit ChunkArena(std::size_t reserve);
    // bytes of memory aligned for any type.
    void* Allocate(std::size_t bytes);

private:
    std::size_t reserve_;
    std::unique_ptr<ReservedMemory> block_;  // made on first use
    std::size_t used_ = 0;
    std::vector<std::unique_ptr<std::max_align_t[]>> spilled_;
};

}  // namespace torvane
