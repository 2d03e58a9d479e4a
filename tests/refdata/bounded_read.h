#pragma once
// What the reference-file tests need to show that a reader stays bounded whatever
// the file: sparse files of any size (no disk used), a FIFO and /dev/zero in the
// reference file's place, a count of the read calls the reader makes, and a
// ceiling on the address space while it runs, so that a reader that tried to hold
// the whole file fails with std::bad_alloc instead of taking the machine's memory.
// Windows has neither FIFO nor /dev/zero nor a limit on one process's address
// space: there the sparse files and the read counts show the bound.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "common/file_io.h"
#include "sparse_file.h"

#if defined(__SANITIZE_ADDRESS__)
#define TORVANE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TORVANE_TEST_ASAN 1
#endif
#endif

namespace bounded {

inline constexpr std::uint64_t kGiB = 1ull << 30;
inline constexpr std::uint64_t kMiB = 1ull << 20;

// A file that begins with head and is then extended with a hole to size bytes
// (reads as zeros, takes no disk).
inline std::filesystem::path SparseFile(const std::filesystem::path& file, std::string_view head,
                                        std::uint64_t size) {
    std::ofstream(file, std::ios::binary).write(head.data(), std::streamsize(head.size()));
    ResizeSparse(file, size);
    return file;
}

#ifndef _WIN32
inline std::filesystem::path Fifo(const std::filesystem::path& file) {
    EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
    return file;
}
#endif

// Counts the read calls made through the file layer while it lives.
class ReadCounter {
public:
    ReadCounter() {
        torvane::SetFileCallHook([this](torvane::FileCall call, bool) {
            reads_ += call == torvane::FileCall::Read;
            opens_ += call == torvane::FileCall::Open;
            return 0;
        });
    }
    ~ReadCounter() { torvane::SetFileCallHook({}); }
    ReadCounter(const ReadCounter&) = delete;
    ReadCounter& operator=(const ReadCounter&) = delete;

    int Reads() const { return reads_; }
    int Opens() const { return opens_; }

private:
    int reads_ = 0;
    int opens_ = 0;
};

// The most bytes a read of the file layer asks for at once.
inline constexpr std::uint64_t kReadChunk = 64 * 1024;

// While it lives, the process's address space may grow by at most headroom bytes.
// Not set under AddressSanitizer, which reserves address space of its own, nor on
// Windows, which has no such limit.
class AddressCeiling {
public:
    explicit AddressCeiling(std::uint64_t headroom) {
#if !defined(TORVANE_TEST_ASAN) && !defined(_WIN32)
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        if (!(statm >> pages) || ::getrlimit(RLIMIT_AS, &old_) != 0)
            return;
        rlimit limit = old_;
        limit.rlim_cur = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + headroom;
        if (old_.rlim_max != RLIM_INFINITY && limit.rlim_cur > old_.rlim_max)
            return;
        set_ = ::setrlimit(RLIMIT_AS, &limit) == 0;
#else
        (void)headroom;
#endif
    }
    ~AddressCeiling() {
#ifndef _WIN32
        if (set_)
            ::setrlimit(RLIMIT_AS, &old_);
#endif
    }
    AddressCeiling(const AddressCeiling&) = delete;
    AddressCeiling& operator=(const AddressCeiling&) = delete;

private:
#ifndef _WIN32
    rlimit old_{};
    bool set_ = false;
#endif
};

}  // namespace bounded
