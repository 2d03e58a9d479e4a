// The registry's promise as one property over random sequences of every command
// that writes entries (scans into either column, the list commands, warehouse
// export and import, delete, JDE export and archive, a restart that rebuilds
// the index), run on a small work folder through the same domain functions the
// windows call: after every step, every serial held by any shipment file or the
// warehouse is refused when scanned into a new shipment, with a message naming a
// file that holds it. The files are read back independently of the registry.
// Seeds are fixed; a failure prints the seed and the step.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/line_format.h"
#include "serials/serial_index.h"
#include "shipment/list_transfer.h"
#include "shipment/open_shipment.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"
#include "temp_folder.h"
#include "warehouse/warehouse_file.h"

using namespace torvane;
namespace fs = std::filesystem;

namespace {

bool CanBeSerial(std::string_view ten) {
    return ten.size() == 10 && std::all_of(ten.begin(), ten.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
           });
}

// The serials a file holds, read the slow way: each piece (text-mode line read,
// 99 bytes at most) holds one at its start and one after its first TAB.
std::set<std::string> HeldBy(const fs::path& file) {
    std::string bytes;
    std::set<std::string> held;
    if (!ReadFileBytes(file, bytes))
        return held;
    DropCrBeforeLf(bytes);
    ForEachPiece(bytes, 99, [&](std::string_view piece) {
        const std::string_view text =
            piece.back() == '\n' ? piece.substr(0, piece.size() - 1) : piece;
        if (CanBeSerial(text.substr(0, 10)))
            held.emplace(text.substr(0, 10));
        const auto tab = text.find('\t');
        if (tab != text.npos && CanBeSerial(text.substr(tab + 1, 10)))
            held.emplace(text.substr(tab + 1, 10));
    });
    return held;
}

// Every serial held under the work folder, with the files that hold it: the
// shipment files ("*.sp?" three folders down, no folder beginning with ".") and
// the warehouse.
std::map<std::string, std::set<fs::path>> AllHeld(const fs::path& work) {
    std::map<std::string, std::set<fs::path>> all;
    std::vector<fs::path> files{work / "Magazzino.spd"};
    for (const auto& d : fs::directory_iterator(work)) {
        if (!d.is_directory() || d.path().filename().string()[0] == '.')
            continue;
        for (const auto& m : fs::directory_iterator(d.path())) {
            if (!m.is_directory() || m.path().filename().string()[0] == '.')
                continue;
            for (const auto& y : fs::directory_iterator(m.path())) {
                if (!y.is_directory() || y.path().filename().string()[0] == '.')
                    continue;
                for (const auto& f : fs::directory_iterator(y.path())) {
                    const std::string ext = f.path().extension().string();
                    if (f.is_regular_file() && ext.size() == 4 && ext.rfind(".sp", 0) == 0)
                        files.push_back(f.path());
                }
            }
        }
    }
    for (const fs::path& file : files) {
        for (const std::string& serial : HeldBy(file)) all[serial].insert(file);
    }
    return all;
}

struct Shipment {
    ShipmentIdentity id;
    bool archived = false;
};

// One desk on one work folder, driven the way its windows drive the domain.
class OneDesk {
public:
    explicit OneDesk(unsigned seed) : rng_(seed) {
        work_ = dir_.Path() / "work";
        fs::create_directory(work_);
        Restart();
    }

    // One random command; returns its name, for the trace.
    std::string Step() {
        if (open_ < 0 || rng_() % 12 == 0)
            return OpenOrCreate();
        switch (rng_() % 10) {
            case 0:
            case 1:
            case 2:
                return Scan(0);
            case 3:
                return Scan(1);
            case 4:
                return ExportToNew();
            case 5:
                return ExportToExisting();
            case 6:
                return ExportToWarehouse();
            case 7:
                return ImportFromWarehouse();
            case 8:
                return rng_() % 2 ? Delete() : ExportJde();
            default:
                return rng_() % 3 == 0 ? Restart() : Scan(0);
        }
    }

    // The property: every held serial is refused when scanned into a new
    // shipment, naming a file that holds it.
    void CheckEveryHeldSerialIsRefused() {
        for (const auto& [serial, files] : AllHeld(work_)) {
            Entries fresh;
            const SubmitOutcome out = SubmitSerial(fresh, *index_, serial, WorkFolder(work_), 0);
            ASSERT_EQ(out.result, SubmitResult::FoundInFile)
                << serial << " is held by " << files.begin()->string() << " but was "
                << (out.Accepted() ? "accepted" : "refused with: " + out.message);
            const std::string marker = "\ntrovato in\n";
            const auto at = out.message.rfind(marker);
            ASSERT_NE(at, std::string::npos) << out.message;
            const fs::path named = PathFromUtf8(out.message.substr(at + marker.size()));
            ASSERT_TRUE(files.count(named))
                << serial << " named in " << named << ", which does not hold it";
        }
    }

    std::size_t HeldCount() { return AllHeld(work_).size(); }

private:
    fs::path Base(const ShipmentIdentity& id) { return BuildShipmentPath(PathToUtf8(work_), id); }
    fs::path OpenFile() { return WithExtension(Base(shipments_[open_].id), kOpenExtension); }

    SaveListFn Saver() {
        return [this](const Entries& e) { return SaveShipmentFile(Base(shipments_[open_].id), e); };
    }
    OwnList Own() { return {WorkFolder(work_), OpenFile(), Saver()}; }

    ShipmentIdentity NewIdentity(bool twoProducts) {
        static const char* const kDestinations[] = {"ROMA", "MILANO"};
        static const char* const kMethods[] = {"Air", "Truck"};
        ShipmentIdentity id;
        id.destination = kDestinations[rng_() % 2];
        id.method = kMethods[rng_() % 2];
        // A week and a second apart: every name new, several year-month folders.
        ++clock_;
        id.timestamp = FormatTimestamp(std::time_t{1704103200} + clock_ * (7 * 86400 + 1));
        id.code1 = "A100";
        id.description1 = "Bullone";
        if (twoProducts) {
            id.code2 = "B200";
            id.description2 = "Dado";
        }
        id.total = 10;
        return id;
    }

    // Selected rows, in ascending order (as the list reports them).
    std::vector<int> Select() {
        std::vector<int> rows;
        for (int i = 0; i < static_cast<int>(entries_.size()); ++i) {
            if (rng_() % 3 == 0)
                rows.push_back(i);
        }
        return rows;
    }

    // A serial to scan: mostly new ones, sometimes one held now or once.
    std::string PickSerial() {
        if (!scanned_.empty() && rng_() % 3 == 0)
            return scanned_[rng_() % scanned_.size()];
        char s[16];
        std::snprintf(s, sizeof s, "P%09u", next_++);
        return s;
    }

    std::string OpenOrCreate() {
        std::vector<int> open;
        for (int i = 0; i < static_cast<int>(shipments_.size()); ++i) {
            if (!shipments_[i].archived)
                open.push_back(i);
        }
        if (!open.empty() && rng_() % 2) {
            open_ = open[rng_() % open.size()];
            entries_ = LoadEntries(OpenFile());
            return "open " + OpenFile().filename().string();
        }
        shipments_.push_back({NewIdentity(rng_() % 3 == 0), false});
        open_ = static_cast<int>(shipments_.size()) - 1;
        entries_.clear();
        EXPECT_TRUE(SaveShipmentFile(Base(shipments_[open_].id), entries_));
        return "new " + OpenFile().filename().string();
    }

    std::string Scan(int column) {
        if (!shipments_[open_].id.HasSecondProduct())
            column = 0;  // the window offers no second column
        const std::string serial = PickSerial();
        const bool held = AllHeld(work_).count(serial) > 0;
        Entries entries = entries_;
        const SubmitOutcome out = SubmitSerial(entries, *index_, serial, WorkFolder(work_), column);
        if (held) {
            EXPECT_FALSE(out.Accepted()) << serial << " is held but was accepted";
        } else if (out.result != SubmitResult::NoRoom && out.result != SubmitResult::InList) {
            EXPECT_TRUE(out.Accepted()) << serial << " is held nowhere: " << out.message;
        }
        if (out.Accepted()) {
            EXPECT_TRUE(SaveShipmentFile(Base(shipments_[open_].id), entries));
            entries_ = entries;
            if (std::find(scanned_.begin(), scanned_.end(), serial) == scanned_.end())
                scanned_.push_back(serial);
        }
        return "scan " + serial + " into column " + std::to_string(column + 1);
    }

    std::string ExportToNew() {
        const bool two = rng_() % 2;
        ShipmentIdentity target = NewIdentity(two);
        if (!CheckExportToNew(shipments_[open_].id, target).accepted)
            return "export to new (refused)";
        const TransferOutcome out = ExportToNewShipment(entries_, Select(), Base(target), Own());
        EXPECT_TRUE(out.written);
        shipments_.push_back({target, false});
        entries_ = out.remaining;
        return "export " + std::to_string(out.count) + " to new";
    }

    std::string ExportToExisting() {
        std::vector<int> others;
        for (int i = 0; i < static_cast<int>(shipments_.size()); ++i) {
            if (i != open_ && !shipments_[i].archived)
                others.push_back(i);
        }
        if (others.empty())
            return "export to existing (none)";
        const fs::path chosen =
            WithExtension(Base(shipments_[others[rng_() % others.size()]].id), kOpenExtension);
        if (!CheckExportToExisting(shipments_[open_].id, OpenFile(), chosen).accepted)
            return "export to existing (refused)";
        const TransferOutcome out = ExportToExistingShipment(entries_, Select(), chosen, Own());
        EXPECT_TRUE(out.written);
        entries_ = out.remaining;
        return "export " + std::to_string(out.count) + " to " + chosen.filename().string();
    }

    std::string ExportToWarehouse() {
        const TransferOutcome out =
            torvane::ExportToWarehouse(entries_, Select(), Own());
        EXPECT_TRUE(out.written);
        entries_ = out.remaining;
        return "export " + std::to_string(out.count) + " to the warehouse";
    }

    std::string ImportFromWarehouse() {
        const std::string work = PathToUtf8(work_);
        const Entries asRead = ReadEntries(WorkFolder(work_).Warehouse()).value_or(Entries{});
        Entries shown = asRead;
        std::sort(shown.begin(), shown.end());  // the window's display order
        std::vector<int> selected;
        for (int i = 0; i < static_cast<int>(shown.size()); ++i) {
            if (rng_() % 2)
                selected.push_back(i);
        }
        const WarehouseTake take = SplitWarehouse(shown, selected);
        const TransferOutcome out =
            torvane::ImportFromWarehouse(entries_, take.taken, take.remaining, Own());
        EXPECT_TRUE(out.written);
        entries_ = out.remaining;
        return "import " + std::to_string(out.count) + " from the warehouse";
    }

    std::string Delete() {
        const TransferOutcome out = DeleteSelected(entries_, Select(), Saver());
        EXPECT_TRUE(out.written);
        entries_ = out.remaining;
        return "delete " + std::to_string(out.count);
    }

    std::string ExportJde() {
        const std::string name = OpenFile().filename().string();
        EXPECT_TRUE(ArchiveShipment(Base(shipments_[open_].id)));
        shipments_[open_].archived = true;
        open_ = -1;
        return "JDE export and archive " + name;
    }

    std::string Restart() {
        index_ = std::make_unique<SerialIndex>(1000);
        const BuildReport report = BuildSerialIndex(*index_, WorkFolder(work_));
        EXPECT_EQ(report.unreadable, 0u);
        EXPECT_EQ(report.dropped, 0u);
        return "restart";
    }

    TempFolder dir_;
    fs::path work_;
    std::mt19937 rng_;
    std::unique_ptr<SerialIndex> index_;
    std::vector<Shipment> shipments_;
    int open_ = -1;  // the shipment whose window is open
    Entries entries_;
    std::vector<std::string> scanned_;
    unsigned next_ = 1;
    int clock_ = 0;
};

}  // namespace

TEST(RegistryPropertyTest, EveryHeldSerialIsRefusedAfterEveryCommand) {
    constexpr unsigned kSeeds[] = {20240317, 7, 1234567};
    constexpr int kSteps = 150;
    for (const unsigned seed : kSeeds) {
        OneDesk desk(seed);
        std::ostringstream trace;
        for (int step = 0; step < kSteps; ++step) {
            const std::string command = desk.Step();
            trace << step << ": " << command << "\n";
            SCOPED_TRACE(::testing::Message()
                         << "seed " << seed << ", step " << step << " (" << command << ")");
            desk.CheckEveryHeldSerialIsRefused();
            if (::testing::Test::HasFailure()) {
                ADD_FAILURE() << "seed " << seed << ", commands so far:\n" << trace.str();
                return;
            }
        }
        // The sequence did build up a registry worth checking.
        EXPECT_GE(desk.HeldCount(), 20u) << "seed " << seed;
    }
}
