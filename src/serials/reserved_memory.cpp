#include "serials/reserved_memory.h"

#include <algorithm>
#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace torvane {

#if defined(__linux__)

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

ReservedMemory::ReservedMemory(std::size_t bytes, Pages pages) {
    // Whole huge pages, one more so the block can start on a huge-page boundary.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    mappingLength_ = rounded + kHugePage;
    mapping_ = ::mmap(nullptr, mappingLength_, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapping_);
    data_ = reinterpret_cast<char*>((start + kHugePage - 1) & ~(kHugePage - 1));
    usable_ = rounded;
#ifdef MADV_HUGEPAGE
    // Only a hint: without huge pages the block works the same, page by page.
    const std::size_t small = pages == Pages::SmallFirst ? kHugePage : 0;
    if (rounded > small)
        ::madvise(data_ + small, rounded - small, MADV_HUGEPAGE);
#endif
}

ReservedMemory::~ReservedMemory() {
    if (mapping_)
        ::munmap(mapping_, mappingLength_);
}

bool ReservedMemory::Populate(std::size_t offset, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    if (offset >= usable_ || bytes == 0)
        return true;
    bytes = std::min(bytes, usable_ - offset);
    // Whole small pages: data_ is page-aligned.
    constexpr std::size_t kPage = 4096;
    const std::size_t from = offset / kPage * kPage;
    const std::size_t to = std::min((offset + bytes + kPage - 1) / kPage * kPage, usable_);
    // The kernel faults the pages in as a write would (and zeroes them); a page
    // already there is left as it is. Kernels before 5.14 refuse the advice.
    return ::madvise(data_ + from, to - from, MADV_POPULATE_WRITE) == 0;
#else
    (void)offset;
    (void)bytes;
    return false;
#endif
}

void ReservedMemory::Trim(std::size_t used, std::size_t populated) {
    // Whole huge pages past the one that holds the last byte used, so a huge
    // page in use is never split.
    const std::size_t from = (used + kHugePage - 1) / kHugePage * kHugePage;
    const std::size_t to =
        std::min((populated + kHugePage - 1) / kHugePage * kHugePage, usable_);
    if (to > from)
        ::madvise(data_ + from, to - from, MADV_DONTNEED);
}

#else

// Elsewhere a default-initialised array: the system maps pages as they are touched.
ReservedMemory::ReservedMemory(std::size_t bytes, Pages)
    : mapping_(new char[bytes == 0 ? 1 : bytes]),
      mappingLength_(bytes),
      data_(static_cast<char*>(mapping_)) {}

ReservedMemory::~ReservedMemory() {
    delete[] static_cast<char*>(mapping_);
}

bool ReservedMemory::Populate(std::size_t, std::size_t) {
    return false;
}

void ReservedMemory::Trim(std::size_t, std::size_t) {}

#endif

ChunkArena::ChunkArena(std::size_t reserve) : reserve_(reserve) {}

void* ChunkArena::Allocate(std::size_t bytes) {
    const std::size_t align = alignof(std::max_align_t);
    bytes = (bytes + align - 1) / align * align;
    if (used_ + bytes <= reserve_) {
        if (!block_)
            block_ = std::make_unique<ReservedMemory>(reserve_);
        void* at = block_->Data() + used_;
        used_ += bytes;
        return at;
    }
    spilled_.emplace_back(new std::max_align_t[bytes / sizeof(std::max_align_t)]);
    return spilled_.back().get();
}

}  // namespace torvane
