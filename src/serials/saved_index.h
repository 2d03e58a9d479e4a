#pragma once
// The serial index kept between starts, so that a start reads only the shipment
// files that changed: for every file a build read, its path below the work
// folder, what tells its content has not changed (size, times, file number),
// the entries it gave each table, in the order they were added, and how many of
// its pieces hold more than their serials.
//
// The file lives in the user's own data folder, never in the work folder. It is
// written whole beside itself and put in place in one step; a reader checks its
// version, its length, the work folder it was made for and a checksum of its
// directory before using any of it, and the checksum of each file's entries as
// they are copied out. Whatever fails, the caller reads the files instead.
// The save of a build's record into it (SaveSerialIndex, IndexSaver, declared
// in serial_index.h) is in saved_index.cpp too.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "serials/shipment_walk.h"

namespace torvane {

// What a build keeps of each file it indexed, in the order indexed, for the
// saved index: kept small, since a build keeps one for every file.
struct KeptFile {
    std::uint64_t stamp = 0;  // StampKey of its stamp; 0: not to be trusted next time
    std::uint64_t lines = 0;  // pieces read from it
    std::uint32_t firstCount = 0;  // its entries in the two shipment tables
    std::uint32_t secondCount = 0;
    std::uint32_t foreign = 0;  // its pieces with more than their serials
};

// A file's stamp as one number (never 0). Two stamps with the same key are taken
// for the same: the odds that a changed file keeps its key are 1 in 2^64.
std::uint64_t StampKey(const FileStamp& stamp);

// Writes the saved index of the files a build kept (their entries follow each
// other in the two tables, ten bytes each, from the tables' start; pathOf gives
// the path below the work folder of the i-th). Files whose stamp is 0 are left
// out. False when it could not be written; the old file, if any, is then left
// as it was.
bool WriteSavedIndex(const std::filesystem::path& file, NativeView workFolder,
                     const std::vector<KeptFile>& files,
                     const std::function<NativeString(std::size_t)>& pathOf,
                     const char* firstTable, const char* secondTable);

// One shipment file of a saved index read back: its path below the work folder
// (the walk's separators) lies in the reader's pool of paths.
struct SavedFile {
    std::uint64_t stamp = 0;  // StampKey
    std::uint64_t lines = 0;
    std::uint32_t firstCount = 0;
    std::uint32_t secondCount = 0;
    std::uint32_t foreign = 0;
    std::uint32_t pathAt = 0;
    std::uint32_t pathLength = 0;
};

// A saved index opened for a start.
class SavedIndexReader {
public:
    // The most of the file read at once (its directory, then the entries).
    static constexpr std::size_t kDefaultWindow = std::size_t{256} << 10;

    explicit SavedIndexReader(std::size_t window = kDefaultWindow)
        : windowSize_(window < 8 ? 8 : window) {}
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

    // Gives back the memory of the paths: Find finds nothing from then on.
    void ForgetPaths();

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

    std::size_t windowSize_;
    int fd_ = -1;
    std::uint64_t length_ = 0;  // of the file
    std::unique_ptr<char[]> window_;
    std::uint64_t windowAt_ = 0;  // where in the file window_ begins
    std::size_t windowBytes_ = 0;
    std::vector<SavedFile> files_;
    std::vector<Slot> slots_;
    NativeString paths_;
    std::vector<std::uint32_t> sorted_;  // the files in the order of their paths
    bool pathsForgotten_ = false;
};

}  // namespace torvane
