#include "serials/serial_search.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "common/codepage.h"
#include "common/file_io.h"
#include "common/texts.h"
#include "serials/piece_search.h"
#include "serials/serial_index.h"
#include "serials/shipment_walk.h"
#include "workfolder/parse_shipment_path.h"
#include "workfolder/work_folder.h"

namespace fs = std::filesystem;

namespace torvane {

namespace {

std::size_t CodePoints(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool IsTimestamp(std::string_view t) {
    return t.size() == 12 &&
           std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What the rows of one file share: read from its path once.
struct FileFacts {
    SearchRow row;  // every field but the line
};

FileFacts FactsOf(const fs::path& file, bool warehouse) {
    FileFacts facts;
    SearchRow& r = facts.row;
    r.file = file;
    if (warehouse) {
        r.state = SearchState::Warehouse;
        return facts;
    }
    const std::string ext = PathToUtf8(file.extension());
    r.state = ext == kArchivedExtension ? SearchState::Archived : SearchState::Open;
    if (const std::optional<ParsedShipmentPath> p =
            ParseShipmentPath(PathToUtf8(file), PathToUtf8(file.filename()))) {
        r.timestamp = p->timestamp;
        r.destination = p->destination;
        r.method = p->method;
        r.codes = p->code1;
        if (!p->code2.empty())
            r.codes += ", " + p->code2;
        r.openable = ext == kOpenExtension || ext == kArchivedExtension;
    }
    r.date = SearchDate(r.timestamp);
    return facts;
}

// The copies of a whole serial a piece holds where the index build takes them:
// its first ten bytes and the ten after its first TAB.
std::size_t ColumnCopies(std::string_view piece, std::string_view serial) {
    std::size_t copies = piece.substr(0, serial.size()) == serial ? 1 : 0;
    const std::size_t tab = piece.find('\t');
    if (tab != piece.npos && piece.size() >= tab + 1 + serial.size() &&
        piece.substr(tab + 1, serial.size()) == serial) {
        ++copies;
    }
    return copies;
}

class Collector {
public:
    Collector(std::string_view needle, SearchOutcome& out) : needle_(needle), out_(out) {}

    // Adds the rows of one chunk of a file; returns the column copies seen.
    // fileOf makes the file's path, asked only when a piece holds the text.
    template <class FileOf>
    std::size_t Chunk(std::string_view bytes, const FileOf& fileOf, bool first, bool warehouse) {
        if (first)
            facts_.reset();
        std::size_t copies = 0;
        ForEachPieceContaining(bytes, needle_, [&](std::string_view piece) {
            if (!facts_)
                facts_ = FactsOf(fileOf(), warehouse);
            SearchRow row = facts_->row;
            row.line = Cp1252ToUtf8(piece);
            out_.rows.push_back(std::move(row));
            copies += ColumnCopies(piece, needle_);
            return false;
        });
        return copies;
    }

    // Reads a whole file (not walked): its column copies.
    std::size_t File(const fs::path& file, bool warehouse, ReadBuffer& buffer) {
        std::size_t copies = 0;
        ReadFileChunks(file, buffer, [&](const FileChunk& chunk) {
            copies += Chunk(
                chunk.bytes, [&file] { return file; }, chunk.first, warehouse);
            return false;
        });
        return copies;
    }

private:
    std::string_view needle_;
    SearchOutcome& out_;
    std::optional<FileFacts> facts_;
};

// The files a held serial's entries were read from, as the shortcut reads them,
// and the number of entries; nothing when the index cannot vouch for them.
struct Remembered {
    std::vector<fs::path> files;
    std::size_t entries = 0;
};

Remembered RememberedFiles(const SerialIndex& index, std::string_view serial,
                           const fs::path& root) {
    Remembered r;
    const fs::path openExt = PathFromUtf8(kOpenExtension);
    const fs::path archivedExt = PathFromUtf8(kArchivedExtension);
    auto add = [&r](const fs::path& file) {
        if (std::find(r.files.begin(), r.files.end(), file) == r.files.end())
            r.files.push_back(file);
    };
    for (const IndexTable table :
         {IndexTable::FirstColumn, IndexTable::SecondColumn, IndexTable::Warehouse}) {
        for (std::ptrdiff_t e = index.Find(table, serial); e >= 0;
             e = index.Find(table, serial, static_cast<std::size_t>(e) + 1)) {
            ++r.entries;
            if (table == IndexTable::Warehouse)
                continue;  // the warehouse is always read
            const fs::path file = index.FileOf(table, static_cast<std::size_t>(e));
            if (file.empty() || !IsShipmentPathIn(file, root))
                continue;  // scanned this run, or from another folder: counted, not read
            add(file);
            // Archived since the build: the same shipment under its ".spx" name.
            if (file.extension() == openExt) {
                fs::path archived = file;
                add(archived.replace_extension(archivedExt));
            }
        }
    }
    return r;
}

void Finish(SearchOutcome& out, const WorkFolder& work) {
    std::stable_sort(out.rows.begin(), out.rows.end(), [](const SearchRow& a, const SearchRow& b) {
        const bool aw = a.state == SearchState::Warehouse;
        const bool bw = b.state == SearchState::Warehouse;
        if (aw != bw)
            return bw;
        if (a.timestamp != b.timestamp)
            return a.timestamp > b.timestamp;
        return a.file < b.file;
    });
    std::vector<const fs::path*> files;
    for (const SearchRow& row : out.rows) {
        if (files.empty() || *files.back() != row.file)
            files.push_back(&row.file);
    }
    std::sort(files.begin(), files.end(), [](auto* a, auto* b) { return *a < *b; });
    out.files = static_cast<std::size_t>(
        std::unique(files.begin(), files.end(), [](auto* a, auto* b) { return *a == *b; }) -
        files.begin());

    out.kind = out.rows.empty() ? SearchKind::None : SearchKind::Found;
    if (out.workFolderMissing) {
        out.message = text::WorkFolderNotFound(work.Utf8());
        return;
    }
    const std::string count = text::SearchCount(out.rows.size(), out.files);
    if (out.stopped)
        out.message = text::SearchStopped(count);
    else
        out.message = out.rows.empty() ? text::SearchNone(out.text) : count;
    if (out.unreadable > 0)
        out.message += "\n" + text::SearchUnreadable(out.unreadable);
}

}  // namespace

std::string SearchTextOf(std::string_view typed) {
    std::string t(typed);
    for (char& c : t) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return t;
}

std::string SearchDate(std::string_view t) {
    if (!IsTimestamp(t))
        return std::string(t);
    std::string d;
    d.reserve(16);
    d.append(t.substr(4, 2)).append("/").append(t.substr(2, 2)).append("/20");
    d.append(t.substr(0, 2)).append(" ").append(t.substr(6, 2)).append(":").append(t.substr(8, 2));
    return d;
}

SearchOutcome SearchSerial(const WorkFolder& work, const SerialIndex& index, std::string_view typed,
                           const SearchControl& control) {
    SearchOutcome out;
    out.text = SearchTextOf(typed);
    const std::size_t length = CodePoints(out.text);
    if (length < kMinSearchLength) {
        out.kind = SearchKind::TooShort;
        out.message = std::string(text::kSearchTooShort);
        return out;
    }
    if (length > kSerialLength) {
        out.kind = SearchKind::TooLong;
        out.message = std::string(text::kSearchTooLong);
        return out;
    }
    // The files hold Windows-1252; a character it cannot hold is in no file.
    if (!FitsCp1252(out.text) || out.text.find_first_of("\r\n") != out.text.npos) {
        Finish(out, work);
        return out;
    }
    const std::string needle = Utf8ToCp1252(out.text);
    const fs::path& root = work.Root();
    const fs::path warehouse = work.Warehouse();
    ReadBuffer buffer;
    Collector collect(needle, out);

    // A whole serial the index holds: its files, when they account for every entry.
    const bool tablesWhole = !index.Partial();
    const Remembered remembered = needle.size() == kSerialLength && tablesWhole
                                      ? RememberedFiles(index, needle, root)
                                      : Remembered{};
    if (remembered.entries > 0) {
        std::size_t copies = 0;
        for (const fs::path& file : remembered.files) copies += collect.File(file, false, buffer);
        copies += collect.File(warehouse, true, buffer);
        if (copies >= remembered.entries) {
            Finish(out, work);
            return out;
        }
        out.rows.clear();  // some copy is elsewhere: the walk sees every one
    }

    out.walked = true;
    SearchProgress progress;
    const WalkReport walk = WalkShipmentFiles(root, buffer, [&](const ShipmentChunk& c) {
        if (control.stop && control.stop->load(std::memory_order_relaxed)) {
            out.stopped = true;
            return true;
        }
        collect.Chunk(
            c.chunk.bytes, [&c] { return fs::path(NativeString(c.folder) += c.name); },
            c.chunk.first, false);
        if (c.chunk.last) {
            ++progress.files;
            progress.rows = out.rows.size();
            if (control.progress)
                control.progress(progress);
        }
        return false;
    });
    out.unreadable = walk.unreadable;
    out.workFolderMissing = walk.workFolderMissing;
    if (!out.stopped && !walk.workFolderMissing)
        collect.File(warehouse, true, buffer);
    Finish(out, work);
    return out;
}

}  // namespace torvane
