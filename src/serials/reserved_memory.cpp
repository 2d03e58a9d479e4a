#include "serials/reserved_memory.h"

#include <algorithm>
#include <cstdint>
#include <new>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // else windows.h makes min and max macros, breaking std::min
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace torvane {

namespace {

// Blocks are reserved and made usable in whole huge pages, so a huge page is
// never split between the usable part and the rest.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t RoundUp(std::size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

#ifdef _WIN32

// Address space only: nothing is committed, so it costs nothing but addresses.
void* ReserveSpace(std::size_t bytes, std::size_t& length) {
    length = bytes;
    return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
}

void ReleaseSpace(void* mapping, std::size_t) {
    ::VirtualFree(mapping, 0, MEM_RELEASE);
}

// The system charges committed memory against what it has (memory and page
// file): a commit it cannot back fails here, never at the first write.
bool Commit(char* at, std::size_t bytes) {
    return ::VirtualAlloc(at, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

#else

// Address space only, one huge page more so the block can start on a huge-page
// boundary; inaccessible until committed, so it counts against no memory.
void* ReserveSpace(std::size_t bytes, std::size_t& length) {
    length = bytes + kHugePage;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_NORESERVE
    // Where the system overcommits, memory is charged only as pages are
    // written; where it does not, it ignores the flag and the commit is charged.
    flags |= MAP_NORESERVE;
#endif
    void* p = ::mmap(nullptr, length, PROT_NONE, flags, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void ReleaseSpace(void* mapping, std::size_t length) {
    ::munmap(mapping, length);
}

bool Commit(char* at, std::size_t bytes) {
    return ::mprotect(at, bytes, PROT_READ | PROT_WRITE) == 0;
}

#endif

}  // namespace

ReservedMemory::ReservedMemory(std::size_t bytes, Pages pages) {
    Map(bytes, bytes, pages);
}

ReservedMemory::ReservedMemory(std::size_t reserve, std::size_t usable, Pages pages) {
    Map(reserve, usable, pages);
}

void ReservedMemory::Map(std::size_t reserve, std::size_t usable, Pages pages) {
    const std::size_t least = RoundUp(std::max<std::size_t>(usable, 1));
    for (std::size_t want = std::max(RoundUp(reserve), least);; want = std::max(want / 2, least)) {
        want = RoundUp(want);
        mapping_ = ReserveSpace(want, mappingLength_);
        if (mapping_) {
            reserved_ = want;
            break;
        }
        if (want == least)
            throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapping_);
    data_ = reinterpret_cast<char*>((start + kHugePage - 1) & ~(kHugePage - 1));
#ifdef _WIN32
    // Windows reserves on 64 kB boundaries: the block starts where it was given.
    data_ = static_cast<char*>(mapping_);
#endif
#if defined(MADV_HUGEPAGE)
    // Only a hint: without huge pages the block works the same, page by page.
    const std::size_t small = pages == Pages::SmallFirst ? kHugePage : 0;
    if (reserved_ > small)
        ::madvise(data_ + small, reserved_ - small, MADV_HUGEPAGE);
#else
    (void)pages;
#endif
    if (!Grow(usable)) {
        ReleaseSpace(mapping_, mappingLength_);
        mapping_ = nullptr;
        throw std::bad_alloc();
    }
}

ReservedMemory::~ReservedMemory() {
    if (mapping_)
        ReleaseSpace(mapping_, mappingLength_);
}

bool ReservedMemory::Grow(std::size_t bytes) {
    const std::size_t from = usable_.load(std::memory_order_relaxed);
    if (bytes <= from)
        return true;
    if (bytes > reserved_)
        return false;
    const std::size_t to = std::min(RoundUp(bytes), reserved_);
    if (!Commit(data_ + from, to - from))
        return false;
    usable_.store(to, std::memory_order_release);
    return true;
}

bool ReservedMemory::Populate(std::size_t offset, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const std::size_t usable = Usable();
    if (offset >= usable || bytes == 0)
        return true;
    bytes = std::min(bytes, usable - offset);
    // Whole small pages: data_ is page-aligned.
    constexpr std::size_t kPage = 4096;
    const std::size_t from = offset / kPage * kPage;
    const std::size_t to = std::min((offset + bytes + kPage - 1) / kPage * kPage, usable);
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
#ifdef MADV_DONTNEED
    // Whole huge pages past the one that holds the last byte used, so a huge
    // page in use is never split.
    const std::size_t from = RoundUp(used);
    const std::size_t to = std::min(RoundUp(populated), Usable());
    if (to > from)
        ::madvise(data_ + from, to - from, MADV_DONTNEED);
#else
    (void)used;
    (void)populated;
#endif
}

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
