#pragma once
// The serial index kept between starts, so that a start reads only the shipment
// files that changed: for every file a build read, its path below the work
// folder, what tells its content has not changed (size, times, file number) and
// the entries it gave each table, in the order they were added.
//
// The file lives in the user's own data folder, never in the work folder. It is
// written whole beside itself and put in place in one step; a reader checks its
// version, its length, the work folder it was made for and a checksum of its
// directory before using any of it, and the checksum of each file's entries as
// they are copied out. Whatever fails, the caller reads the files instead.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "serials/shipment_walk.h"

namespace torvane {

// One shipment file of the saved index: its path below the work folder (the
// walk's separators) lies in its owner's pool of paths. While a build runs,
// first and second are the positions of its first entries in the two shipment
// tables; in a file read back they are unused.
struct SavedFile {
    FileStamp stamp;
    std::uint64_t lines = 0;  // pieces read from it
    std::uint32_t firstCount = 0;
    std::uint32_t secondCount = 0;
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::uint32_t pathAt = 0;
    std::uint32_t pathLength = 0;
};

// Writes the saved index of the files (in the build's order, their paths in
// paths), with their entries taken from the two tables (ten bytes each). False when it could not be written;
// the old file, if any, is then left as it was.
bool WriteSavedIndex(const std::filesystem::path& file, NativeView workFolder,
                     const std::vector<SavedFile>& files, const NativeString& paths,
                     const char* firstTable, const char* secondTable);

// A saved index opened for a start.
class SavedIndexReader {
public:
    SavedIndexReader() = default;
    ~SavedIndexReader();
    SavedIndexReader(const SavedIndexReader&) = delete;
    SavedIndexReader& operator=(const SavedIndexReader&) = delete;

    // Whether the file is a whole saved index of this version made for this work
    // folder (spelled the same way).
    bool Open(const std::filesystem::path& file, NativeView workFolder);

    // The file saved under this path below the work folder, or null. Files are
    // looked for in about the order they were saved: hint, when given, is the
    // one to try first, and is set to the one after the file found. Thread-safe
    // once open.
    const SavedFile* Find(NativeView path, std::size_t* hint = nullptr) const;

    // Reads the saved entries of a file into the two tables' places (room for
    // firstCount and secondCount entries). False when they are not what was saved
    // (the saved index is damaged). One thread at a time.
    bool ReadEntries(const SavedFile& file, char* first, char* second);

private:
    struct Slot {
        std::uint64_t offset;  // of its entries in the file
        std::uint64_t hash;    // of its entries
    };
    NativeView PathOf(std::size_t i) const {
        return NativeView(paths_).substr(files_[i].pathAt, files_[i].pathLength);
    }

    int fd_ = -1;
    std::vector<SavedFile> files_;
    std::vector<Slot> slots_;
    NativeString paths_;
    std::vector<std::uint32_t> sorted_;  // the files in the order of their paths
};

}  // namespace torvane
