#include "serials/serial_search.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TORVANE_SEARCH_SSE2 1
#else
#define TORVANE_SEARCH_SSE2 0
#endif

#include "common/codepage.h"
#include "common/file_io.h"
#include "common/texts.h"
#include "serials/index_writer.h"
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

// The pieces of the bytes (whole lines) that hold more than their serials, as
// the index build counts them: any piece but an empty one, a serial, and a
// serial, a TAB and a serial.
std::size_t ForeignPieces(std::string_view bytes) {
    std::size_t foreign = 0;
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        const bool hasLf = lf != bytes.npos;
        std::string_view line = bytes.substr(0, lf);
        if (hasLf && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);  // text mode drops it
        const std::size_t total = line.size() + (hasLf ? 1 : 0);
        for (std::size_t at = 0; at < total; at += kPieceLength) {
            const std::string_view piece =
                at < line.size() ? line.substr(at, kPieceLength) : std::string_view();
            const bool plain =
                piece.empty() || (piece.size() == kSerialLength && CanBeSerial(piece)) ||
                (piece.size() == 2 * kSerialLength + 1 &&
                 CanBeSerial(piece.substr(0, kSerialLength)) && piece[kSerialLength] == '\t' &&
                 CanBeSerial(piece.substr(kSerialLength + 1)));
            if (!plain)
                ++foreign;
        }
        bytes.remove_prefix(hasLf ? lf + 1 : bytes.size());
    }
    return foreign;
}

// The serials the index holds that contain the needle, each with the entries
// it has in the tables, and the copies of it the files read hold in the places
// the build takes entries from.
struct Wanted {
    std::size_t entries = 0;
    std::size_t copies = 0;
};
using WantedSerials = std::unordered_map<std::string, Wanted>;

class Collector {
public:
    Collector(std::string_view needle, SearchOutcome& out, WantedSerials* wanted = nullptr)
        : needle_(needle), out_(out), wanted_(wanted) {}

    // Adds the rows of one chunk of a file. fileOf makes the file's path, asked
    // only when a piece holds the text.
    template <class FileOf>
    void Chunk(std::string_view bytes, const FileOf& fileOf, bool first, bool warehouse) {
        if (first)
            facts_.reset();
        if (countForeign_)
            foreign_ += ForeignPieces(bytes);
        ForEachPieceContaining(bytes, needle_, [&](std::string_view piece) {
            if (!facts_)
                facts_ = FactsOf(fileOf(), warehouse);
            SearchRow row = facts_->row;
            row.line = Cp1252ToUtf8(piece);
            out_.rows.push_back(std::move(row));
            if (wanted_)
                CountCopies(piece);
            return false;
        });
    }

    // Reads a whole file (not walked).
    ReadResult File(const fs::path& file, bool warehouse, ReadBuffer& buffer) {
        return ReadFileChunks(file, buffer, [&](const FileChunk& chunk) {
            Chunk(
                chunk.bytes, [&file] { return file; }, chunk.first, warehouse);
            return false;
        });
    }

private:
    // A serial holding the needle is in a piece holding it: its copies are
    // counted where the index build takes entries, the piece's first ten bytes
    // and the ten after its first TAB.
    void CountCopies(std::string_view piece) {
        auto count = [this](std::string_view ten) {
            if (ten.size() < kSerialLength)
                return;
            const auto w = wanted_->find(std::string(ten.substr(0, kSerialLength)));
            if (w != wanted_->end())
                ++w->second.copies;
        };
        count(piece);
        const std::size_t tab = piece.find('\t');
        if (tab != piece.npos)
            count(piece.substr(tab + 1));
    }

    std::string_view needle_;
    SearchOutcome& out_;
    WantedSerials* wanted_;
    std::optional<FileFacts> facts_;
    std::size_t foreign_ = 0;

    bool countForeign_ = false;

public:
    // The pieces with more than their serials in what is read from now on are
    // counted (or not).
    void CountForeign(bool on) { countForeign_ = on; }
    std::size_t Foreign() const { return foreign_; }
};

// Calls found(entry) once for every entry of the table (count entries of ten
// bytes) that holds the needle (1 to 10 bytes). Candidates are where the
// needle's last two bytes stand (a serial's first letters are shared by many,
// its last ones seldom), sixteen places at a time where SSE2 is there.
template <class Found>
void EntriesContaining(const char* table, std::size_t count, std::string_view needle,
                       const Found& found) {
    const std::size_t m = needle.size();
    const std::size_t bytes = count * kSerialLength;
    const std::size_t k = m > 1 ? m - 2 : 0;  // the first of the two bytes looked at
    std::size_t last = static_cast<std::size_t>(-1);
    auto candidate = [&](std::size_t at) {
        if (at + m > bytes || at % kSerialLength + m > kSerialLength)
            return;
        const std::size_t entry = at / kSerialLength;
        if (entry != last && std::memcmp(table + at, needle.data(), m) == 0) {
            last = entry;
            found(entry);
        }
    };
    std::size_t at = 0;
#if TORVANE_SEARCH_SSE2
    const __m128i a = _mm_set1_epi8(needle[k]);
    const __m128i b = _mm_set1_epi8(needle[m > 1 ? k + 1 : k]);
    // Every load within the table: the last places go one by one below.
    for (; at + k + 17 <= bytes; at += 16) {
        const char* p = table + at + k;
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), a)));
        if (mask != 0 && m > 1) {
            mask &= static_cast<unsigned>(_mm_movemask_epi8(
                _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), b)));
        }
        for (; mask != 0; mask &= mask - 1)
            candidate(at + static_cast<std::size_t>(__builtin_ctz(mask)));
    }
#endif
    for (; at < bytes; ++at) {
        if (table[at] == needle[0])
            candidate(at);
    }
}

// The most entries a search gathers from the index: a text that many serials
// hold sends it to most files anyway, and the walk reads them in one pass.
constexpr std::size_t kMostWanted = 200'000;

// A shipment file's path as the walk forms it (the work folder as set, then its
// three folders and its name, each after the platform's separator), or nothing
// when it is no shipment file of the tree.
std::optional<fs::path> AsWalked(const fs::path& file, const fs::path& root) {
    if (!IsShipmentPathIn(file, root))
        return std::nullopt;
    NativeString walked = root.native();
    std::size_t prefix = walked.size();
    if (prefix > 0 && !IsPathSeparator(walked.back())) {
        walked += fs::path::preferred_separator;
        ++prefix;
    }
    walked += NativeView(file.native()).substr(prefix);
    for (std::size_t i = prefix; i < walked.size(); ++i) {
        if (IsPathSeparator(walked[i]))
            walked[i] = fs::path::preferred_separator;
    }
    return fs::path(std::move(walked));
}

// Answers the search from the index and the few files it names, as the walk
// would: true when it did (every row, or those found before the stop flag),
// false when the tree must be walked (out's rows then cleared).
//
// Every line the walk could find lies, as far as the index can tell, in one of:
// - a file holding an entry that contains the text (a serial's copies stay in
//   their lines, and a command moves a line whole from one file to another);
// - a file with a piece that is more than its serials, where the text may be
//   anywhere (the build noted each, and how many such pieces it read: those
//   files must hold as many still, or some moved where only the walk finds
//   them);
// - the warehouse, or a shipment file this program wrote since the build; a
//   shipment named by an entry is read under its archived name too.
// Each serial the index holds that contains the text stands for as many copies
// as it has entries (a copy is only ever made by a scan, which adds one): the
// files read must hold at least that many of each, or some copy went where
// only the walk finds it (moved by another desk, a line deleted), and the tree
// is walked. So is it when the build did not read every file of this work
// folder, or an entry found no room, or the text holds a TAB. What it does not
// see: lines written by hand or by another program since the build.
bool AnswerFromIndex(const WorkFolder& work, const SerialIndex& index, std::string_view needle,
                     const SearchControl& control, ReadBuffer& buffer, SearchOutcome& out) {
    const auto& inside = IndexWriter::Inside(index);
    const fs::path& root = work.Root();
    // A TAB joins the two serials of a line, which no entry holds.
    if (!inside.builtWhole || index.Partial() || inside.builtFor != root.native() ||
        needle.find('\t') != needle.npos)
        return false;

    WantedSerials wanted;
    std::vector<std::uint32_t> ids(inside.foreignFiles);
    std::size_t entries = 0;
    for (const IndexTable table :
         {IndexTable::FirstColumn, IndexTable::SecondColumn, IndexTable::Warehouse}) {
        const std::size_t count = index.Count(table);
        if (count == 0)
            continue;
        auto found = [&](std::size_t e) {
            if (++entries > kMostWanted)
                return;
            ++wanted[std::string(index.Entry(table, e))].entries;
            if (table != IndexTable::Warehouse)
                ids.push_back(IndexWriter::FileIdOf(index, table, e));
        };
        if (needle.size() == kSerialLength) {  // a whole serial: the registry's own scan
            for (std::ptrdiff_t e = index.Find(table, needle); e >= 0;
                 e = index.Find(table, needle, static_cast<std::size_t>(e) + 1)) {
                found(static_cast<std::size_t>(e));
            }
        } else {
            EntriesContaining(index.Entry(table, 0).data(), count, needle, found);
        }
        if (entries > kMostWanted)
            return false;
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    std::vector<fs::path> files;
    const fs::path openExt = PathFromUtf8(kOpenExtension);
    const fs::path archivedExt = PathFromUtf8(kArchivedExtension);
    auto add = [&](const fs::path& file, std::vector<fs::path>& to) {
        if (const std::optional<fs::path> walked = AsWalked(file, root)) {
            to.push_back(*walked);
            if (walked->extension() == openExt)
                to.push_back(fs::path(*walked).replace_extension(archivedExt));
        }
    };
    for (const std::uint32_t id : ids) {
        if (id != 0)  // 0: scanned here, its file is among those written
            add(fs::path(IndexWriter::SharedPathOf(index, id)), files);
    }
    for (const fs::path& file : FilesWrittenSince(inside.writtenMark)) add(file, files);
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    // Pieces besides serials are counted where the build found them: one that
    // moved elsewhere is then missed from the count, and the tree is walked.
    std::vector<fs::path> foreign;
    for (const std::uint32_t id : inside.foreignFiles)
        add(fs::path(IndexWriter::SharedPathOf(index, id)), foreign);
    std::sort(foreign.begin(), foreign.end());

    Collector collect(needle, out, &wanted);
    SearchProgress progress;
    // What the walk passes over or counts as unread, it tells of itself.
    ReadResult result = ReadResult::Read;
    auto read = [&](const fs::path& file, bool warehouse) {
        collect.CountForeign(warehouse ? inside.warehouseForeign > 0
                                       : std::binary_search(foreign.begin(), foreign.end(), file));
        result = collect.File(file, warehouse, buffer);
        return result != ReadResult::Failed && result != ReadResult::NotAFile;
    };
    for (const fs::path& file : files) {
        if (control.stop && control.stop->load(std::memory_order_relaxed)) {
            out.stopped = true;
            return true;
        }
        if (!read(file, false)) {
            out.rows.clear();
            return false;
        }
        if (result != ReadResult::Read)
            continue;  // not there (archived, or never made)
        ++progress.files;
        progress.rows = out.rows.size();
        if (control.progress)
            control.progress(progress);
    }
    if (!read(work.Warehouse(), true)) {
        out.rows.clear();
        return false;
    }
    // Fewer pieces besides serials than the build read: some went where only
    // the walk finds them.
    if (collect.Foreign() < inside.foreignPieces) {
        out.rows.clear();
        return false;
    }
    for (const auto& [serial, w] : wanted) {
        if (w.copies < w.entries) {
            out.rows.clear();
            return false;
        }
    }
    return true;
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

    if (!control.walk && AnswerFromIndex(work, index, needle, control, buffer, out)) {
        Finish(out, work);
        return out;
    }

    out.walked = true;
    Collector collect(needle, out);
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
