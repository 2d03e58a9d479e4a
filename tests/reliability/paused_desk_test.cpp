// A desk paused while it holds a lock (a laptop closed, a virtual machine
// stopped, a save slow on a file server), for longer than every bound, while
// another desk starts. The paused desk is a process of its own that stops
// itself (SIGSTOP) at the step a case names; the parent waits for it to be
// stopped (waitpid), starts a desk of its own, waits until that desk's Join
// has waited past the longest bound by as much again (it asks its caller every
// kJoinSlice past a bound), lets the paused desk go on (SIGCONT) and
// checks that the start-up built on nothing it did not see: the serial the
// paused desk was scanning or moving is refused, and a journal a running desk
// wrote to is not emptied.
//
// POSIX only (fork, exec, SIGSTOP).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "common/file_io.h"
#include "desks/desk.h"
#include "memory_settings_store.h"
#include "serials/serial_index.h"
#include "settings/settings_store.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"
#include "temp_folder.h"
#include "warehouse/warehouse_file.h"

using namespace torvane;
namespace fs = std::filesystem;

namespace {

constexpr const char* kChildVariable = "TORVANE_PAUSED_DESK_CHILD";
constexpr int kReportFd = 101;
constexpr const char* kSerial = "PAUSE00001";

ShipmentIdentity PausedShipment() {
    ShipmentIdentity id;
    id.destination = "ROMA";
    id.method = "Air";
    id.timestamp = "240317093001";
    id.code1 = "A100";
    id.description1 = "Valvola";
    id.total = 10;
    return id;
}

void Report(const std::string& line) {
    const std::string out = line + "\n";
    (void)!::write(kReportFd, out.data(), out.size());
}

// ---- The paused desk ----

// Each case stops the desk at the step it names, holding what that step holds:
//   empty      inside its Join, as the first desk, about to empty the journal
//              (the registry range and presence exclusive);
//   registry   a scan recorded in the journal, its registry step not ended;
//   saves      a scan recorded, the registry let go, its save not made (the
//              range of scan saves);
//   warehouse  an "Importa" that chose the serial in the warehouse, neither
//              its shipment nor the warehouse written yet (the warehouse's range);
//   moves      a command between two writes (the range of moves).
[[noreturn]] void RunPaused(const std::string& job) {
    std::istringstream in(job);
    std::string what, work;
    in >> what;
    in.get();
    std::getline(in, work);
    MemorySettingsStore settings;
    settings.texts[std::string(setting::kWorkFolder)] = work;
    const WorkFolder folder = WorkFolder::FromSettings(settings);
    const fs::path base = ShipmentBase(folder, PausedShipment());
    Desk desk("FERMA");
    if (what == "empty") {
        SetFileCallHook([](FileCall call, bool) {
            if (call == FileCall::Truncate)
                ::raise(SIGSTOP);
            return 0;
        });
    }
    if (!desk.Join(folder).Joined())
        ::_exit(3);
    SetFileCallHook(nullptr);
    SerialIndex index(1000);
    BuildSerialIndex(index, folder);
    desk.CatchUp(index);
    Report("J");
    if (what == "empty") {
        for (;;) ::pause();  // runs until killed
    }
    if (what == "registry" || what == "saves") {
        RangeHold registry = desk.TakeRegistry();
        desk.CatchUp(index);
        if (!registry ||
            CheckSerial(index, kSerial, folder, IndexTable::FirstColumn, desk.Gate()).result !=
                CheckResult::Accepted ||
            !desk.Record(kSerial, IndexTable::FirstColumn, WithExtension(base, kOpenExtension)))
            ::_exit(4);
        if (what == "registry")
            ::raise(SIGSTOP);
        RangeHold saves = desk.TakeScanSave();
        registry.Release();
        if (!desk.SyncRecord())
            ::_exit(5);
        if (what == "saves")
            ::raise(SIGSTOP);
        if (!saves || !SaveShipmentFile(base, {kSerial}))
            ::_exit(6);
        ::_exit(0);
    }
    if (what == "warehouse") {
        RangeHold warehouse = desk.TakeWarehouse();
        const EntriesRead rows = ReadWarehouseEntries(folder);
        Entries missing;
        const WarehouseTake take = SplitWantedRows(rows.entries, {kSerial}, missing);
        if (!warehouse || take.taken.size() != 1)
            ::_exit(4);
        ::raise(SIGSTOP);
        const RangeHold moves = desk.TakeWrites();
        if (!moves || !SaveShipmentFile(base, take.taken) || !RewriteWarehouse(folder, take.remaining))
            ::_exit(6);
        ::_exit(0);
    }
    if (what == "moves") {
        const RangeHold moves = desk.TakeWrites();
        if (!moves)
            ::_exit(4);
        ::raise(SIGSTOP);
        ::_exit(0);
    }
    ::_exit(2);
}

[[maybe_unused]] const bool kIsChild = [] {
    if (const char* job = std::getenv(kChildVariable))
        RunPaused(job);
    return false;
}();

// ---- The parent ----

// Waits until the child has stopped itself; false when it ended instead.
bool WaitStopped(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, WUNTRACED) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFSTOPPED(status);
}

int WaitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads one line the child reported.
std::string ReadLine(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// A desk of the parent's that starts while the other is paused: its Join runs
// on a thread of its own, and says when it waits past a bound.
struct StartingDesk {
    explicit StartingDesk(const WorkFolder& folder) : folder(folder) {}

    void Start() {
        thread = std::thread([this] {
            report = desk.Join(folder, [this] {
                std::lock_guard<std::mutex> lock(mutex);
                ++asked;
                changed.notify_all();
                return true;
            });
            BuildSerialIndex(index, folder);
            Signal(built);
        });
    }
    // Until the Join has waited a bound and then the longest bound again, or
    // (had it not waited) the walk is over: the paused desk has then kept its
    // lock longer than every bound.
    void WaitPastEveryBound() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return asked > kPastEveryBound || built; });
    }
    void Finish() {
        thread.join();
        desk.CatchUp(index);
    }
    void Signal(bool& flag) {
        std::lock_guard<std::mutex> lock(mutex);
        flag = true;
        changed.notify_all();
    }

    WorkFolder folder;
    Desk desk{"AVVIO"};
    SerialIndex index{1000};
    JoinReport report;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    static constexpr int kPastEveryBound = Desk::kWritesWait / Desk::kJoinSlice;
    int asked = 0;
    bool built = false;
};

}  // namespace

// The cases run side by side, each on a work folder of its own, so that the
// pauses overlap.
TEST(PausedDesk, AStartWhileADeskIsPausedHoldingALockWaitsAndRefusesItsSerial) {
    struct Case {
        std::string what;
        TempFolder work;
        ChildProcess paused;
        std::unique_ptr<StartingDesk> starting;
    };
    std::vector<std::unique_ptr<Case>> cases;
    for (const char* what : {"registry", "saves", "warehouse", "moves"}) {
        auto c = std::make_unique<Case>();
        c->what = what;
        c->work.Write("Magazzino.spd", c->what == "warehouse"
                                           ? std::string(kSerial) + "\r\nWHSE000001\r\n"
                                           : std::string("WHSE000001\r\n"));
        c->paused = StartSelf(kChildVariable, c->what + " " + c->work.Utf8(), kReportFd);
        ASSERT_GT(c->paused.pid, 0);
        cases.push_back(std::move(c));
    }
    for (auto& c : cases) {
        ASSERT_EQ(ReadLine(c->paused.fd), "J") << c->what;
        ASSERT_TRUE(WaitStopped(c->paused.pid)) << c->what;
        c->starting = std::make_unique<StartingDesk>(WorkFolder(c->work.Path()));
        c->starting->Start();
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c->what);
        StartingDesk& starting = *c->starting;
        starting.WaitPastEveryBound();
        ::kill(c->paused.pid, SIGCONT);
        EXPECT_EQ(WaitExit(c->paused.pid), 0);
        ::close(c->paused.fd);
        starting.Finish();

        EXPECT_GT(starting.asked, StartingDesk::kPastEveryBound);
        EXPECT_TRUE(starting.report.Joined());
        EXPECT_TRUE(starting.report.waited);
        if (c->what == "moves")
            continue;
        // The serial the paused desk was scanning or moving is refused here.
        RangeHold registry = starting.desk.TakeRegistry();
        EXPECT_TRUE(registry);
        if (!registry)
            continue;
        starting.desk.CatchUp(starting.index);
        const CheckOutcome out = CheckSerial(starting.index, kSerial, starting.folder,
                                             IndexTable::FirstColumn, starting.desk.Gate());
        EXPECT_EQ(out.result, CheckResult::FoundInFile);
    }
}

// The first desk stalls before it empties the journal; a desk starting then
// must not run without presence, or a third desk would later take the folder
// for empty and drop the journal's lines of the desk still running.
TEST(PausedDesk, NoDeskRunsWithoutPresenceWhileTheFirstStallsBeforeEmptyingTheJournal) {
    TempFolder work;
    work.Write(".torvane.lock", "");  // desks ran here before
    const fs::path journal = work.Write(".torvane.journal", "OLD0000001\t1\tR/A/2403/x.spd\n");
    const WorkFolder folder(work.Path());
    const ChildProcess first = StartSelf(kChildVariable, "empty " + work.Utf8(), kReportFd);
    ASSERT_GT(first.pid, 0);
    ASSERT_TRUE(WaitStopped(first.pid));

    StartingDesk second(folder);
    second.Start();
    second.WaitPastEveryBound();
    ::kill(first.pid, SIGCONT);
    EXPECT_EQ(ReadLine(first.fd), "J");
    second.Finish();
    EXPECT_GT(second.asked, StartingDesk::kPastEveryBound);
    EXPECT_TRUE(second.report.Joined());
    EXPECT_TRUE(second.report.presence);
    EXPECT_FALSE(second.report.journalEmptied);

    // The second desk accepts a serial; the first ends.
    {
        RangeHold registry = second.desk.TakeRegistry();
        ASSERT_TRUE(registry);
        second.desk.CatchUp(second.index);
        ASSERT_TRUE(second.desk.Record("SECOND0001", IndexTable::FirstColumn,
                                       work.Path() / "R/A/2403/y.spd"));
        ASSERT_TRUE(second.desk.SyncRecord());
    }
    ::kill(first.pid, SIGKILL);
    WaitExit(first.pid);
    ::close(first.fd);

    // A third desk starts while the second still runs: the journal stays.
    Desk third("TERZA");
    const JoinReport joined = third.Join(folder);
    EXPECT_TRUE(joined.Joined());
    EXPECT_FALSE(joined.journalEmptied);
    EXPECT_NE(ReadAll(journal).find("SECOND0001"), std::string::npos);
}
