#include "serials/reserved_memory.h"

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

ReservedMemory::ReservedMemory(std::size_t bytes) {
    // One huge page more than asked, so the block can start on a huge-page boundary.
    mappingLength_ = bytes + kHugePage;
    mapping_ = ::mmap(nullptr, mappingLength_, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapping_);
    data_ = reinterpret_cast<char*>((start + kHugePage - 1) & ~(kHugePage - 1));
#ifdef MADV_HUGEPAGE
    // Only a hint: without huge pages the block works the same, page by page.
    if (bytes >= kHugePage)
        ::madvise(data_, bytes, MADV_HUGEPAGE);
#endif
}

ReservedMemory::~ReservedMemory() {
    if (mapping_)
        ::munmap(mapping_, mappingLength_);
}

#else

// Elsewhere a default-initialised array: the system maps pages as they are touched.
ReservedMemory::ReservedMemory(std::size_t bytes)
    : mapping_(new char[bytes == 0 ? 1 : bytes]),
      mappingLength_(bytes),
      data_(static_cast<char*>(mapping_)) {}

ReservedMemory::~ReservedMemory() {
    delete[] static_cast<char*>(mapping_);
}

#endif

}  // namespace torvane
