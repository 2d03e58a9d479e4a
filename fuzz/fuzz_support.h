#pragma once
// Shared by the fuzz targets: a scratch folder for this process (under $TMPDIR,
// removed at exit), whole-file writes, and the check that turns a broken property
// into a crash libFuzzer records.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzz {

// Aborts with the message when the property does not hold.
#define FUZZ_CHECK(cond, what)                                                               \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "property broken: %s (%s:%d)\n", what, __FILE__, __LINE__); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

inline std::filesystem::path& ScratchRoot() {
    static std::filesystem::path root;
    return root;
}

inline void RemoveScratch() {
    std::error_code ec;
    if (!ScratchRoot().empty())
        std::filesystem::remove_all(ScratchRoot(), ec);
}

// The process's own scratch folder, made on first use.
inline const std::filesystem::path& Scratch() {
    if (ScratchRoot().empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/torvane-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        ScratchRoot() = pattern;
        std::atexit(RemoveScratch);
    }
    return ScratchRoot();
}

// Replaces the file's content; aborts when the harness itself cannot write.
inline void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) {
        std::perror(file.c_str());
        std::abort();
    }
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::perror(file.c_str());
        std::abort();
    }
    std::fclose(f);
}

// The same where the input may name a path that cannot be written.
inline bool TryWriteBytes(const std::filesystem::path& file, std::string_view bytes) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f)
        return false;
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

// An empty folder for one run of a target.
inline std::filesystem::path FreshFolder(std::string_view name) {
    const std::filesystem::path folder = Scratch() / name;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace fuzz
