// The serial registry on a small tree built from the input: the file search and
// the index are compared with a plain line-by-line reading (CR before LF dropped,
// pieces of 99 bytes); every entry the index holds is found again, and the walk
// reads exactly the shipment files three folders down, through links, past
// hidden folders, other names and special files.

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
#include "fuzz_support.h"
#include "serials/serial_index.h"

using namespace torvane;
namespace fs = std::filesystem;

namespace {

struct RefEntry {
    std::string ten;
    bool whole;  // ten bytes of the piece's text, so a search must find them
};

// The index entries of a file: each piece's first ten bytes (LF and zeros after a
// short piece), and the ten after the piece's first TAB when it holds them.
std::vector<RefEntry> ReferenceEntries(std::string bytes) {
    DropCrBeforeLf(bytes);
    std::vector<RefEntry> out;
    ForEachPiece(bytes, 99, [&](std::string_view piece) {
        const std::string_view text =
            piece.back() == '\n' ? piece.substr(0, piece.size() - 1) : piece;
        std::string ten(piece.substr(0, 10));
        ten.resize(10, '\0');
        out.push_back({ten, text.size() >= 10});
        const auto tab = text.find('\t');
        if (tab != text.npos && text.size() - tab - 1 >= 10)
            out.push_back({std::string(text.substr(tab + 1, 10)), true});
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

void CheckSearch(const fs::path& work, const std::vector<Visited>& visited,
                 std::string_view needle) {
    const auto hit = FindSerialInTree(work, needle);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const auto flags = in.ConsumeIntegral<std::uint8_t>();
    const std::size_t capacity =
        flags & 1 ? in.ConsumeIntegralInRange<std::size_t>(0, 40) : std::size_t{100000};
    const int needleKind = in.ConsumeIntegralInRange(0, 2);
    const std::size_t needleAt = in.ConsumeIntegral<std::uint16_t>();
    const std::size_t needleLength = in.ConsumeIntegralInRange<std::size_t>(0, 12);
    const std::string dest = OddName(in, "MILANO");
    const std::string method = OddName(in, "Truck");
    const std::string month = OddName(in, "2312");
    const std::string name = OddName(in, "b");
    static const char* const kExtensions[] = {".spd",  ".spx", ".sp\xC3\xA0",
                                              ".spdx", ".bak", ".sp"};
    const std::string ext = kExtensions[in.ConsumeIntegralInRange(0, 5)];
    const std::string second = in.ConsumeRandomLengthString(400);
    const std::string hidden = in.ConsumeRandomLengthString(100);
    std::string first = in.ConsumeRemainingBytesAsString();
    if ((flags & 0xF0) == 0x10 && needleAt % 4 == 0) {
        // Now and then a file about as large as the first read buffer, so that its
        // growth and the end of the data meet every position.
        const std::size_t pad = (std::size_t{1} << 18) - 96 + needleAt % 160;
        first = std::string(pad > first.size() ? pad - first.size() : 0, ' ') + "\n" + first;
    }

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

    const auto hit = FindSerialInFile(file, needle);
    FUZZ_CHECK(hit.has_value() == ReferencePiece(first, needle).has_value() &&
                   (!hit || hit->line == *ReferencePiece(first, needle)),
               "the file search disagrees with a line-by-line read");
    FUZZ_CHECK(!hit || hit->file == file, "the hit names another file");

    const auto expected = ReferenceEntries(first);
    SerialIndex& index = ClearedIndex(capacity);
    const BuildReport report = BuildSerialIndex(index, single);
    const std::size_t kept = std::min(expected.size(), capacity);
    FUZZ_CHECK(index.Count() == kept && report.indexed == kept, "another number of entries");
    FUZZ_CHECK(report.dropped == expected.size() - kept, "another number of dropped entries");
    FUZZ_CHECK(report.files == 1 && report.lines == ReferenceLines(first),
               "another number of files or lines");
    std::size_t searched = 0;
    for (std::size_t i = 0; i < kept; ++i) {
        const std::string_view entry = index.Entry(i);
        FUZZ_CHECK(entry == expected[i].ten, "an index entry differs from the reference");
        if (i >= 256 && i + 256 < kept)
            continue;  // the ends of a large file are enough
        const std::ptrdiff_t at = index.Find(entry);
        FUZZ_CHECK(at >= 0 && static_cast<std::size_t>(at) <= i && index.Entry(at) == entry,
                   "an index entry is not found");
        FUZZ_CHECK(index.FileOf(i) == file, "an entry names another file");
        if (expected[i].whole && searched < 2) {
            ++searched;
            const auto again = FindSerialInFile(file, entry);
            FUZZ_CHECK(again && again->line == ReferencePiece(first, entry),
                       "an indexed serial is not found in its file");
        }
    }
    if (needle.size() == kSerialLength) {
        const bool indexed = index.Find(needle) >= 0;
        const bool full = index.Full();
        const std::size_t before = index.Count();
        const CheckOutcome outcome = CheckSerial(index, needle, single);
        if (indexed) {
            const auto ref = ReferencePiece(first, needle);
            FUZZ_CHECK((outcome.result == CheckResult::FoundInFile) == ref.has_value(),
                       "a check disagrees with the file");
            FUZZ_CHECK(!ref || outcome.hit.line == *ref, "a check shows another line");
            FUZZ_CHECK(index.Count() == before, "a refused serial was added");
        } else if (full) {
            FUZZ_CHECK(outcome.result == CheckResult::IndexFull, "a full index took a serial");
        } else {
            FUZZ_CHECK(outcome.result == CheckResult::Accepted && index.Count() == before + 1 &&
                           index.Find(needle) == static_cast<std::ptrdiff_t>(before),
                       "a new serial was not accepted and indexed");
        }
    }

    // A tree of several files, odd names, links and things the walk must pass by.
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

    SerialIndex& all = ClearedIndex(1000000);  // room for every entry of the tree
    const BuildReport treeReport = BuildSerialIndex(all, fs::path(treeText));
    FUZZ_CHECK(treeReport.files == visited.size(), "the walk read another number of files");
    std::vector<std::string> got;
    for (std::size_t i = 0; i < all.Count(); ++i) got.emplace_back(all.Entry(i));
    std::vector<std::string> want;
    for (const auto& v : visited) {
        for (auto& e : ReferenceEntries(v.bytes)) want.push_back(std::move(e.ten));
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    FUZZ_CHECK(got == want, "the tree's index differs from its files");
    CheckSearch(fs::path(treeText), visited, needle);
    if (!second.empty())
        CheckSearch(fs::path(treeText), visited, second.substr(needleAt % second.size(), 10));
    return 0;
}
