// The start-up build as it runs, under faults of every kind of file call: a
// folder's listing, a status, an open, a read, a close. Each run gives either
// the index a clean build gives (entry for entry, each with its file) or says
// what it could not read, with the message the launcher shows; never a smaller
// index in silence. The table runs the build inline, failing each call of a kind
// in turn (the n-th, for every n a clean build makes), and on its threads,
// failing every call of a kind; with and without a kept index.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/file_io.h"
#include "common/texts.h"
#include "file_fault_guard.h"
#include "serials/serial_index.h"
#include "temp_folder.h"

using namespace torvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr IndexTable kTables[] = {IndexTable::FirstColumn, IndexTable::SecondColumn,
                                  IndexTable::Warehouse};

// Every entry of every table with the file it came from.
using Snapshot = std::vector<std::pair<std::string, std::string>>;

Snapshot SnapshotOf(const SerialIndex& index) {
    Snapshot out;
    for (const IndexTable table : kTables) {
        for (std::size_t i = 0; i < index.Count(table); ++i) {
            out.emplace_back(std::string(index.Entry(table, i)),
                             PathToUtf8(index.FileOf(table, i)));
        }
    }
    return out;
}

// A small tree: both columns, an archived shipment, an empty file, a file longer
// than one read chunk, and the warehouse.
void WriteTree(const TempFolder& work) {
    work.Write("ROMA/Air/2403/a.spd", "AAAAA00001\r\nAAAAA00002\tAAAAA00003\r\n");
    work.Write("ROMA/Air/2403/b.spx", "BBBBB00001\r\n");
    work.Write("ROMA/Truck/2404/c.spd", "CCCCC00001\r\nCCCCC00002\r\nCCCCC00003\r\n");
    work.Write("MILANO/Boat/2401/e.spd", "");
    std::string longer;
    for (int i = 0; i < 30; ++i) longer += "DDDDD000" + std::to_string(10 + i) + "\r\n";
    work.Write("MILANO/Boat/2401/d.spd", longer);
    work.Write("Magazzino.spd", "WHSE000001\tWHSE000002\r\n");
}

constexpr std::size_t kBuffer = 128;  // d.spd takes three chunks

struct FaultRun {
    Snapshot snapshot;
    BuildReport report;
};

FaultRun Build(const fs::path& root, const fs::path& saved, bool inlineBuild) {
    SerialIndex index(1000);
    BuildOptions options;
    options.bufferSize = kBuffer;
    options.savedIndex = saved;
    options.settleTime = 0ms;
    options.inlineBuild = inlineBuild;
    FaultRun run;
    run.report = BuildSerialIndex(index, WorkFolder(root), options);
    run.snapshot = SnapshotOf(index);
    return run;
}

const char* KindName(FileCall kind) {
    return FileCallName(kind);
}

// What a run under a fault must be: the clean index, or the unread parts said.
// Counts the runs of each outcome.
struct Tally {
    int clean = 0;
    int reported = 0;
};

void ExpectCleanOrReported(const FaultRun& run, const Snapshot& clean, Tally& tally) {
    EXPECT_FALSE(run.report.workFolderMissing);
    if (run.report.unreadable == 0) {
        EXPECT_EQ(run.snapshot, clean) << "a smaller index, and nothing said";
        ++tally.clean;
        return;
    }
    ++tally.reported;
    EXPECT_FALSE(run.report.firstUnreadable.empty());
    const std::string message =
        text::UnreadableReport(run.report.unreadable, PathToUtf8(run.report.firstUnreadable));
    EXPECT_NE(message.find(std::to_string(run.report.unreadable) +
                           (run.report.unreadable == 1 ? " file o cartella non letto"
                                                       : " file o cartelle non letti")),
              std::string::npos)
        << message;
    EXPECT_NE(message.find(PathToUtf8(run.report.firstUnreadable)), std::string::npos);
    // What it did index is what the clean build indexed from the same files.
    for (const auto& entry : run.snapshot) {
        EXPECT_NE(std::find(clean.begin(), clean.end(), entry), clean.end())
            << entry.first << " from " << entry.second;
    }
}

}  // namespace

TEST(BuildFaultTest, EveryFaultGivesTheCleanIndexOrSaysWhatWasNotRead) {
    TempFolder work;
    WriteTree(work);
    TempFolder data;
    const fs::path saved = data.Path() / "indice_seriali.dat";
    {
        SerialIndex index(1000);
        BuildOptions options;
        options.settleTime = 0ms;
        const BuildReport report = BuildSerialIndex(index, WorkFolder(work.Path()), options);
        ASSERT_TRUE(SaveSerialIndex(index, report, saved));
    }
    // A file changed since the index was kept: read, the others taken from it.
    work.Write("ROMA/Truck/2404/c.spd",
               "CCCCC00001\r\nCCCCC00002\r\nCCCCC00003\r\nCCCCC00004\r\n");

    const FileCall kinds[] = {FileCall::List, FileCall::Stat, FileCall::Open, FileCall::Read,
                              FileCall::Close};
    for (const bool kept : {false, true}) {
        const fs::path given = kept ? saved : fs::path();
        const FaultRun clean = Build(work.Path(), given, true);
        ASSERT_EQ(clean.report.unreadable, 0u);
        ASSERT_EQ(clean.report.files, 5u);
        ASSERT_EQ(clean.report.savedIndexUsed, kept);
        if (kept) {
            ASSERT_EQ(clean.report.fromSaved, 4u);
        }
        ASSERT_EQ(clean.snapshot.size(), 40u);
        ASSERT_EQ(Build(work.Path(), given, false).snapshot, clean.snapshot);

        for (const FileCall kind : kinds) {
            SCOPED_TRACE(std::string(kept ? "kept index, " : "no kept index, ") + KindName(kind));
            int calls = 0;
            {
                FileFaultGuard count([&](FileCall call, bool) {
                    calls += call == kind;
                    return 0;
                });
                EXPECT_EQ(Build(work.Path(), given, true).snapshot, clean.snapshot);
            }
            Tally tally;
            for (int n = 1; n <= calls; ++n) {
                SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls));
                int seen = 0;
                FileFaultGuard fault([&](FileCall call, bool) {
                    return call == kind && ++seen == n ? EIO : 0;
                });
                ExpectCleanOrReported(Build(work.Path(), given, true), clean.snapshot, tally);
            }
            // Every call of the kind failing, on the build's threads.
            {
                SCOPED_TRACE("every call, threads");
                FileFaultGuard fault(FileFaultGuard::Failing(kind, EIO));
                ExpectCleanOrReported(Build(work.Path(), given, false), clean.snapshot, tally);
            }
            std::printf("[ faults   ] %s, %s: %d calls; %d runs gave the clean index, %d said "
                        "what they could not read\n",
                        kept ? "kept index" : "no kept index", KindName(kind), calls, tally.clean,
                        tally.reported);
        }
    }
}
