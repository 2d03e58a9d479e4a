#pragma once
// The serial registry: an in-memory index of every serial recorded in the
// shipment files, built at start and grown by every serial accepted, and the
// search of the shipment files that confirms an index hit and names the file.
//
// Shipment files lie exactly three folder levels below the work folder
// (destination / method / year-month) and match "*.sp?"; folders whose name
// begins with "." are not entered. Files are read as a text-mode stream would
// (a CR just before LF dropped) and lines in pieces of at most 99 bytes, each
// piece standing as a line of its own.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace torvane {

inline constexpr std::size_t kSerialLength = 10;

class SerialIndex {
public:
    static constexpr std::size_t kCapacity = 10'000'000;

    // The table is reserved whole but costs memory only as entries are added.
    explicit SerialIndex(std::size_t capacity = kCapacity);
    ~SerialIndex();
    SerialIndex(const SerialIndex&) = delete;
    SerialIndex& operator=(const SerialIndex&) = delete;

    std::size_t Count() const { return count_; }
    std::size_t Capacity() const { return capacity_; }
    bool Full() const { return count_ >= capacity_; }
    void Clear();

    // Appends the first ten bytes of a line (fewer when the line is shorter; such
    // an entry never matches). fileId tells which file the line came from (0:
    // none). False when the index is full.
    bool Add(std::string_view line, std::uint32_t fileId = 0);

    // Index of the first entry from `from` on whose ten bytes equal the serial, or
    // -1. A serial that is not ten bytes long matches nothing.
    std::ptrdiff_t Find(std::string_view serial) const { return Find(serial, 0); }
    std::ptrdiff_t Find(std::string_view serial, std::size_t from) const;

    // The ten bytes of an entry (entry < Count()).
    std::string_view Entry(std::size_t entry) const;

    // The file an entry came from, or an empty path.
    std::filesystem::path FileOf(std::size_t entry) const;

    // Registers a file path and returns its id (ids start at 1).
    std::uint32_t RegisterFile(const std::filesystem::path& file);

private:
    friend struct IndexWriter;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::size_t capacity_;
    std::size_t count_ = 0;
};

struct BuildProgress {
    std::size_t files = 0;  // shipment files read so far
    std::size_t lines = 0;  // lines read so far (indexed or not)
};

struct BuildReport {
    std::size_t files = 0;
    std::size_t lines = 0;
    std::size_t indexed = 0;  // entries added
    std::size_t dropped = 0;  // entries that found no room
};

// Reads every shipment file under the work folder into the index (which the
// caller has cleared). Every piece adds its first ten bytes; a piece holding a
// TAB also adds the ten bytes after its first TAB when the piece holds them all,
// so the second serial of a two-column line is known after a restart too. Each
// entry counts toward the capacity; entries that find no room are counted in
// `dropped` and the walk goes on (the caller reports the capacity once).
// progress, when given, is called after every file.
BuildReport BuildSerialIndex(SerialIndex& index, const std::filesystem::path& workFolder,
                             const std::function<void(const BuildProgress&)>& progress = {});

struct SerialHit {
    std::string line;  // the piece as read, Windows-1252 converted to UTF-8, LF kept
    std::filesystem::path file;
};

// First shipment file met by the walk that holds the serial (case-sensitive
// substring of one piece; a serial cut by a piece boundary is not in it), or
// nothing. Folders and files that cannot be read are passed over.
std::optional<SerialHit> FindSerialInTree(const std::filesystem::path& workFolder,
                                          std::string_view serial);
std::optional<SerialHit> FindSerialInFile(const std::filesystem::path& file,
                                          std::string_view serial);

// "Numero di serie " + line + "\ntrovato in\n" + path
std::string FoundMessage(const SerialHit& hit);

inline constexpr std::string_view kIndexFullMessage = "Superato numero massimo numeri di serie";

enum class CheckResult { Accepted, FoundInFile, IndexFull };

struct CheckOutcome {
    CheckResult result = CheckResult::Accepted;
    SerialHit hit;  // set for FoundInFile
};

// Whether a well-formed serial may be accepted. A serial in no index entry is
// appended and accepted (refused with IndexFull when there is no room); a serial
// that matches an entry is confirmed by searching the shipment files under the
// work folder as passed (the one stored now), and nothing is added. The files the
// matching entries were read from are searched first, then the whole tree.
CheckOutcome CheckSerial(SerialIndex& index, std::string_view serial,
                         const std::filesystem::path& workFolder);

}  // namespace torvane
