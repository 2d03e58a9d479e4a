#include "serials/serial_search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "serials/piece_search.h"
#include "serials/serial_index.h"
#include "serials/shipment_walk.h"
#include "shipment/list_transfer.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"
#include "workfolder/work_folder.h"
#include "temp_folder.h"

using namespace torvane;
namespace fs = std::filesystem;

namespace {

ShipmentIdentity Id(std::string destination, std::string method, std::string timestamp,
                    std::string code1, std::string code2 = "") {
    ShipmentIdentity id;
    id.destination = std::move(destination);
    id.method = std::move(method);
    id.timestamp = std::move(timestamp);
    id.code1 = std::move(code1);
    id.code2 = std::move(code2);
    id.total = 50;
    return id;
}

// A work folder of three shipments and the warehouse:
//   Roma, open, 17/03/2024: AB12345678, AB12999999 and CC00000001
//   Milano, archived, 02/01/2024, two products: AB12000001 TAB DD00000001
//   Napoli, open, 05/06/2024: EE00000001
//   warehouse: AB12777777
struct OneDesk {
    TempFolder dir;
    WorkFolder work{dir.Path()};
    SerialIndex index{1000};
    fs::path roma, milano, napoli;

    OneDesk() {
        roma = Write(Id("ROMA", "Air", "240317093005", "A100"), kOpenExtension,
                     "AB12345678\r\nAB12999999\r\nCC00000001\r\n");
        milano = Write(Id("MILANO", "Truck", "240102080000", "A100", "B200"), kArchivedExtension,
                       "AB12000001\tDD00000001\r\n");
        napoli =
            Write(Id("NAPOLI", "Boat", "240605170100", "C300"), kOpenExtension, "EE00000001\r\n");
        dir.Write("Magazzino.spd", "AB12777777\r\n");
    }
    fs::path Write(const ShipmentIdentity& id, std::string_view ext, std::string_view bytes) {
        const fs::path base = BuildShipmentPath(PathToUtf8(dir.Path()), id);
        return dir.Write(WithExtension(base, ext).lexically_relative(dir.Path()), bytes);
    }
    void Build() {
        index.Clear();
        BuildSerialIndex(index, WorkFolder(dir.Path()));
    }
    SearchOutcome Search(std::string_view text, const SearchControl& control = {}) {
        return SearchSerial(work, index, text, control);
    }
};

std::vector<std::string> Lines(const SearchOutcome& out) {
    std::vector<std::string> lines;
    for (const SearchRow& r : out.rows) lines.push_back(r.line);
    return lines;
}

bool SaveTo(const fs::path& file, const Entries& entries) {
    fs::path base = file;
    return SaveShipmentFile(base.replace_extension(), entries);
}

TEST(SerialSearch, APartFindsEveryLineAcrossOpenArchivedAndWarehouseNewestFirst) {
    OneDesk desk;
    desk.Build();
    const SearchOutcome out = desk.Search("ab12");  // typed in lower case
    EXPECT_EQ(out.kind, SearchKind::Found);
    EXPECT_EQ(out.text, "AB12");
    EXPECT_FALSE(out.walked);  // the index names the files
    EXPECT_EQ(Lines(out), (std::vector<std::string>{"AB12345678", "AB12999999",
                                                    "AB12000001\tDD00000001", "AB12777777"}));
    EXPECT_EQ(out.message, "4 righe in 3 spedizioni");
    EXPECT_EQ(out.files, 3u);

    const SearchRow& roma = out.rows[0];
    EXPECT_EQ(roma.date, "17/03/2024 09:30");
    EXPECT_EQ(roma.destination, "ROMA");
    EXPECT_EQ(roma.method, "Air");
    EXPECT_EQ(roma.codes, "A100");
    EXPECT_EQ(roma.state, SearchState::Open);
    EXPECT_EQ(roma.file, desk.roma);
    EXPECT_TRUE(roma.openable);

    const SearchRow& milano = out.rows[2];
    EXPECT_EQ(milano.date, "02/01/2024 08:00");
    EXPECT_EQ(milano.codes, "A100, B200");
    EXPECT_EQ(milano.state, SearchState::Archived);
    EXPECT_EQ(milano.file, desk.milano);
    EXPECT_TRUE(milano.openable);

    const SearchRow& warehouse = out.rows[3];
    EXPECT_EQ(warehouse.state, SearchState::Warehouse);
    EXPECT_EQ(warehouse.file, desk.work.Warehouse());
    EXPECT_EQ(warehouse.date, "");
    EXPECT_FALSE(warehouse.openable);
}

TEST(SerialSearch, ASecondColumnAndAPartInsideTheLineAreFound) {
    OneDesk desk;
    desk.Build();
    const SearchOutcome out = desk.Search("0000001");
    EXPECT_EQ(Lines(out),
              (std::vector<std::string>{"EE00000001", "CC00000001", "AB12000001\tDD00000001"}));
    EXPECT_EQ(out.message, "3 righe in 3 spedizioni");
}

TEST(SerialSearch, AnIndexedSerialIsAnsweredFromItsFilesWithoutTheWalk) {
    OneDesk desk;
    desk.Build();
    for (const std::string serial : {"AB12345678", "DD00000001", "AB12777777"}) {
        const SearchOutcome out = desk.Search(serial);
        EXPECT_FALSE(out.walked) << serial;
        ASSERT_EQ(out.rows.size(), 1u) << serial;
        EXPECT_EQ(out.message, "1 riga in 1 spedizione");
    }
    EXPECT_EQ(desk.Search("DD00000001").rows[0].file, desk.milano);
    EXPECT_EQ(desk.Search("AB12777777").rows[0].state, SearchState::Warehouse);
}

TEST(SerialSearch, AShipmentArchivedSinceTheBuildIsFoundUnderItsNewName) {
    OneDesk desk;
    desk.Build();
    fs::path archived = desk.roma;
    archived.replace_extension(".spx");
    fs::rename(desk.roma, archived);
    const SearchOutcome out = desk.Search("CC00000001");
    EXPECT_FALSE(out.walked);
    ASSERT_EQ(out.rows.size(), 1u);
    EXPECT_EQ(out.rows[0].file, archived);
    EXPECT_EQ(out.rows[0].state, SearchState::Archived);
}

// The list commands move a line to another file without the index learning it:
// the search finds the serial where it is now, and nowhere else (the files this
// program wrote are read besides those the index names).
TEST(SerialSearch, ASerialMovedByAListCommandSinceTheBuildIsFoundWhereItIsNow) {
    OneDesk desk;
    desk.Build();

    // Roma's second line to the Napoli shipment ("Esporta a esistente ...").
    TransferOutcome moved =
        ExportToExistingShipment(LoadEntries(desk.roma), {1}, desk.napoli,
                                 {WorkFolder(desk.dir.Path()), desk.roma,
                                  [&](const Entries& rest) { return SaveTo(desk.roma, rest); }});
    ASSERT_TRUE(moved.written);
    SearchOutcome out = desk.Search("AB12999999");
    EXPECT_FALSE(out.walked);
    ASSERT_EQ(out.rows.size(), 1u);
    EXPECT_EQ(out.rows[0].file, desk.napoli);
    EXPECT_EQ(out.rows[0].destination, "NAPOLI");

    // Roma's first line to the warehouse ("Esporta a magazzino ...").
    moved = ExportToWarehouse(LoadEntries(desk.roma), {0},
                              {WorkFolder(desk.dir.Path()), desk.roma,
                               [&](const Entries& rest) { return SaveTo(desk.roma, rest); }});
    ASSERT_TRUE(moved.written);
    out = desk.Search("AB12345678");
    ASSERT_EQ(out.rows.size(), 1u);
    EXPECT_EQ(out.rows[0].state, SearchState::Warehouse);

    // And back from the warehouse into Milano: found there, not in the warehouse.
    const Entries warehouse = LoadEntries(desk.work.Warehouse());
    ASSERT_TRUE(SaveTo(desk.work.Warehouse(), {warehouse[0]}));
    ASSERT_TRUE(AppendEntries(desk.milano, {warehouse[1]}));
    out = desk.Search("AB12345678");
    ASSERT_EQ(out.rows.size(), 1u);
    EXPECT_EQ(out.rows[0].file, desk.milano);
}

// A serial in two files (a copy made outside the program, or before the
// registry) is listed twice; a copy the index's files no longer account for
// sends the search through the whole tree.
TEST(SerialSearch, EveryCopyIsListedWhenTheIndexFilesHoldFewerThanItsEntries) {
    OneDesk desk;
    desk.Write(Id("ROMA", "Air", "240801120000", "A100"), kOpenExtension, "EE00000001\r\n");
    desk.Build();
    SearchOutcome out = desk.Search("EE00000001");
    EXPECT_FALSE(out.walked);
    EXPECT_EQ(out.message, "2 righe in 2 spedizioni");

    // The Napoli copy deleted, then another shipment made by hand with it.
    ASSERT_TRUE(SaveTo(desk.napoli, {}));
    const fs::path copy =
        desk.Write(Id("PARMA", "Air", "240901120000", "A100"), kOpenExtension, "EE00000001\r\n");
    out = desk.Search("EE00000001");
    EXPECT_TRUE(out.walked);
    ASSERT_EQ(out.rows.size(), 2u);
    EXPECT_EQ(out.rows[0].file, copy);
    EXPECT_EQ(out.rows[0].date, "01/09/2024 12:00");
}

TEST(SerialSearch, ASerialScannedThisRunIsFoundInTheFileItWasSavedTo) {
    OneDesk desk;
    desk.Build();
    ASSERT_EQ(CheckSerial(desk.index, "FF00000001", WorkFolder(desk.dir.Path())).result, CheckResult::Accepted);
    ASSERT_TRUE(AppendEntries(desk.napoli, {"FF00000001"}));
    for (const std::string text : {"FF00000001", "F000"}) {
        const SearchOutcome out = desk.Search(text);
        EXPECT_FALSE(out.walked) << text;
        ASSERT_EQ(out.rows.size(), 1u) << text;
        EXPECT_EQ(out.rows[0].file, desk.napoli) << text;
    }
    // Recorded, not saved (a desk cut between the two): the index has an entry
    // no file accounts for, and the walk looks everywhere.
    ASSERT_EQ(CheckSerial(desk.index, "FF00000002", WorkFolder(desk.dir.Path())).result, CheckResult::Accepted);
    EXPECT_TRUE(desk.Search("FF00000002").walked);
}

// Lines that are more than serials (notes, short or lower-case codes written by
// other programs) are found wherever the text stands in them, and an index that
// did not read the whole tree, or another work folder's, leaves it to the walk.
TEST(SerialSearch, LinesBesidesSerialsAndAnIndexThatSawLessAreSearchedToo) {
    OneDesk desk;
    const fs::path notes = desk.Write(Id("TORINO", "Air", "240701100000", "A100"), kOpenExtension,
                                      "NOTA AB12 cliente\r\nAB12\r\nab12345678\r\nZZ00000001\r\n");
    desk.Build();
    SearchOutcome out = desk.Search("AB12");
    EXPECT_FALSE(out.walked);
    EXPECT_EQ(Lines(out), (std::vector<std::string>{"NOTA AB12 cliente", "AB12", "AB12345678",
                                                    "AB12999999", "AB12000001\tDD00000001",
                                                    "AB12777777"}));
    out = desk.Search("CLIENTE");  // upper-cased: the lower-case note does not hold it
    EXPECT_FALSE(out.walked);
    EXPECT_EQ(out.kind, SearchKind::None);
    out = desk.Search("TA A");
    EXPECT_EQ(Lines(out), std::vector<std::string>{"NOTA AB12 cliente"});

    // Another desk moves the note to Napoli (a file of serials alone, which the
    // index does not send the search to): fewer such lines where they were, so
    // the walk finds it where it is now.
    {
        std::ofstream(notes, std::ios::binary | std::ios::trunc)
            << "AB12\r\nab12345678\r\nZZ00000001\r\n";
        std::ofstream(desk.napoli, std::ios::binary | std::ios::app) << "NOTA AB12 cliente\r\n";
    }
    out = desk.Search("TA A");
    EXPECT_TRUE(out.walked);
    ASSERT_EQ(Lines(out), std::vector<std::string>{"NOTA AB12 cliente"});
    EXPECT_EQ(out.rows[0].file, desk.napoli);

    // Built over another folder, or never: the walk answers.
    SerialIndex fresh(100);
    out = SearchSerial(desk.work, fresh, "AB12");
    EXPECT_TRUE(out.walked);
    EXPECT_EQ(out.rows.size(), 6u);
    TempFolder other;
    BuildSerialIndex(fresh, WorkFolder(other.Path()));
    EXPECT_TRUE(SearchSerial(desk.work, fresh, "AB12").walked);
}

TEST(SerialSearch, TextsThatFindNothingOrCannotBeSearched) {
    OneDesk desk;
    desk.Build();
    struct Case {
        std::string text;
        SearchKind kind;
        std::string message;
    };
    const Case cases[] = {
        {"ZZ99", SearchKind::None, "Nessuna spedizione contiene ZZ99"},
        {"zz99999999", SearchKind::None, "Nessuna spedizione contiene ZZ99999999"},
        {"AB1", SearchKind::TooShort, "Scrivere almeno 4 caratteri del numero di serie"},
        {"", SearchKind::TooShort, "Scrivere almeno 4 caratteri del numero di serie"},
        {"AB12345678X", SearchKind::TooLong, "Un numero di serie ha al massimo 10 caratteri"},
        {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", SearchKind::TooShort,
         "Scrivere almeno 4 caratteri del numero di serie"},  // three characters, nine bytes
    };
    for (const Case& c : cases) {
        const SearchOutcome out = desk.Search(c.text);
        EXPECT_EQ(out.kind, c.kind) << c.text;
        EXPECT_EQ(out.message, c.message) << c.text;
        EXPECT_TRUE(out.rows.empty()) << c.text;
    }
}

TEST(SerialSearch, TheStopFlagEndsTheWalkWithTheRowsFoundSoFar) {
    OneDesk desk;
    desk.Build();
    std::atomic<bool> stop{false};
    std::vector<SearchProgress> seen;
    SearchControl control;
    control.stop = &stop;
    control.progress = [&](const SearchProgress& p) {
        seen.push_back(p);
        stop = true;
    };
    const SearchOutcome out = desk.Search("0000", control);
    EXPECT_TRUE(out.stopped);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].files, 1u);
    EXPECT_EQ(out.rows.size(), seen[0].rows);
    EXPECT_EQ(out.message.rfind("Ricerca interrotta, risultato parziale: ", 0), 0u) << out.message;

    SearchControl counting;
    std::size_t files = 0;
    counting.progress = [&](const SearchProgress& p) { files = p.files; };
    EXPECT_FALSE(desk.Search("0000", counting).stopped);
    EXPECT_EQ(files, 3u);
}

TEST(SerialSearch, AMissingWorkFolderIsSaid) {
    TempFolder dir;
    SerialIndex index(10);
    const WorkFolder work(dir.Path() / "nowhere");
    const SearchOutcome out = SearchSerial(work, index, "AB12");
    EXPECT_EQ(out.message, "Cartella lavoro non trovata: " + work.Utf8());
}

TEST(SerialSearch, DatesOfTheName) {
    EXPECT_EQ(SearchDate("240317093005"), "17/03/2024 09:30");
    EXPECT_EQ(SearchDate("991231235959"), "31/12/2099 23:59");
    EXPECT_EQ(SearchDate("2403"), "2403");
    EXPECT_EQ(SearchDate(""), "");
}

// Lines cut into 99-byte pieces as the registry reads them: one result per piece,
// a match across two pieces in neither.
TEST(ForEachPieceContaining, EveryPieceHoldingTheTextOnce) {
    const std::string long1 = std::string(97, 'x') + "ABCD" + std::string(40, 'y');  // straddles
    const std::string long2 = std::string(99, 'x') + "ABCD" + std::string(10, 'y') + "ABCD";
    const std::string bytes = "ABCDABCD\r\n" + long1 + "\n" + long2 + "\r\nnone\nlast ABCD";
    std::vector<std::string> pieces;
    ForEachPieceContaining(bytes, "ABCD", [&](std::string_view piece) {
        pieces.emplace_back(piece);
        return false;
    });
    EXPECT_EQ(pieces, (std::vector<std::string>{"ABCDABCD", "ABCD" + std::string(10, 'y') + "ABCD",
                                                "last ABCD"}));

    int calls = 0;
    EXPECT_TRUE(ForEachPieceContaining(bytes, "ABCD", [&](std::string_view) { return ++calls; }));
    EXPECT_EQ(calls, 1);
}

}  // namespace

// ---- The index's answer against the walk ------------------------------------
//
// A random tree (serial lines of both columns, notes, short and lower-case codes,
// long lines, archived shipments, the warehouse), then random changes: scans,
// the list commands, the warehouse's moves, archiving, lines another desk moves
// (written past this program's file layer, as this desk sees them) and serials
// it scans (read into the index as the journal gives them), a new build now and
// then. After every change, texts drawn from the lines are searched both ways:
// the rows are the same, row for row.

namespace {

struct Property {
    std::mt19937 rng;
    OneDesk desk;
    std::vector<fs::path> shipments;  // the ".spd" or ".spx" of each
    std::size_t answered = 0, searches = 0;
    std::string moved;  // the last line another desk moved

    explicit Property(unsigned seed) : rng(seed) {}

    std::size_t Below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
    std::string Serial() {
        static constexpr char kChars[] = "AB01";
        std::string s;
        for (int i = 0; i < 10; ++i) s += kChars[Below(4)];
        return s;
    }
    // Most shipments hold serial lines alone; the others anything.
    std::string Line(bool plain = false) {
        if (plain)
            return Below(4) == 0 ? Serial() + "\t" + Serial() : Serial();
        switch (Below(10)) {
            case 0: return Serial() + "\t" + Serial();
            case 1: return "NOTA " + Serial().substr(0, 6) + " cliente";
            case 2: return Serial().substr(0, 5);
            case 3: return "b01a" + Serial().substr(0, 6);
            case 4: return std::string(95, '-') + Serial();  // cut in two pieces
            case 5: return "";
            default: return Serial();
        }
    }
    static std::string Bytes(const std::vector<std::string>& lines) {
        std::string b;
        for (const std::string& l : lines) b += l + "\r\n";
        return b;
    }
    static std::vector<std::string> LinesOf(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> lines;
        for (std::size_t at = 0, lf; at < all.size(); at = lf + 2) {
            lf = all.find("\r\n", at);
            if (lf == all.npos)
                lf = all.size();
            lines.push_back(all.substr(at, lf - at));
        }
        return lines;
    }
    static void Rewrite(const fs::path& file, const std::vector<std::string>& lines) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << Bytes(lines);
    }

    void MakeTree() {
        const char* destinations[] = {"ROMA", "MILANO", "NAPOLI"};
        for (int i = 0; i < 10; ++i) {
            std::vector<std::string> lines(Below(8));
            const bool plain = Below(3) != 0;
            for (std::string& l : lines) l = Line(plain);
            char stamp[13];
            std::snprintf(stamp, sizeof stamp, "2406%02d1000%02d", 1 + i, i);
            shipments.push_back(desk.Write(Id(destinations[Below(3)], Below(2) ? "Air" : "Truck",
                                              stamp, "A100"),
                                           Below(4) == 0 ? kArchivedExtension : kOpenExtension,
                                           Bytes(lines)));
        }
        desk.dir.Write("Magazzino.spd", Bytes({Serial(), Serial(), Line()}));
    }

    fs::path Any() { return shipments[Below(shipments.size())]; }
    OwnList Own(const fs::path& file) {
        return {desk.work, file, [file](const Entries& rest) { return SaveTo(file, rest); }};
    }

    void Change() {
        fs::path a = Any();
        const bool open = a.extension() == PathFromUtf8(kOpenExtension);
        const Entries list = LoadEntries(a);
        const std::vector<int> one{list.empty() ? 0 : static_cast<int>(Below(list.size()))};
        switch (Below(9)) {
            case 0: {  // a scan
                const std::string s = Serial();
                if (open && CheckSerial(desk.index, s, desk.work).result == CheckResult::Accepted) {
                    ASSERT_TRUE(AppendEntries(a, {s}));
                }
                break;
            }
            case 1: {  // "Esporta a esistente ..."
                const fs::path b = Any();
                if (open && !list.empty() && b != a)
                    ExportToExistingShipment(list, one, b, Own(a));
                break;
            }
            case 2:  // "Esporta a magazzino ..."
                if (open && !list.empty())
                    ExportToWarehouse(list, one, Own(a));
                break;
            case 3: {  // "Importa da magazzino ..."
                Entries rest = LoadEntries(desk.work.Warehouse());
                if (open && !rest.empty()) {
                    const Entries taken{rest.front()};
                    rest.erase(rest.begin());
                    ImportFromWarehouse(list, taken, rest, Own(a));
                }
                break;
            }
            case 4:  // "Elimina"
                if (open && !list.empty())
                    DeleteSelected(list, one, Own(a).save);
                break;
            case 5:  // "Esporta a JDE": archived
                if (open) {
                    fs::path base = a;
                    ASSERT_TRUE(ArchiveShipment(base.replace_extension()));
                    for (fs::path& s : shipments) {
                        if (s == a)
                            s.replace_extension(PathFromUtf8(kArchivedExtension));
                    }
                }
                break;
            case 6: {  // another desk moves a line, whatever it holds
                const fs::path b = Any();
                std::vector<std::string> from = LinesOf(a), to = LinesOf(b);
                if (b != a && !from.empty()) {
                    // A line besides serials when there is one, half the time.
                    std::size_t i = Below(from.size());
                    for (std::size_t k = 0; k < from.size() && Below(2) == 0; ++k) {
                        if (from[k].size() != kSerialLength) {
                            i = k;
                            break;
                        }
                    }
                    to.push_back(from[i]);
                    moved = from[i];
                    from.erase(from.begin() + static_cast<std::ptrdiff_t>(i));
                    Rewrite(b, to);
                    Rewrite(a, from);
                }
                break;
            }
            case 7: {  // another desk scans, and the journal tells this one
                const std::string s = Serial();
                if (!desk.index.Contains(s)) {
                    std::ofstream(a, std::ios::binary | std::ios::app) << s << "\r\n";
                    desk.index.Add(s, IndexTable::FirstColumn, desk.index.RegisterFile(a));
                }
                break;
            }
            default:
                desk.Build();
        }
    }

    static std::vector<std::string> Rows(const SearchOutcome& out) {
        std::vector<std::string> rows;
        for (const SearchRow& r : out.rows)
            rows.push_back(r.line + " | " + PathToUtf8(r.file) + " | " +
                           std::to_string(static_cast<int>(r.state)));
        return rows;
    }

    void Compare(const std::string& text) {
        SearchControl walk;
        walk.walk = true;
        const SearchOutcome fromIndex = desk.Search(text);
        const SearchOutcome walked = desk.Search(text, walk);
        ASSERT_TRUE(walked.walked);
        ++searches;
        if (!fromIndex.walked)
            ++answered;
        EXPECT_EQ(Rows(fromIndex), Rows(walked)) << "text " << text;
        EXPECT_EQ(fromIndex.message, walked.message) << "text " << text;
    }

    // Texts from what the files hold now: parts and whole serials, and one
    // the serials' letters make at random.
    void Searches() {
        std::vector<std::string> lines = LinesOf(Any());
        const std::vector<std::string> warehouse = LinesOf(desk.work.Warehouse());
        lines.insert(lines.end(), warehouse.begin(), warehouse.end());
        for (int k = 0; k < 3 && !lines.empty(); ++k) {
            const std::string& line = lines[Below(lines.size())];
            if (line.size() < kMinSearchLength)
                continue;
            const std::size_t length = kMinSearchLength + Below(7);
            const std::size_t at = Below(line.size() - kMinSearchLength + 1);
            Compare(line.substr(at, length));
        }
        Compare(Serial().substr(0, 4));
        Compare(Serial());
        if (moved.size() >= kMinSearchLength)
            Compare(moved.substr(moved.size() - kMinSearchLength));
    }
};

}  // namespace

TEST(SerialSearchProperty, TheIndexAnswersAsTheWalkDoesAfterRandomChanges) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        Property p(seed);
        p.MakeTree();
        p.desk.Build();
        for (int step = 0; step < 80 && !::testing::Test::HasFailure(); ++step) {
            SCOPED_TRACE(step);
            p.Change();
            p.Searches();
        }
        // The walk is the reference; the point is that the index answers most.
        EXPECT_GT(p.answered * 2, p.searches) << p.answered << " of " << p.searches;
        std::printf("seed %u: %zu of %zu searches answered from the index\n", seed, p.answered,
                    p.searches);
    }
}
