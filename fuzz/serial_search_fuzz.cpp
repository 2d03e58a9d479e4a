// The serial registry on a small tree built from the input: the file search and
// the index are compared with a plain line-by-line reading of whole files (CR
// before LF dropped, pieces of 99 bytes, only ten bytes a serial can be indexed),
// also when files are read through a buffer of a few pieces; every entry the
// index holds is found again; the walk reads exactly the shipment files three
// folders down, through links, past hidden folders, other names and special
// files; the warehouse is indexed into its own table and searched.

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/codepage.h"
#include "common/file_io.h"
#include "common/line_format.h"
#include "fuzz_support.h"
#include "serials/serial_index.h"
#include "shipment/shipment_files.h"
#include "workfolder/work_folder.h"

using namespace torvane;
namespace fs = std::filesystem;

namespace {

bool CanBeSerial(std::string_view ten) {
    return ten.size() == 10 && std::all_of(ten.begin(), ten.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
           });
}

// The index entries of a file: each piece's first ten bytes, and the ten after
// the piece's first TAB when it holds them, kept only when a serial could be
// them (ten digits or upper-case letters).
struct RefEntries {
    std::vector<std::string> first;
    std::vector<std::string> second;
};

RefEntries ReferenceEntries(std::string bytes) {
    DropCrBeforeLf(bytes);
    RefEntries out;
    ForEachPiece(bytes, 99, [&](std::string_view piece) {
        const std::string_view text =
            piece.back() == '\n' ? piece.substr(0, piece.size() - 1) : piece;
        if (CanBeSerial(text.substr(0, 10)))
            out.first.emplace_back(text.substr(0, 10));
        const auto tab = text.find('\t');
        if (tab != text.npos && CanBeSerial(text.substr(tab + 1, 10)))
            out.second.emplace_back(text.substr(tab + 1, 10));
    });
    return out;
}

std::optional<std::string> ReferencePiece(std::string bytes, std::string_view needle) {
    DropCrBeforeLf(bytes);
    std::optional<std::string> found;
    ForEachPiece(bytes, 99, [&](std::string_view piece) {
        if (!found && piece.find(needle) != piece.npos)
            found = Cp1252ToUtf8(piece);
    });
    return found;
}

std::size_t ReferenceLines(std::string bytes) {
    DropCrBeforeLf(bytes);
    std::size_t n = 0;
    ForEachPiece(bytes, 99, [&](std::string_view) { ++n; });
    return n;
}

// A folder or file name from the input: not empty, no "/" or NUL, not "." or "..".
std::string OddName(FuzzedDataProvider& in, std::string_view fallback) {
    std::string name = in.ConsumeRandomLengthString(12);
    std::erase_if(name, [](char c) { return c == '/' || c == '\0'; });
    if (name.empty() || name == "." || name == "..")
        return std::string(fallback);
    return name;
}

struct Visited {
    std::string path;  // as the walk spells it
    std::string bytes;
};

// "*.sp?": ".sp" and one character, a single byte or one UTF-8 sequence.
bool ShipmentName(std::string_view name) {
    for (std::size_t last = 1; last <= 4 && name.size() >= last + 3; ++last) {
        const std::string_view tail = name.substr(name.size() - last);
        if (name.substr(name.size() - last - 3, 3) != ".sp")
            continue;
        if (last == 1)
            return true;
        const auto lead = static_cast<unsigned char>(tail[0]);
        const std::size_t length = lead >= 0xF0 && lead < 0xF8   ? 4
                                   : lead >= 0xE0 && lead < 0xF0 ? 3
                                   : lead >= 0xC0 && lead < 0xE0 ? 2
                                                                 : 0;
        if (length == last && std::all_of(tail.begin() + 1, tail.end(), [](char c) {
                return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
            }))
            return true;
    }
    return false;
}

// The regular "*.sp?" files three folders down, links followed, folders whose name
// begins with "." left out; read with std::filesystem and streams.
std::vector<Visited> ReferenceWalk(const std::string& work) {
    std::vector<Visited> out;
    const auto walk = [&](auto& self, const std::string& folder, int depth) -> void {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().native();
            const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
            std::error_code tec;
            if (depth < 3) {
                if (name[0] != '.' && fs::is_directory(it->path(), tec))
                    self(self, path, depth + 1);
            } else if (ShipmentName(name) && fs::is_regular_file(it->path(), tec)) {
                std::ifstream f(path, std::ios::binary);
                out.push_back({path, std::string(std::istreambuf_iterator<char>(f), {})});
            }
        }
    };
    walk(walk, work, 0);
    return out;
}

// An emptied index of this capacity, kept across runs: a fresh table per run
// would cost more than the run itself.
SerialIndex& ClearedIndex(std::size_t capacity) {
    static std::map<std::size_t, std::unique_ptr<SerialIndex>> indexes;
    auto& index = indexes[capacity];
    if (!index)
        index = std::make_unique<SerialIndex>(capacity);
    index->Clear();
    return *index;
}

void CheckSearch(const fs::path& work, const std::vector<Visited>& visited, std::string_view needle,
                 std::size_t bufferSize) {
    const auto hit = FindSerialInTree(WorkFolder(work), needle, bufferSize);
    bool any = false;
    for (const auto& v : visited) any = any || ReferencePiece(v.bytes, needle).has_value();
    FUZZ_CHECK(hit.has_value() == any, "the tree search disagrees with the files");
    if (!hit)
        return;
    const auto from = std::find_if(visited.begin(), visited.end(),
                                   [&](const Visited& v) { return v.path == hit->file.native(); });
    FUZZ_CHECK(from != visited.end(), "a hit in a file the walk must not read");
    FUZZ_CHECK(ReferencePiece(from->bytes, needle) == hit->line,
               "the tree search shows another line");
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<std::string> TableOf(const SerialIndex& index, IndexTable table) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < index.Count(table); ++i) out.emplace_back(index.Entry(table, i));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const auto flags = in.ConsumeIntegral<std::uint8_t>();
    const std::size_t capacity =
        flags & 1 ? in.ConsumeIntegralInRange<std::size_t>(0, 40) : std::size_t{100000};
    const int needleKind = in.ConsumeIntegralInRange(0, 2);
    const std::size_t needleAt = in.ConsumeIntegral<std::uint16_t>();
    const std::size_t needleLength = in.ConsumeIntegralInRange<std::size_t>(0, 12);
    // Now and then a small read buffer, so that chunk boundaries meet every
    // position of the pieces.
    const std::size_t bufferSize = flags & 0x10 ? 100 + needleAt % 220 : ReadBuffer::kDefaultSize;
    const std::string dest = OddName(in, "MILANO");
    const std::string method = OddName(in, "Truck");
    const std::string month = OddName(in, "2312");
    const std::string name = OddName(in, "b");
    static const char* const kExtensions[] = {".spd",  ".spx", ".sp\xC3\xA0",
                                              ".spdx", ".bak", ".sp"};
    const std::string ext = kExtensions[in.ConsumeIntegralInRange(0, 5)];
    const std::string second = in.ConsumeRandomLengthString(400);
    const std::string hidden = in.ConsumeRandomLengthString(100);
    const std::string first = in.ConsumeRemainingBytesAsString();

    std::string needle;
    if (needleKind == 0 && !first.empty())
        needle = first.substr(needleAt % first.size(), needleLength);
    else if (needleKind == 1 && !first.empty())
        needle = first.substr(needleAt % first.size(), 10);
    else
        needle = "ABCDE12345";

    // One file alone: the search and the index against the reference.
    const fs::path single = fuzz::FreshFolder("single");
    const fs::path folder = single / "ROMA" / "Air" / "2403";
    fs::create_directories(folder);
    const fs::path file = folder / "a.spd";
    fuzz::WriteBytes(file, first);

    const auto hit = FindSerialInFile(file, needle, bufferSize);
    FUZZ_CHECK(hit.has_value() == ReferencePiece(first, needle).has_value() &&
                   (!hit || hit->line == *ReferencePiece(first, needle)),
               "the file search disagrees with a line-by-line read");
    FUZZ_CHECK(!hit || hit->file == file, "the hit names another file");

    const RefEntries expected = ReferenceEntries(first);
    SerialIndex& index = ClearedIndex(capacity);
    const BuildReport report = BuildSerialIndex(index, WorkFolder(single), {}, bufferSize);
    const std::size_t keptFirst = std::min(expected.first.size(), capacity);
    const std::size_t keptSecond = std::min(expected.second.size(), capacity);
    FUZZ_CHECK(index.Count(IndexTable::FirstColumn) == keptFirst &&
                   index.Count(IndexTable::SecondColumn) == keptSecond &&
                   index.Count(IndexTable::Warehouse) == 0 &&
                   report.indexed == keptFirst + keptSecond,
               "another number of entries");
    FUZZ_CHECK(
        report.dropped == expected.first.size() + expected.second.size() - keptFirst - keptSecond,
        "another number of dropped entries");
    FUZZ_CHECK(report.files == 1 && report.lines == ReferenceLines(first),
               "another number of files or lines");
    FUZZ_CHECK(report.unreadable == 0 && !report.workFolderMissing && !report.warehouse,
               "a fault reported where there is none");
    std::size_t searched = 0;
    for (const auto table : {IndexTable::FirstColumn, IndexTable::SecondColumn}) {
        const auto& want = table == IndexTable::FirstColumn ? expected.first : expected.second;
        const std::size_t kept = index.Count(table);
        for (std::size_t i = 0; i < kept; ++i) {
            const std::string_view entry = index.Entry(table, i);
            FUZZ_CHECK(entry == want[i], "an index entry differs from the reference");
            if (i >= 256 && i + 256 < kept)
                continue;  // the ends of a large file are enough
            const std::ptrdiff_t at = index.Find(table, entry);
            FUZZ_CHECK(
                at >= 0 && static_cast<std::size_t>(at) <= i && index.Entry(table, at) == entry,
                "an index entry is not found");
            FUZZ_CHECK(index.FileOf(table, i) == file, "an entry names another file");
            if (searched < 2) {
                ++searched;
                const auto again = FindSerialInFile(file, entry, bufferSize);
                FUZZ_CHECK(again && again->line == ReferencePiece(first, entry),
                           "an indexed serial is not found in its file");
            }
        }
    }
    if (needle.size() == kSerialLength) {
        const bool indexed = index.Contains(needle);
        const bool full = index.Full(IndexTable::FirstColumn);
        const bool dropped = index.Dropped();
        const std::size_t before = index.Count(IndexTable::FirstColumn);
        const CheckOutcome outcome = CheckSerial(index, needle, WorkFolder(single));
        const auto held = ReferencePiece(first, needle);
        if (!indexed && dropped && held) {
            // Once something found no room, the files are searched for a serial
            // in no table too.
            FUZZ_CHECK(outcome.result == CheckResult::FoundInFile && outcome.hit.line == *held,
                       "a serial the index dropped was taken though its file holds it");
            FUZZ_CHECK(index.Count(IndexTable::FirstColumn) == before,
                       "a refused serial was added");
        } else if (indexed) {
            const auto ref = ReferencePiece(first, needle);
            FUZZ_CHECK((outcome.result == CheckResult::FoundInFile) == ref.has_value(),
                       "a check disagrees with the file");
            FUZZ_CHECK(!ref || outcome.hit.line == *ref, "a check shows another line");
            FUZZ_CHECK(index.Count(IndexTable::FirstColumn) == before,
                       "a refused serial was added");
        } else if (!CanBeSerial(needle)) {
            // Never well formed where a check is asked for; it would take no room.
            FUZZ_CHECK(outcome.result == CheckResult::Accepted &&
                           index.Count(IndexTable::FirstColumn) == before,
                       "a text no serial can be took room");
        } else if (full) {
            FUZZ_CHECK(outcome.result == CheckResult::IndexFull, "a full index took a serial");
        } else {
            FUZZ_CHECK(outcome.result == CheckResult::Accepted &&
                           index.Count(IndexTable::FirstColumn) == before + 1 &&
                           index.Find(IndexTable::FirstColumn, needle) ==
                               static_cast<std::ptrdiff_t>(before),
                       "a new serial was not accepted and indexed");
        }
    }

    // A tree of several files and a warehouse, odd names, links and things the
    // walk must pass by.
    const fs::path tree = fuzz::FreshFolder("tree");
    const fs::path shipments = tree / "ROMA" / "Air" / "2403";
    auto put = [&](const fs::path& folder, const std::string& fileName, const std::string& bytes) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (!ec)
            fuzz::TryWriteBytes(folder / fileName, bytes);
    };
    put(shipments, "a.spd", first);
    put(tree / ".nascosta" / "Air" / "2403", "h.spd", hidden);
    put(tree / "ROMA" / "Air", "troppo_in_alto.spd", hidden);
    put(shipments / "sotto", "troppo_in_basso.spd", hidden);
    put(shipments, "a.bak", hidden);
    put(tree, "Magazzino.bak", hidden);
    const bool warehouse = flags & 0x20;
    if (warehouse)
        put(tree, "Magazzino.spd", second);
    put(tree / dest / method / month, name + ext, second);
    std::error_code ec;
    if (flags & 4) {
        fs::create_directories(tree / "LINK" / "Air", ec);
        fs::create_directory_symlink(shipments, tree / "LINK" / "Air" / "2403", ec);
        fs::create_symlink("a.spd", shipments / "s.spx", ec);
        fs::create_symlink("nessuno.spd", shipments / "rotto.spd", ec);
        fs::create_directory_symlink(tree, shipments / "giro.spd", ec);
    }
    if (flags & 8) {
        ::mkfifo((shipments / "coda.spd").c_str(), 0600);
        fs::create_directories(shipments / "cartella.spd", ec);
    }
    // The walk spells paths from the work folder as given.
    const std::string treeText = tree.native() + (flags & 2 ? "/" : "");
    const std::vector<Visited> visited = ReferenceWalk(treeText);
    // The warehouse is the file "Magazzino.spd" directly in the work folder (a
    // name the tree's odd names may also take, as a folder).
    const WorkFolder work{fs::path(treeText)};
    const fs::path warehouseFile = work.Warehouse();
    std::string warehouseBytes;
    const bool warehouseRead =
        fs::is_regular_file(warehouseFile, ec) && ReadFileBytes(warehouseFile, warehouseBytes);

    SerialIndex& all = ClearedIndex(1000000);  // room for every entry of the tree
    const BuildReport treeReport = BuildSerialIndex(all, work, {}, bufferSize);
    FUZZ_CHECK(treeReport.files == visited.size(), "the walk read another number of files");
    FUZZ_CHECK(treeReport.warehouse == warehouseRead, "the warehouse read or not, wrongly");
    std::vector<std::string> wantFirst;
    std::vector<std::string> wantSecond;
    for (const auto& v : visited) {
        RefEntries e = ReferenceEntries(v.bytes);
        wantFirst.insert(wantFirst.end(), e.first.begin(), e.first.end());
        wantSecond.insert(wantSecond.end(), e.second.begin(), e.second.end());
    }
    FUZZ_CHECK(Sorted(TableOf(all, IndexTable::FirstColumn)) == Sorted(wantFirst) &&
                   Sorted(TableOf(all, IndexTable::SecondColumn)) == Sorted(wantSecond),
               "the tree's index differs from its files");
    std::vector<std::string> wantWarehouse;
    if (warehouseRead) {
        RefEntries e = ReferenceEntries(warehouseBytes);
        wantWarehouse = e.first;
        wantWarehouse.insert(wantWarehouse.end(), e.second.begin(), e.second.end());
    }
    FUZZ_CHECK(Sorted(TableOf(all, IndexTable::Warehouse)) == Sorted(wantWarehouse),
               "the warehouse's index differs from its file");
    CheckSearch(fs::path(treeText), visited, needle, bufferSize);
    if (!second.empty()) {
        const std::string fromSecond = second.substr(needleAt % second.size(), 10);
        CheckSearch(fs::path(treeText), visited, fromSecond, bufferSize);
        // The warehouse search, and a check that finds the serial only there.
        const auto inWarehouse = FindSerialInWarehouse(work, fromSecond);
        const auto ref = warehouseRead ? ReferencePiece(warehouseBytes, fromSecond) : std::nullopt;
        FUZZ_CHECK(inWarehouse.has_value() == ref.has_value() &&
                       (!ref || (inWarehouse->line == *ref && inWarehouse->file == warehouseFile)),
                   "the warehouse search disagrees with its file");
        if (fromSecond.size() == kSerialLength && all.Contains(fromSecond)) {
            bool inTree = false;
            for (const auto& v : visited)
                inTree = inTree || ReferencePiece(v.bytes, fromSecond).has_value();
            const CheckOutcome check = CheckSerial(all, fromSecond, work);
            FUZZ_CHECK((check.result == CheckResult::FoundInFile) == (inTree || ref.has_value()),
                       "a check disagrees with the tree and the warehouse");
        }
    }
    return 0;
}
