#pragma once
// The serial registry: an in-memory index of every serial recorded in the
// shipment files, built at start and grown by every serial accepted, and the
// search of the shipment files that confirms an index hit and names the file.
//
// Shipment files lie exactly three folder levels below the work folder
// (destination / method / year-month) and match "*.sp?"; folders whose name
// begins with "." are not entered. Lines are read in pieces of at most 99 bytes,
// each piece standing as a line of its own.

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

    // Index of the first entry whose ten bytes equal the serial, or -1.
    std::ptrdiff_t Find(std::string_view serial) const;

    // The file an entry came from, or an empty path.
    std::filesystem::path FileOf(std::size_t entry) const;

    // Registers a file path and returns its id (ids start at 1).
    std::uint32_t RegisterFile(const std::filesystem::path& file);

private:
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
// caller has cleared). A two-column line adds its first and its second serial.
// progress, when given, is called now and then during the walk.
BuildReport BuildSerialIndex(SerialIndex& index, const std::filesystem::path& workFolder,
                             const std::function<void(const BuildProgress&)>& progress = {});

struct SerialHit {
    std::string line;  // the piece as read, Windows-1252 converted to UTF-8, LF kept
    std::filesystem::path file;
};

// First shipment file in the tree that holds the serial (case-sensitive
// substring of a piece), or nothing.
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
// work folder as stored now.
CheckOutcome CheckSerial(SerialIndex& index, std::string_view serial,
                         const std::filesystem::path& workFolder);

}  // namespace torvane
