#pragma once
// Shipment files: the identity that names a shipment, the path it lives at under
// the work folder, and the sequences that read, rewrite, append to, create and
// archive its file. Entries are UTF-8 in memory and Windows-1252 on disk, one per
// line, every line ending with CR LF.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

struct ShipmentIdentity {
    std::string destination;
    std::string method;
    std::string timestamp;  // "%y%m%d%H%M%S"
    std::string code1;
    std::string description1;
    std::string code2;         // may be empty
    std::string description2;  // empty: the shipment carries one product
    std::int32_t total = 0;

    bool HasSecondProduct() const { return !description2.empty(); }
};

using Entries = std::vector<std::string>;

inline constexpr std::string_view kOpenExtension = ".spd";
inline constexpr std::string_view kArchivedExtension = ".spx";
inline constexpr std::string_view kBackupExtension = ".bak";

// Local time as twelve digits "%y%m%d%H%M%S"; throws std::invalid_argument when
// the time cannot be converted.
std::string FormatTimestamp(std::time_t time);

// The year-month folder of a timestamp: its first four characters (all of it
// when shorter), never cutting a UTF-8 sequence.
std::string_view YearMonth(std::string_view timestamp);

// "timestamp_code1_code2_total", code 2 written as " " when empty.
std::string ShipmentFileStem(std::string_view timestamp, std::string_view code1,
                             std::string_view code2, std::int32_t total);

// The base path (no extension): work folder / destination / method / year-month /
// stem. The three folders below the work folder are created; the work folder is
// never created.
std::filesystem::path BuildShipmentPath(std::string_view workFolder, std::string_view timestamp,
                                        std::string_view code1, std::string_view code2,
                                        std::string_view destination, std::string_view method,
                                        std::int32_t total);
std::filesystem::path BuildShipmentPath(std::string_view workFolder, const ShipmentIdentity& id);

// base + extension, where extension is one of the constants above.
std::filesystem::path WithExtension(const std::filesystem::path& base, std::string_view extension);

// The warehouse file and its backup, directly in the work folder.
std::filesystem::path WarehousePath(std::string_view workFolder);
std::filesystem::path WarehouseBackupPath(std::string_view workFolder);

// The most rows a shipment or the warehouse may hold to be opened: a window
// cannot sensibly show more, and a file of more is no list of pieces.
inline constexpr std::size_t kMaxFileRows = 1'000'000;

enum class ReadStatus {
    Read,         // every entry (none for a missing file)
    Unreadable,   // there, but not a regular file, or it could not be read
    TooLarge,     // more rows than the bound
    OutOfMemory,  // the memory for the entries could not be had
};

struct EntriesRead {
    ReadStatus status = ReadStatus::Read;
    Entries entries;  // empty unless status is Read
};

// Every line of the file as an entry, in file order, read in pieces of at most 99
// bytes as a fixed line buffer would: a longer line becomes several entries. A
// missing file gives no entries. A file of more than maxRows rows is refused
// without keeping more than maxRows entries (one larger than 100 bytes a row
// without reading it at all); so is a file whose entries do not fit in memory.
EntriesRead ReadEntriesBounded(const std::filesystem::path& file,
                               std::size_t maxRows = kMaxFileRows);

// ReadEntriesBounded with the usual bound: a file that is there but cannot be
// read, or is refused, gives nothing, so that no caller takes it for an empty
// list and writes that back over it.
std::optional<Entries> ReadEntries(const std::filesystem::path& file);

// ReadEntries, with a file that cannot be read giving no entries.
Entries LoadEntries(const std::filesystem::path& file);

// The bytes of a file holding these entries.
std::string EntriesToFileBytes(const Entries& entries);

// The counter text "%d/%d".
std::string FormatCounter(std::size_t count, std::int32_t total);

// Rewrites base.spd from the entries. The first rewrite that finds the .spd and no
// .bak leaves the old content as .bak. False when the file could not be written;
// the old .spd is then unchanged.
bool SaveShipmentFile(const std::filesystem::path& base, const Entries& entries);

// Appends the entries to a file (created when missing). False, with the file as it
// was, when any of it could not be written.
bool AppendEntries(const std::filesystem::path& file, const Entries& entries);

// Writes a new file holding the entries, replacing a file of the same name.
bool CreateShipmentFile(const std::filesystem::path& file, const Entries& entries);

// Renames base.spd to base.spx, never replacing an existing .spx.
bool ArchiveShipment(const std::filesystem::path& base);

// Whether a text may stand as a folder name (destination, method) or inside a file
// name (product codes) without leaving its place in the tree, on every desk that
// shares the work folder (Windows included). Refused: "/", "\", a control
// character, one of < > : " | ? *, a trailing space or dot, a device name Windows
// keeps (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in any case, with or without an
// extension). A name component may be empty; a folder component may not, nor
// begin with "." (the registry does not look into such folders).
bool IsValidFolderComponent(std::string_view text);
bool IsValidNameComponent(std::string_view text);

}  // namespace torvane
