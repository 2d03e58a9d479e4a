#pragma once
// A large block reserved whole and backed by memory only where it is written, so
// a table sized for the worst case costs what it holds. On Linux the block is
// offered huge pages: a fresh page costs one fault per 2 MB instead of one per
// 4 kB, which is most of the time of filling a table from scratch.

#include <cstddef>

namespace torvane {

class ReservedMemory {
public:
    // Throws std::bad_alloc when the address space cannot be had.
    explicit ReservedMemory(std::size_t bytes);
    ~ReservedMemory();
    ReservedMemory(const ReservedMemory&) = delete;
    ReservedMemory& operator=(const ReservedMemory&) = delete;

    char* Data() const { return data_; }

private:
    void* mapping_ = nullptr;
    std::size_t mappingLength_ = 0;
    char* data_ = nullptr;
};

}  // namespace torvane
