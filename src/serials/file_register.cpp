/*
 * Ties index entries back to the files they came from. Registering a file copies its name into a
 * character chunk, notes its folder and returns an id; StartRun records the entry from which that
 * id holds. A lookup goes the other way, from entry to id by FileOf and from id to path by PathOf.
 * Only registration and SharedPathOf take the lock.
 */
#include "serials/file_register.h"

#include <algorithm>
#include <cstring>

namespace torvane {

namespace {
constexpr std::size_t kNameChunk = std::size_t{64} << 10;  // characters
}

const NativeChar* FileRegister::StoreName(NativeView name) {
    // A chunk too short for the name is passed over, its tail unused until Clear.
    while (nameChunk_ < nameChunks_.size() &&
           nameUsed_ + name.size() > nameChunkSizes_[nameChunk_]) {
        ++nameChunk_;
        nameUsed_ = 0;
    }
    if (nameChunk_ == nameChunks_.size()) {
        // A name over 65536 characters gets a chunk of its own length, so none is split.
        const std::size_t size = std::max(kNameChunk, name.size());
        nameChunks_.push_back(static_cast<NativeChar*>(arena_.Allocate(size * sizeof(NativeChar))));
        nameChunkSizes_.push_back(size);
        nameUsed_ = 0;
    }
    NativeChar* at = nameChunks_[nameChunk_] + nameUsed_;
    std::copy(name.begin(), name.end(), at);
    nameUsed_ += name.size();
    return at;
}

std::uint32_t FileRegister::Register(NativeView path) {
    std::size_t cut = path.size();
    while (cut > 0 && !IsPathSeparator(path[cut - 1])) --cut;
    return Register(path.substr(0, cut), path.substr(cut));
}

std::uint32_t FileRegister::Register(NativeView folder, NativeView name) {
    const std::lock_guard<std::mutex> lock(growth_);
    // Only the last folder is compared: one met again after another is stored twice.
    if (folders_.empty() || NativeView(folders_.back()) != folder)
        folders_.emplace_back(folder);
    files_.PushBack(arena_, {StoreName(name), static_cast<std::uint32_t>(name.size()),
                             static_cast<std::uint32_t>(folders_.size() - 1)});
    return static_cast<std::uint32_t>(files_.Size());
}

void FileRegister::StartRun(std::size_t list, std::uint32_t first, std::uint32_t file) {
    runs_[list].PushBack(arena_, {first, file});
}

std::uint32_t FileRegister::FileOf(std::size_t list, std::size_t entry) const {
    // The last run that starts at or before the entry.
    const auto& runs = runs_[list];
    std::size_t low = 0;
    std::size_t high = runs.Size();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        // With runs starting at 0, 5 and 9, entry 7 ends with low at 2, so runs[1] answers.
        if (runs[mid].first <= entry) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low == 0 ? 0 : runs[low - 1].file;
}

NativeString FileRegister::PathOf(std::uint32_t id) const {
    if (id == 0 || id > files_.Size())
        return {};
    const File& file = files_[id - 1];
    return folders_[file.folder] + NativeString(file.name, file.length);
}

NativeString FileRegister::SharedPathOf(std::uint32_t id) const {
    const std::lock_guard<std::mutex> lock(growth_);
    return PathOf(id);
}

// Name chunks stay and are overwritten, so earlier ids and name pointers end here.
void FileRegister::Clear() {
    for (auto& runs : runs_) runs.Clear();
    files_.Clear();
    folders_.clear();
    nameChunk_ = 0;
    nameUsed_ = 0;
}

}  // namespace torvane
