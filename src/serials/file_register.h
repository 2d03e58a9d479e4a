#pragma once
// Which shipment file each index entry came from, kept small: entries arrive file
// by file, so one run per file tells them all, and each path is stored as its
// folder (once per folder) and its name. Storage grows in fixed chunks that are
// never copied, so memory follows what is kept.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include "serials/reserved_memory.h"
#include "serials/shipment_walk.h"

namespace torvane {

class FileRegister {
public:
    // Registers a path and returns its id (ids start at 1); folder ends with its
    // separator, and the path is folder + name.
    std::uint32_t Register(NativeView path);
    std::uint32_t Register(NativeView folder, NativeView name);

    // Each table of entries that come from several files has its list of runs.
    static constexpr std::size_t kRunLists = 2;

    // From entry `first` of the list's table on, entries come from file (0: from
    // no file), up to the next run. A list's runs start in increasing order of first.
    void StartRun(std::size_t list, std::uint32_t first, std::uint32_t file);
    std::uint32_t LastRunFile(std::size_t list) const {
        const auto& runs = runs_[list];
        return runs.Size() == 0 ? 0 : runs[runs.Size() - 1].file;
    }

    // The file the entry of the list's table came from (0: none).
    std::uint32_t FileOf(std::size_t list, std::size_t entry) const;
    // The path registered under id, or an empty one.
    NativeString PathOf(std::uint32_t id) const;
    // The same from another thread than the one that registers files (which may
    // go on registering meanwhile).
    NativeString SharedPathOf(std::uint32_t id) const;

    void Clear();

private:
    // Chunks come from one reserved block (huge pages, one fault for the lot),
    // then from the heap. Sized for some 100,000 files.
    ChunkArena arena_{std::size_t{16} << 20};

    // An array that grows a chunk at a time and never moves what it holds.
    template <class T>
    class Chunked {
    public:
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
        static constexpr std::size_t kPerChunk = (std::size_t{64} << 10) / sizeof(T);
        std::size_t Size() const { return size_; }
        const T& operator[](std::size_t i) const { return chunks_[i / kPerChunk][i % kPerChunk]; }
        void PushBack(ChunkArena& arena, const T& value) {
            if (size_ == chunks_.size() * kPerChunk)
                chunks_.push_back(static_cast<T*>(arena.Allocate(kPerChunk * sizeof(T))));
            ::new (static_cast<void*>(chunks_[size_ / kPerChunk] + size_ % kPerChunk)) T(value);
            ++size_;
        }
        void Clear() { size_ = 0; }  // the chunks stay for reuse

    private:
        std::vector<T*> chunks_;
        std::size_t size_ = 0;
    };

    struct Run {
        std::uint32_t first;
        std::uint32_t file;
    };
    struct File {
        const NativeChar* name;
        std::uint32_t length;
        std::uint32_t folder;
    };

    const NativeChar* StoreName(NativeView name);

    mutable std::mutex growth_;  // held while a file is registered, and by SharedPathOf
    Chunked<Run> runs_[kRunLists];
    Chunked<File> files_;
    std::vector<NativeString> folders_;  // each ends with its separator
    std::vector<NativeChar*> nameChunks_;
    std::vector<std::size_t> nameChunkSizes_;
    std::size_t nameChunk_ = 0;  // the chunk being filled
    std::size_t nameUsed_ = 0;   // characters used in it
};

}  // namespace torvane
