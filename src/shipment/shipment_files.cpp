/*
 * Turns entries into file bytes and back. Reads all pass through ReadEntriesBounded, whose status
 * tells a missing file from one that failed; ReadEntries reduces that to a value or nothing, and
 * LoadEntries drops the difference, so its empty list is no proof of an empty file. Writes of
 * entries all take their bytes from EntriesToFileBytes.
 */
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"

#include <cerrno>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <system_error>

#include "common/codepage.h"
#include "common/file_io.h"
#include "common/line_format.h"

namespace torvane {
namespace fs = std::filesystem;

Entries LoadEntries(const fs::path& file) {
    return ReadEntries(file).value_or(Entries{});
}

EntriesRead ReadEntriesBounded(const fs::path& file, std::size_t maxRows) {
    EntriesRead out;
    const std::optional<std::uint64_t> size = RegularFileSize(file);
    if (!size) {
        // Depends on errno as RegularFileSize left it, so no other call may come between. A
        // missing file leaves the status at Read, with no entries.
        if (errno != ENOENT && errno != ENOTDIR)
            out.status = ReadStatus::Unreadable;
        return out;
    }
    // A row takes at most 100 bytes of the file: 99 bytes and the CR dropped
    // before its LF. A larger file has more rows than the bound.
    if (*size / (kPieceLength + 1) > maxRows ||
        (*size / (kPieceLength + 1) == maxRows && *size % (kPieceLength + 1) != 0)) {
        // With the default bound, 100,000,000 bytes still pass and one more is refused; dividing
        // the size avoids the overflow that multiplying maxRows could cause.
        out.status = ReadStatus::TooLarge;
        return out;
    }
    bool tooLarge = false;
    try {
        const PieceRead read = ReadFilePieces(file, kPieceLength, [&](std::string_view piece) {
            // Tested before adding, so a file of exactly maxRows rows is accepted and only a
            // further piece stops the read.
            if (out.entries.size() == maxRows) {
                tooLarge = true;
                return false;
            }
            if (!piece.empty() && piece.back() == '\n')
                piece.remove_suffix(1);
            out.entries.push_back(Cp1252ToUtf8(piece));
            return true;
        });
        // The flag goes first: a read stopped by the callback is TooLarge, whatever read holds.
        if (tooLarge)
            out.status = ReadStatus::TooLarge;
        else if (read != PieceRead::Done)
            out.status = ReadStatus::Unreadable;
    } catch (const std::bad_alloc&) {
        out.status = ReadStatus::OutOfMemory;
    }
    // Drops the rows read before the failure; the swap also gives back their memory, which clear()
    // would keep.
    if (out.status != ReadStatus::Read)
        Entries().swap(out.entries);
    return out;
}

std::optional<Entries> ReadEntries(const fs::path& file) {
    EntriesRead read = ReadEntriesBounded(file);
    if (read.status != ReadStatus::Read)
        return std::nullopt;
    return std::move(read.entries);
}

std::string EntriesToFileBytes(const Entries& entries) {
    std::string bytes;
    // The last entry gets a line end too, so entries appended later start on their own line; an
    // empty list gives no bytes.
    for (const auto& e : entries) {
        bytes += Utf8ToCp1252(e);
        bytes += kLineEnd;
    }
    return bytes;
}

std::string FormatCounter(std::size_t count, std::int32_t total) {
    return std::to_string(count) + "/" + std::to_string(total);
}

bool SaveShipmentFile(const fs::path& base, const Entries& entries) {
    return WriteFileAtomic(WithExtension(base, kOpenExtension), EntriesToFileBytes(entries),
                           WithExtension(base, kBackupExtension));
}

bool AppendEntries(const fs::path& file, const Entries& entries) {
    return AppendFileBytes(file, EntriesToFileBytes(entries));
}

// Takes the full file name, not a base, and passes no backup path: a caller that must not lose an
// existing file checks for it first.
bool CreateShipmentFile(const fs::path& file, const Entries& entries) {
    return WriteFileAtomic(file, EntriesToFileBytes(entries));
}

bool ArchiveShipment(const fs::path& base) {
    return RenameNoReplace(WithExtension(base, kOpenExtension),
                           WithExtension(base, kArchivedExtension));
}

}  // namespace torvane
