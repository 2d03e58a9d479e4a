#pragma once
// The entries file of a shipment (and of the warehouse): its line format and the
// sequences that read, rewrite, append to, create and archive it. Entries are
// UTF-8 in memory and Windows-1252 on disk, one per line, every line ending with
// CR LF.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>


namespace torvane {

using Entries = std::vector<std::string>;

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

}  // namespace torvane
