#pragma once
// Large blocks of address space reserved whole and made usable a part at a
// time, backed by memory only where they are written, so a table that may grow
// to billions of entries costs what it holds and never moves. On Linux the
// blocks are offered huge pages: a fresh page costs one fault per 2 MB instead
// of one per 4 kB, which is most of the time of filling a table from scratch. A
// block that usually stays small can keep its first 2 MB in small pages, so
// that it costs a few pages rather than a whole huge one.

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace torvane {

class ReservedMemory {
public:
    enum class Pages { Huge, SmallFirst };

    // bytes reserved and usable at once. Throws std::bad_alloc when they cannot
    // be had.
    explicit ReservedMemory(std::size_t bytes, Pages pages = Pages::Huge);
    // Up to `reserve` bytes of address space (less where the system will not
    // give that much, halving down to `usable`), of which the first `usable` are
    // usable at once and Grow makes more usable. Throws std::bad_alloc when not
    // even `usable` can be had.
    ReservedMemory(std::size_t reserve, std::size_t usable, Pages pages);
    ~ReservedMemory();
    ReservedMemory(const ReservedMemory&) = delete;
    ReservedMemory& operator=(const ReservedMemory&) = delete;

    char* Data() const { return data_; }
    std::size_t Reserved() const { return reserved_; }
    // Bytes from Data() on that may be read and written.
    std::size_t Usable() const { return usable_.load(std::memory_order_acquire); }

    // Makes at least the first `bytes` usable (within Reserved()); what was
    // written stays where it is. False when the system has not the memory to
    // commit (it then stays as it was). Only one thread may grow a block.
    bool Grow(std::size_t bytes);

    // Makes the pages of [offset, offset + bytes) present and writable as a first
    // write would, without writing anything (bytes past the usable part are left
    // out). Another thread may write the block meanwhile: the pages' contents are
    // not touched. False where the system has no such call; the first write then
    // does it as before.
    bool Populate(std::size_t offset, std::size_t bytes);

    // Gives back the whole pages from `used` on, up to `populated`, that Populate
    // made ready and nothing wrote: they read as zeros again and cost no memory
    // until written. Only this thread may use that part of the block meanwhile.
    void Trim(std::size_t used, std::size_t populated);

private:
    void Map(std::size_t reserve, std::size_t usable, Pages pages);

    void* mapping_ = nullptr;
    std::size_t mappingLength_ = 0;
    std::size_t reserved_ = 0;  // bytes from data_ on that are mapped
    std::atomic<std::size_t> usable_{0};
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
