// The check of a scanned serial (CheckSerial) and the searches of the files
// that confirm an index hit and name the file that holds it (FindSerialInFile,
// FindSerialInTree, FindSerialInWarehouse), all through the one piece search
// (piece_search.h).
#include "serials/serial_index.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "common/codepage.h"
#include "common/file_io.h"
#include "common/texts.h"
#include "serials/index_writer.h"
#include "serials/piece_search.h"
#include "serials/shipment_walk.h"
#include "workfolder/work_folder.h"

namespace torvane {
namespace fs = std::filesystem;

namespace {

// Reads one file for the serial: hit is set when a piece holds it.
ReadResult SearchFile(const fs::path& file, std::string_view serial, ReadBuffer& buffer,
                      std::optional<SerialHit>& hit) {
    return ReadFileChunks(file, buffer, [&](const FileChunk& chunk) {
        if (auto piece = FindPieceContaining(chunk.bytes, serial))
            hit = SerialHit{Cp1252ToUtf8(*piece), file};
        return hit.has_value();
    });
}

// Walks the tree for the serial: hit is set at the first piece that holds it.
WalkReport SearchTree(const WorkFolder& workFolder, std::string_view serial, ReadBuffer& buffer,
                      std::optional<SerialHit>& hit) {
    return WalkShipmentFiles(workFolder.Root(), buffer, [&](const ShipmentChunk& c) {
        if (auto piece = FindPieceContaining(c.chunk.bytes, serial))
            hit = SerialHit{Cp1252ToUtf8(*piece), fs::path(NativeString(c.folder) += c.name)};
        return hit.has_value();
    });
}

std::optional<SerialHit> FindInFile(const fs::path& file, std::string_view serial,
                                    ReadBuffer& buffer) {
    std::optional<SerialHit> hit;
    SearchFile(file, serial, buffer, hit);
    return hit;
}

}  // namespace

std::optional<SerialHit> FindSerialInFile(const fs::path& file, std::string_view serial,
                                          std::size_t bufferSize) {
    ReadBuffer buffer(bufferSize);
    return FindInFile(file, serial, buffer);
}

std::optional<SerialHit> FindSerialInTree(const WorkFolder& workFolder, std::string_view serial,
                                          std::size_t bufferSize) {
    ReadBuffer buffer(bufferSize);
    std::optional<SerialHit> hit;
    SearchTree(workFolder, serial, buffer, hit);
    return hit;
}

std::optional<SerialHit> FindSerialInWarehouse(const WorkFolder& workFolder,
                                               std::string_view serial) {
    ReadBuffer buffer;
    return FindInFile(workFolder.Warehouse(), serial, buffer);
}

std::string FoundMessage(const SerialHit& hit) {
    return text::SerialFoundIn(hit.line, PathToUtf8(hit.file));
}

namespace {

// The confirming search of one serial: every file it reads, and the first file
// it could not read, so that a serial no file was seen to hold is accepted only
// when every file it may be in was read to its end.
class Confirmation {
public:
    Confirmation(const WorkFolder& workFolder, std::string_view serial)
        : workFolder_(workFolder), serial_(serial) {}

    std::optional<SerialHit> hit;
    std::optional<fs::path> unread;

    // Reads one file; true when it holds the serial. A file that fails part-way
    // or cannot be opened (an I/O error, no access, on Windows another program
    // holding it without sharing) is read once more before it counts as unread.
    bool InFile(const fs::path& file) {
        ReadResult read = ReadResult::Failed;
        for (int attempt = 0; attempt < 2 && read == ReadResult::Failed; ++attempt) {
            read = SearchFile(file, serial_, buffer_, hit);
        }
        if (read == ReadResult::Failed)
            NoteUnread(file);
        return hit.has_value();
    }

    // The file an entry was read from, searched before the whole tree. A
    // shipment archived since the build is found under its ".spx" name.
    bool InRemembered(const fs::path& file) {
        if (!IsShipmentPathIn(file, workFolder_.Root()))
            return false;
        if (InFile(file))
            return true;
        if (file.extension() != PathFromUtf8(kOpenExtension))
            return false;
        fs::path archived = file;
        archived.replace_extension(PathFromUtf8(kArchivedExtension));
        return InFile(archived);
    }

    bool InTree() {
        const WalkReport walk = SearchTree(workFolder_, serial_, buffer_, hit);
        if (hit)
            return true;
        if (walk.workFolderMissing) {
            // A share not mounted, a folder renamed: the serial's files were not seen.
            NoteUnread(workFolder_.Root());
        } else if (walk.unreadable == 1) {
            // One file or folder the walk could not read: tried once more alone.
            // A file that reads now is searched; anything else stays unread.
            const fs::path what(walk.firstUnreadable);
            std::error_code ec;
            const fs::file_status status = fs::symlink_status(what, ec);
            if (ec && ec == std::errc::no_such_file_or_directory)
                return false;  // gone since: nothing of it to read
            if (!ec && fs::is_regular_file(status))
                return InFile(what);
            NoteUnread(what);
        } else if (walk.unreadable > 1) {
            NoteUnread(fs::path(walk.firstUnreadable));
        }
        return false;
    }

private:
    void NoteUnread(const fs::path& file) {
        if (!unread)
            unread = file;
    }

    const WorkFolder& workFolder_;
    std::string_view serial_;
    ReadBuffer buffer_;
};

}  // namespace

CheckOutcome CheckSerial(SerialIndex& index, std::string_view serial, const WorkFolder& workFolder,
                         IndexTable table, SearchGate* gate) {
    CheckOutcome out;
    const std::ptrdiff_t first = index.Find(IndexTable::FirstColumn, serial);
    const std::ptrdiff_t second = index.Find(IndexTable::SecondColumn, serial);
    const bool inWarehouse = index.Find(IndexTable::Warehouse, serial) >= 0;
    const bool known = first >= 0 || second >= 0 || inWarehouse;
    // A serial in no table is new, unless some serial found no room or the
    // build could not read everything: then it is searched for as a known one
    // is, and added only when every file was read and none holds it.
    if (!known && !index.Partial()) {
        if (!index.Add(serial, table))
            out.result = CheckResult::IndexFull;
        return out;
    }
    if (gate && !gate->Enter()) {
        out.result = CheckResult::Busy;
        return out;
    }
    struct Exit {
        SearchGate* gate;
        ~Exit() {
            if (gate)
                gate->Exit();
        }
    } exit{gate};
    Confirmation search(workFolder, serial);
    auto found = [&]() {
        if (search.hit) {
            out.result = CheckResult::FoundInFile;
            out.hit = std::move(*search.hit);
            return true;
        }
        return false;
    };
    std::vector<std::uint32_t> tried;
    const std::pair<IndexTable, std::ptrdiff_t> columns[] = {{IndexTable::FirstColumn, first},
                                                             {IndexTable::SecondColumn, second}};
    for (const auto& [column, start] : columns) {
        for (std::ptrdiff_t entry = start; entry >= 0;
             entry = index.Find(column, serial, static_cast<std::size_t>(entry) + 1)) {
            const auto at = static_cast<std::size_t>(entry);
            const std::uint32_t id = IndexWriter::FileIdOf(index, column, at);
            if (id == 0 || std::find(tried.begin(), tried.end(), id) != tried.end())
                continue;
            tried.push_back(id);
            search.InRemembered(index.FileOf(column, at));
            if (found())
                return out;
        }
    }
    const fs::path warehouse = workFolder.Warehouse();
    if (inWarehouse) {
        search.InFile(warehouse);
        if (found())
            return out;
    }
    search.InTree();
    if (found())
        return out;
    if (!inWarehouse) {
        search.InFile(warehouse);
        if (found())
            return out;
    }
    // No file was seen to hold it, but one it may be in was not read: refused.
    if (search.unread) {
        out.result = CheckResult::Unreadable;
        out.unread = std::move(*search.unread);
        return out;
    }
    if (!known && !index.Add(serial, table))
        out.result = CheckResult::IndexFull;
    return out;
}

}  // namespace torvane
