// Crashes during saves: a child process saves a growing shipment (or rewrites
// the warehouse, or appends) and is killed with SIGKILL, either just before each
// file call in turn or at random moments. After every kill the files on disk
// must hold the old content or the new, whole; the ".bak" never changes once
// made; a temporary file left behind is never read as a shipment and does not
// stop the next save.
//
// Each child is this same test program started afresh (fork, then exec): it
// starts with the state of a program run after a restart, not a copy of the
// test's (the temporary names are drawn from a per-process generator that a bare
// fork would copy, so every child would pick the names a killed one left behind).
// On Windows the child is spawned with the report pipe as an inherited
// descriptor, and a kill is TerminateProcess, which ends it as abruptly.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include "child_process.h"
#endif
#include "common/file_io.h"
#include "memory_settings_store.h"
#include "serials/serial_index.h"
#include "settings/settings_store.h"
#include "shipment/list_transfer.h"
#include "shipment/move_record.h"
#include "shipment/open_shipment.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"
#include "move_records.h"
#include "temp_folder.h"
#include "warehouse/warehouse_file.h"

using namespace torvane;
namespace fs = std::filesystem;

namespace {

constexpr const char* kChildVariable = "TORVANE_CRASH_CHILD";
constexpr int kReportFd = 100;  // the pipe's write end in the child

// What a child tells the parent, one record per event.
enum class Report : std::uint32_t {
    Start = 1,  // value: the save (or step) about to start
    Kill,       // value: the FileCall it is about to make when it kills itself
    Failed,     // value: the save that returned false
    BadStart,   // value: number of entries found on disk that are not 1..n
    Calls,      // value: file calls made since the hook was set
    Done,
};

struct Record {
    std::uint32_t kind;
    std::uint32_t value;
};

// Entry j of the growing shipment.
std::string Serial(std::size_t j) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "S%09zu", j);
    return buf;
}

Entries FirstSerials(std::size_t n) {
    Entries out;
    out.reserve(n);
    for (std::size_t j = 1; j <= n; ++j) out.push_back(Serial(j));
    return out;
}

std::optional<std::string> ReadIfPresent(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec)))
        return std::nullopt;
    std::string bytes;
    if (!ReadFileBytes(file, bytes))
        return "<unreadable>";
    return bytes;
}

bool LooksLikeShipmentFile(const std::string& name) {
    return name.size() >= 4 && name.compare(name.size() - 4, 3, ".sp") == 0;
}

// The warehouse rows "Importa" takes: every third row.
std::vector<int> EveryThird(std::size_t rows) {
    std::vector<int> out;
    for (std::size_t i = 0; i < rows; i += 3) out.push_back(static_cast<int>(i));
    return out;
}

Entries WarehouseRows() {
    Entries rows;
    for (int i = 1; i <= 12; ++i) {
        char buf[32];
        if (i % 4 == 0)
            std::snprintf(buf, sizeof buf, "W%09d\tX%09d", i, i);
        else
            std::snprintf(buf, sizeof buf, "W%09d", i);
        rows.push_back(buf);
    }
    return rows;
}

Entries AppendedRows(char letter) {
    Entries rows;
    for (int i = 1; i <= 4; ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%c%09d%s", letter, i, i == 2 ? "\tT000000002" : "");
        rows.push_back(buf);
    }
    return rows;
}

// The shipment the tests fill: its base path is MakeShipment's.
ShipmentIdentity CrashIdentity() {
    ShipmentIdentity id;
    id.destination = "ROMA";
    id.method = "Air";
    id.timestamp = "240317093005";
    id.code1 = "A100";
    id.code2 = "B200";
    id.total = 9999;
    return id;
}

// The shipment that "move-existing" sends entries to, beside the one they leave,
// and the one "move-new" makes.
fs::path MoveTarget(const fs::path& base) {
    return base.parent_path() / "240318000000_A100_B200_9.spd";
}
fs::path NewTargetBase(const fs::path& base) {
    return base.parent_path() / "240319000000_A100_B200_9";
}

// ---- The child side --------------------------------------------------------

#ifdef _WIN32
// The exit code of a killed child, as SIGKILL would give 128 + 9.
constexpr unsigned kKilledExitCode = 137;
#endif

void Send(Report kind, std::uint32_t value) {
    const Record r{static_cast<std::uint32_t>(kind), value};
#ifdef _WIN32
    (void)::_write(kReportFd, &r, sizeof r);
#else
    (void)!::write(kReportFd, &r, sizeof r);
#endif
}

// Ends this process at once, as a crash or a power cut would: nothing flushed.
[[noreturn]] void KillSelf() {
#ifdef _WIN32
    ::TerminateProcess(::GetCurrentProcess(), kKilledExitCode);
#else
    ::raise(SIGKILL);
#endif
    std::abort();
}

struct Job {
    std::string kind;      // "save", "append", "import", "move-existing", "move-new",
                           // "move-warehouse" or "finish"
    unsigned killAt = 0;   // kill just before this file call (1-based); 0: never
    bool noLinks = false;  // hard links fail as on a file system without them
    std::size_t last = 0;  // "save": the last serial to enter
    char letter = 'A';     // "append": which rows
    std::string path;      // "append": the file; the others: the work folder

    std::string Encode() const {
        std::ostringstream s;
        s << kind << ' ' << killAt << ' ' << noLinks << ' ' << last << ' ' << letter << ' ' << path;
        return s.str();
    }
    static Job Decode(const std::string& text) {
        Job job;
        std::istringstream s(text);
        s >> job.kind >> job.killAt >> job.noLinks >> job.last >> job.letter;
        s.get();
        std::getline(s, job.path);
        return job;
    }
};

unsigned gCalls = 0;

void SetChildHook(const Job& job) {
    gCalls = 0;
    SetFileCallHook([killAt = job.killAt, noLinks = job.noLinks](FileCall call, bool) -> int {
        if (++gCalls == killAt) {
            Send(Report::Kill, static_cast<std::uint32_t>(call));
            KillSelf();
        }
        if (noLinks && call == FileCall::Link)
            return EPERM;
        return 0;
    });
}

[[noreturn]] void Finish() {
    Send(Report::Calls, gCalls);
    Send(Report::Done, 0);
    ::_exit(0);
}

// File work only, then _exit: the child never returns into the test runner.
[[noreturn]] void RunChild(const char* text) {
    const Job job = Job::Decode(text);
    if (job.kind == "save") {
        // Serial after serial entered as Enter enters it: each one is checked,
        // saved, and only then part of the shipment.
        MemorySettingsStore settings;
        settings.texts[std::string(setting::kWorkFolder)] = job.path;
        OpenShipment shipment(settings, CrashIdentity(), false);
        const LoadOutcome load = shipment.Load();
        if (!load.Loaded() || shipment.Content() != FirstSerials(shipment.Content().size())) {
            Send(Report::BadStart, static_cast<std::uint32_t>(shipment.Content().size()));
            ::_exit(3);
        }
        SerialIndex index(100'000);
        BuildSerialIndex(index, WorkFolder(PathFromUtf8(job.path)));
        SetChildHook(job);
        for (std::size_t s = shipment.Content().size() + 1; s <= job.last; ++s) {
            Send(Report::Start, static_cast<std::uint32_t>(s));
            if (!shipment.Submit(index, Serial(s), 0).Accepted()) {
                Send(Report::Failed, static_cast<std::uint32_t>(s));
                ::_exit(4);
            }
        }
        Finish();
    }
    if (job.kind == "append") {
        SetChildHook(job);
        Send(Report::Start, 1);
        if (!AppendEntries(job.path, AppendedRows(job.letter))) {
            Send(Report::Failed, 1);
            ::_exit(4);
        }
        Finish();
    }
    if (job.kind == "finish") {
        // The next start: the moves cut by a kill are finished.
        const WorkFolder work(PathFromUtf8(job.path));
        SetChildHook(job);
        Send(Report::Start, 1);
        FinishMoves(work, nullptr);
        Finish();
    }
    if (job.kind == "import" || job.kind.starts_with("move-")) {
        // A list command on the shipment of CrashIdentity() (entries 1 and 3 leave
        // it), or "Importa" of every third warehouse row into it.
        const WorkFolder work(PathFromUtf8(job.path));
        const fs::path base = BuildShipmentPath(job.path, CrashIdentity());
        const Entries list = LoadEntries(WithExtension(base, kOpenExtension));
        const OwnList own{work, WithExtension(base, kOpenExtension),
                          [&](const Entries& rest) { return SaveShipmentFile(base, rest); }};
        const Entries rows = LoadEntries(work.Warehouse());
        const WarehouseTake take = SplitWarehouse(rows, EveryThird(rows.size()));
        SetChildHook(job);
        Send(Report::Start, 1);
        TransferOutcome out;
        if (job.kind == "import")
            out = ImportFromWarehouse(list, take.taken, take.remaining, own);
        else if (job.kind == "move-existing")
            out = ExportToExistingShipment(list, {0, 2}, MoveTarget(base), own);
        else if (job.kind == "move-new")
            out = ExportToNewShipment(list, {0, 2}, NewTargetBase(base), own);
        else
            out = ExportToWarehouse(list, {0, 2}, own);
        if (!out.written) {
            Send(Report::Failed, 1);
            ::_exit(4);
        }
        Finish();
    }
    ::_exit(5);
}

// A child is this program started again with the job in its environment; it
// does its work before main() and never reaches the tests.
[[maybe_unused]] const bool kIsChild = [] {
    if (const char* job = std::getenv(kChildVariable))
        RunChild(job);
    return false;
}();

// ---- The parent side -------------------------------------------------------

#ifdef _WIN32

struct Child {
    std::intptr_t pid = -1;  // the process handle
    int fd = -1;
};

// One try at starting a child; what failed in why when it could not start.
Child StartChildOnce(const Job& job, std::string& why) {
    int fds[2];
    if (::_pipe(fds, 1 << 16, _O_BINARY | _O_NOINHERIT) != 0) {
        why = "_pipe: errno " + std::to_string(errno);
        return {};
    }
    // The write end becomes the child's descriptor kReportFd; the read end is
    // not inherited, so the pipe ends with the child. The job goes in the
    // environment the child inherits.
    if (::_dup2(fds[1], kReportFd) != 0) {
        why = "_dup2: errno " + std::to_string(errno);
        ::_close(fds[0]);
        ::_close(fds[1]);
        return {};
    }
    ::_close(fds[1]);
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    ::_putenv_s(kChildVariable, job.Encode().c_str());
    const wchar_t* argv[] = {self, nullptr};
    const std::intptr_t process = ::_wspawnv(_P_NOWAIT, self, argv);
    const int spawnErrno = errno;
    const DWORD spawnError = ::GetLastError();
    ::_putenv_s(kChildVariable, "");
    ::_close(kReportFd);
    if (process == -1) {
        why = "_wspawnv: errno " + std::to_string(spawnErrno) + ", error " +
              std::to_string(spawnError);
        ::_close(fds[0]);
        return {};
    }
    return {process, fds[0]};
}

void Kill(const Child& child) {
    ::TerminateProcess(reinterpret_cast<HANDLE>(child.pid), kKilledExitCode);
}

int ReadPipe(int fd, char* to, std::size_t size) {
    return ::_read(fd, to, static_cast<unsigned>(size));
}

// Waits for the child; true when it was killed, else its exit code in exitCode.
bool WaitChild(const Child& child, int& exitCode) {
    const auto process = reinterpret_cast<HANDLE>(child.pid);
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    exitCode = static_cast<int>(code);
    return code == kKilledExitCode;
}

#else

using Child = ChildProcess;

Child StartChildOnce(const Job& job, std::string& why) {
    const Child child = StartSelf(kChildVariable, job.Encode(), kReportFd);
    if (child.pid < 0)
        why = "errno " + std::to_string(errno);
    return child;
}

void Kill(const Child& child) {
    ::kill(child.pid, SIGKILL);
}

ssize_t ReadPipe(int fd, char* to, std::size_t size) {
    return ::read(fd, to, size);
}

bool WaitChild(const Child& child, int& exitCode) {
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

#endif

// Starting a process can fail for a moment on a loaded machine (wine's process
// start has been seen to, once in many runs); nothing has run then, so it is
// tried again a few times before the test gives up. Every failure is told.
Child StartChild(const Job& job) {
    constexpr int kTries = 5;
    for (int attempt = 1;; ++attempt) {
        std::string why;
        const Child child = StartChildOnce(job, why);
        if (child.pid >= 0 || attempt == kTries)
            return child;
        std::fprintf(stderr, "cannot start a child (try %d of %d): %s\n", attempt, kTries,
                     why.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
    }
}

// The next record, or false at the end (the child is gone).
bool NextRecord(int fd, Record& r) {
    std::size_t got = 0;
    auto* p = reinterpret_cast<char*>(&r);
    while (got < sizeof r) {
        const auto n = ReadPipe(fd, p + got, sizeof r - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

struct Outcome {
    bool killed = false;  // ended by SIGKILL
    int exitCode = -1;    // when it ended by itself
    std::optional<std::uint32_t> lastStart;
    std::optional<FileCall> killCall;
    std::optional<std::uint32_t> failed;
    std::optional<std::uint32_t> badStart;
    std::uint32_t calls = 0;
    bool done = false;
    std::size_t starts = 0;

    void Take(const Record& r) {
        switch (static_cast<Report>(r.kind)) {
            case Report::Start:
                lastStart = r.value;
                ++starts;
                break;
            case Report::Kill:
                killCall = static_cast<FileCall>(r.value);
                break;
            case Report::Failed:
                failed = r.value;
                break;
            case Report::BadStart:
                badStart = r.value;
                break;
            case Report::Calls:
                calls = r.value;
                break;
            case Report::Done:
                done = true;
                break;
        }
    }
};

// Reads the child's records to the end and waits for it.
void Reap(const Child& child, Outcome& out) {
    Record r;
    while (NextRecord(child.fd, r)) out.Take(r);
#ifdef _WIN32
    ::_close(child.fd);
#else
    ::close(child.fd);
#endif
    out.killed = WaitChild(child, out.exitCode);
}

Outcome RunToEnd(const Job& job) {
    Outcome out;
    const Child child = StartChild(job);
    if (child.pid < 0) {
        ADD_FAILURE() << "cannot start a child";
        return out;
    }
    Reap(child, out);
    return out;
}

// A shipment under a work folder, where the walk of the work folder finds it.
struct Shipment {
    fs::path work;
    fs::path base;
    fs::path Open() const { return WithExtension(base, kOpenExtension); }
    fs::path Backup() const { return WithExtension(base, kBackupExtension); }
};

Shipment MakeShipment(const TempFolder& folder) {
    Shipment s;
    s.work = folder.Path();
    s.base = BuildShipmentPath(folder.Utf8(), CrashIdentity());
    return s;
}

// Names beside the shipment's files that are neither its ".spd" nor its ".bak".
std::vector<std::string> Leftovers(const fs::path& folder, const std::set<fs::path>& own) {
    std::vector<std::string> out;
    for (const auto& item : fs::directory_iterator(folder)) {
        if (!own.count(item.path()))
            out.push_back(item.path().filename().string());
    }
    return out;
}

// Checks the shipment after a child ended and returns how many entries its
// ".spd" holds (nothing when it has none). allowed: the entry counts it may hold,
// where nullopt stands for "no file yet". bakFrom: the content the ".bak" must
// hold whenever it exists.
std::optional<std::size_t> CheckShipment(const Shipment& s,
                                         const std::vector<std::optional<std::size_t>>& allowed,
                                         const std::string& bakFrom, std::size_t& leftovers) {
    std::ostringstream allowedText;
    for (const auto& a : allowed) allowedText << (a ? std::to_string(*a) : "none") << ' ';
    SCOPED_TRACE("allowed entry counts: " + allowedText.str());

    std::optional<std::size_t> count;
    const auto bytes = ReadIfPresent(s.Open());
    if (bytes) {
        const Entries loaded = LoadEntries(s.Open());
        count = loaded.size();
        EXPECT_EQ(loaded, FirstSerials(loaded.size())) << "the .spd holds other entries";
        EXPECT_EQ(*bytes, EntriesToFileBytes(loaded)) << "the .spd is not a whole save";
    }
    EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), count) != allowed.end())
        << "the .spd holds " << (count ? std::to_string(*count) : "nothing");

    if (const auto bak = ReadIfPresent(s.Backup())) {
        EXPECT_EQ(*bak, bakFrom) << "the .bak changed";
    }

    const auto left = Leftovers(s.base.parent_path(), {s.Open(), s.Backup()});
    for (const auto& name : left) EXPECT_FALSE(LooksLikeShipmentFile(name)) << name;
    leftovers = left.size();

    // The walk reads the .spd and nothing else: not the .bak, not a leftover.
    SerialIndex index(100'000);
    BuildSerialIndex(index, WorkFolder(s.work));
    const std::size_t n = count.value_or(0);
    EXPECT_EQ(index.Count(), n);
    for (std::size_t i = 0; i < std::min(n, index.Count()); ++i) {
        if (index.Entry(IndexTable::FirstColumn, i) != Serial(i + 1)) {
            ADD_FAILURE() << "index entry " << i << " is "
                          << index.Entry(IndexTable::FirstColumn, i);
            break;
        }
    }
    if (n > 0) {
        const auto hit = FindSerialInTree(WorkFolder(s.work), Serial(n));
        EXPECT_TRUE(hit && hit->file == s.Open()) << "last entry not found in the .spd";
    }
    // The save that did not land may lie in a leftover: it must not be found.
    EXPECT_FALSE(FindSerialInTree(WorkFolder(s.work), Serial(n + 1)));
    return count;
}

std::string Names(const std::set<FileCall>& calls) {
    std::string out;
    for (const FileCall c : calls) out += std::string(FileCallName(c)) + " ";
    return out;
}

void Publish(const char* what, std::size_t kills, std::size_t saves, std::size_t leftovers) {
    std::printf("crash (%s): %zu kills survived over %zu saves, %zu temporary files left behind\n",
                what, kills, saves, leftovers);
    std::fflush(stdout);
    ::testing::Test::RecordProperty("kills", static_cast<int>(kills));
    ::testing::Test::RecordProperty("saves", static_cast<int>(saves));
    ::testing::Test::RecordProperty("leftovers", static_cast<int>(leftovers));
}

constexpr std::size_t kSavesPerRun = 3;

}  // namespace

// Kills the saving child just before each file call of three consecutive saves
// in turn, then lets a second child go on from what is on disk.
TEST(CrashDuringSaves, EveryStepOfASaveLeavesTheOldOrTheNewFile) {
    const struct {
        const char* what;
        std::size_t seed;  // entries on disk before (0: no file yet)
        bool noLinks;
    } scenarios[] = {
        {"new shipment", 0, false},
        {"opened shipment: the first save makes the .bak", 20, false},
        {"no hard links: the .bak is a copy", 20, true},
    };
    std::size_t kills = 0, saves = 0, leftovers = 0;
    std::set<FileCall> hit;
    for (const auto& sc : scenarios) {
        SCOPED_TRACE(sc.what);
        const std::size_t last = sc.seed + kSavesPerRun;
        const std::string bakFrom = EntriesToFileBytes(FirstSerials(sc.seed > 0 ? sc.seed : 1));
        const std::optional<std::size_t> before =
            sc.seed > 0 ? std::optional<std::size_t>(sc.seed) : std::nullopt;
        auto prepare = [&](const TempFolder& folder) {
            const Shipment s = MakeShipment(folder);
            if (sc.seed > 0)
                folder.Write(s.Open().lexically_relative(folder.Path()),
                             EntriesToFileBytes(FirstSerials(sc.seed)));
            return s;
        };

        // A run without a kill counts the calls of the three saves.
        unsigned calls = 0;
        {
            TempFolder folder;
            const Shipment s = prepare(folder);
            const Outcome dry = RunToEnd({"save", 0, sc.noLinks, last, 'A', s.work.string()});
            ASSERT_TRUE(dry.done && !dry.failed) << "exit " << dry.exitCode;
            std::size_t left = 0;
            EXPECT_EQ(CheckShipment(s, {last}, bakFrom, left), last);
            EXPECT_EQ(left, 0u);
            calls = dry.calls;
        }
        ASSERT_GT(calls, 3 * 5u);

        for (unsigned k = 1; k <= calls; ++k) {
            SCOPED_TRACE("killed before file call " + std::to_string(k));
            TempFolder folder;
            const Shipment s = prepare(folder);
            const Outcome o = RunToEnd({"save", k, sc.noLinks, last, 'A', s.work.string()});
            ASSERT_TRUE(o.killed && o.killCall) << "exit " << o.exitCode;
            ASSERT_TRUE(o.lastStart);
            ASSERT_FALSE(o.failed);
            hit.insert(*o.killCall);
            SCOPED_TRACE(std::string("in save ") + std::to_string(*o.lastStart) + " before " +
                         FileCallName(*o.killCall));
            const std::size_t started = *o.lastStart;
            // The save under way landed or did not; those before it did.
            const std::optional<std::size_t> previous =
                started - 1 == sc.seed ? before : std::optional<std::size_t>(started - 1);
            std::size_t left = 0;
            CheckShipment(s, {previous, started}, bakFrom, left);
            ++kills;
            leftovers += left;

            // Whatever was left behind, the next run's saves succeed.
            const Outcome next = RunToEnd({"save", 0, sc.noLinks, last + 2, 'A', s.work.string()});
            EXPECT_TRUE(next.done && !next.failed && !next.badStart) << "exit " << next.exitCode;
            std::size_t ignored = 0;
            EXPECT_EQ(CheckShipment(s, {last + 2}, bakFrom, ignored), last + 2);
            saves += last + 2 - sc.seed;
            if (::testing::Test::HasFailure())
                return;
        }
    }
    // Every kind of step a save takes was interrupted at least once.
    for (const FileCall c :
         {FileCall::Stat, FileCall::Link, FileCall::Open, FileCall::Write, FileCall::Sync,
          FileCall::Close, FileCall::Rename, FileCall::SyncFolder, FileCall::Read}) {
        EXPECT_TRUE(hit.count(c)) << FileCallName(c) << " never interrupted; hit: " << Names(hit);
    }
    Publish("every step", kills, saves, leftovers);
}

// A child saves as fast as it can and is killed at a random moment, round after
// round, each round going on from what the last one left on disk. The seed is
// fixed; whatever moment the kill lands on, the same things must hold.
TEST(CrashDuringSaves, RandomKillsNeverLoseOrDoubleAnEntry) {
    constexpr int kRounds = 240;
    constexpr std::size_t kSeed = 25;
    std::mt19937 rng(20240317);
    std::uniform_int_distribution<std::size_t> startsBeforeKill(1, 30);
    std::uniform_int_distribution<int> delayMicroseconds(0, 2000);

    TempFolder folder;
    const Shipment s = MakeShipment(folder);
    folder.Write(s.Open().lexically_relative(folder.Path()),
                 EntriesToFileBytes(FirstSerials(kSeed)));
    const std::string bakFrom = EntriesToFileBytes(FirstSerials(kSeed));

    std::size_t onDisk = kSeed, kills = 0, leftovers = 0;
    bool bakSeen = false;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::size_t wanted = startsBeforeKill(rng);
        const int delay = delayMicroseconds(rng);
        const Child child =
            StartChild({"save", 0, false, onDisk + wanted + 5000, 'A', s.work.string()});
        ASSERT_GE(child.pid, 0);
        Outcome o;
        Record r;
        while (o.starts < wanted && NextRecord(child.fd, r)) o.Take(r);
        // The kill's moment within the save under way is left to chance.
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        Kill(child);
        Reap(child, o);
        ASSERT_TRUE(o.killed) << "exit " << o.exitCode;
        ASSERT_FALSE(o.failed) << "a save failed after a crash";
        ASSERT_FALSE(o.badStart);
        ASSERT_TRUE(o.lastStart);
        ++kills;

        const std::size_t started = *o.lastStart;
        std::size_t left = 0;
        const auto count = CheckShipment(s, {started - 1, started}, bakFrom, left);
        ASSERT_TRUE(count);
        ASSERT_GE(*count, onDisk);
        onDisk = *count;
        leftovers = left;
        const bool bakNow = fs::exists(s.Backup());
        EXPECT_TRUE(bakNow || !bakSeen) << "the .bak went away";
        bakSeen = bakSeen || bakNow;
        if (::testing::Test::HasFailure())
            return;
    }
    EXPECT_TRUE(bakSeen);

    // A last run without a kill finishes its saves beside everything left behind.
    const Outcome last = RunToEnd({"save", 0, false, onDisk + 3, 'A', s.work.string()});
    EXPECT_TRUE(last.done && !last.failed) << "exit " << last.exitCode;
    std::size_t left = 0;
    EXPECT_EQ(CheckShipment(s, {onDisk + 3}, bakFrom, left), onDisk + 3);
    Publish("random moments", kills, onDisk + 3 - kSeed, leftovers);
}

// An append ("Esporta a esistente ...", "Esporta a magazzino ..."), killed before
// each of its file calls: the target holds its old entries, or those and all the
// appended ones. A target whose last line was cut (by an earlier append or an
// editor) gets its line end with the appended rows, never on its own and never
// glued onto them.
TEST(CrashDuringSaves, AppendLeavesTheOldOrTheWholeNewContent) {
    const Entries old = FirstSerials(5);
    const Entries added = AppendedRows('A');
    const Entries more = AppendedRows('B');
    const struct {
        const char* what;
        std::optional<std::string> bytes;  // nothing: the file is missing
    } targets[] = {{"existing file", EntriesToFileBytes(old)},
                   {"file ending in a cut line", EntriesToFileBytes(old) + "S0000"},
                   {"missing file", std::nullopt}};
    unsigned kills = 0;
    for (const auto& t : targets) {
        SCOPED_TRACE(t.what);
        std::string afterBytes = t.bytes.value_or("");
        if (!afterBytes.empty() && afterBytes.back() != '\n')
            afterBytes += "\r\n";
        afterBytes += EntriesToFileBytes(added);
        auto prepare = [&](const TempFolder& folder) {
            const fs::path file = MakeShipment(folder).Open();
            if (t.bytes)
                folder.Write(file.lexically_relative(folder.Path()), *t.bytes);
            return file;
        };
        unsigned calls = 0;
        {
            TempFolder folder;
            const fs::path file = prepare(folder);
            const Outcome dry = RunToEnd({"append", 0, false, 0, 'A', file.string()});
            ASSERT_TRUE(dry.done) << "exit " << dry.exitCode;
            EXPECT_EQ(ReadAll(file), afterBytes);
            calls = dry.calls;
        }
        ASSERT_GT(calls, 3u);
        for (unsigned k = 1; k <= calls; ++k) {
            SCOPED_TRACE("killed before file call " + std::to_string(k));
            TempFolder folder;
            const fs::path file = prepare(folder);
            const Outcome o = RunToEnd({"append", k, false, 0, 'A', file.string()});
            ASSERT_TRUE(o.killed && o.killCall) << "exit " << o.exitCode;
            ++kills;
            SCOPED_TRACE(std::string("before ") + FileCallName(*o.killCall));

            const auto now = ReadIfPresent(file);
            // A new file may stand empty when the kill came right after it was
            // made: it holds no entry, as before.
            const bool old = t.bytes ? now == t.bytes : (!now || now->empty());
            EXPECT_TRUE(old || now == afterBytes) << now.value_or("<missing>");

            // The next append goes on from there.
            const Entries before = LoadEntries(file);
            const Outcome next = RunToEnd({"append", 0, false, 0, 'B', file.string()});
            EXPECT_TRUE(next.done && !next.failed) << "exit " << next.exitCode;
            Entries expected = before;
            expected.insert(expected.end(), more.begin(), more.end());
            EXPECT_EQ(LoadEntries(file), expected);
            if (::testing::Test::HasFailure())
                return;
        }
    }
    std::printf("crash (append): %u kills survived\n", kills);
    ::testing::Test::RecordProperty("kills", static_cast<int>(kills));
}

namespace {

// Every entry of every list file under the work folder (the shipments, open and
// archived, and the warehouse; no backup, nothing dot-named), counted.
std::map<std::string, int> EntriesInFiles(const fs::path& root) {
    std::map<std::string, int> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".")) {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        const std::string ext = it->path().extension().string();
        if (it->is_regular_file() && (ext == kOpenExtension || ext == kArchivedExtension)) {
            for (const std::string& entry : LoadEntries(it->path())) ++out[entry];
        }
    }
    return out;
}

// The files of a move: what they hold, nothing for a missing file.
struct MoveFiles {
    std::optional<Entries> source, destination;
    bool operator==(const MoveFiles&) const = default;
};

std::optional<Entries> EntriesIfPresent(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec))
        return std::nullopt;
    return LoadEntries(file);
}

struct MoveCase {
    const char* command;
    const char* kind;
    // The source and the destination, from the shipment's base path and the work folder.
    fs::path (*source)(const fs::path& base, const WorkFolder& work);
    fs::path (*destination)(const fs::path& base, const WorkFolder& work);
};

fs::path OwnFile(const fs::path& base, const WorkFolder&) {
    return WithExtension(base, kOpenExtension);
}
fs::path ExistingFile(const fs::path& base, const WorkFolder&) {
    return MoveTarget(base);
}
fs::path NewFile(const fs::path& base, const WorkFolder&) {
    return WithExtension(NewTargetBase(base), kOpenExtension);
}
fs::path WarehouseFile(const fs::path&, const WorkFolder& work) {
    return work.Warehouse();
}

const MoveCase kMoves[] = {
    {"Esporta a esistente ...", "move-existing", OwnFile, ExistingFile},
    {"Esporta a nuova ...", "move-new", OwnFile, NewFile},
    {"Esporta a magazzino ...", "move-warehouse", OwnFile, WarehouseFile},
    {"Importa da magazzino ...", "import", WarehouseFile, OwnFile},
};

// The work folder every move starts from: the shipment with five entries, the
// other shipment with four, the warehouse with twelve rows.
Shipment PrepareMove(const TempFolder& folder) {
    const Shipment s = MakeShipment(folder);
    folder.Write(s.Open().lexically_relative(folder.Path()), EntriesToFileBytes(FirstSerials(5)));
    folder.Write(MoveTarget(s.base).lexically_relative(folder.Path()),
                 EntriesToFileBytes(AppendedRows('Z')));
    folder.Write("Magazzino.spd", EntriesToFileBytes(WarehouseRows()));
    return s;
}

MoveFiles ReadMove(const MoveCase& m, const Shipment& s) {
    const WorkFolder work(s.work);
    return {EntriesIfPresent(m.source(s.base, work)), EntriesIfPresent(m.destination(s.base, work))};
}

// How many of the moved entries stand in both files.
std::size_t InBoth(const MoveFiles& now, const MoveFiles& before) {
    std::map<std::string, int> was;
    for (const auto& e : before.destination.value_or(Entries{})) ++was[e];
    std::map<std::string, int> in;
    for (const auto& e : now.destination.value_or(Entries{})) ++in[e];
    std::size_t both = 0;
    for (const auto& e : now.source.value_or(Entries{})) {
        if (in[e] > was[e]) {
            --in[e];
            ++both;
        }
    }
    return both;
}

}  // namespace

// Every move (the three exports and "Importa"), killed before each of its file
// calls in turn, then the next start (FinishMoves): no entry is ever in no file,
// and after the next start every entry is in exactly one, each file holding its
// old entries or its new ones, and no record is left. A kill between the
// destination's write and the source's leaves the moved entries in both files
// until then. The next start is killed at each of its own calls too, on a move
// cut there, and started again.
TEST(CrashDuringMoves, EveryStepOfEveryMoveLosesNothingAndLeavesNothingTwice) {
    unsigned kills = 0, inBothKills = 0, finishKills = 0;
    std::size_t inBothEntries = 0;
    std::set<FileCall> hit;
    for (const MoveCase& m : kMoves) {
        SCOPED_TRACE(m.command);
        MoveFiles before, after;
        std::map<std::string, int> all;
        unsigned calls = 0;
        {
            TempFolder folder;
            const Shipment s = PrepareMove(folder);
            before = ReadMove(m, s);
            all = EntriesInFiles(s.work);
            const Outcome dry = RunToEnd({m.kind, 0, false, 0, 'A', s.work.string()});
            ASSERT_TRUE(dry.done && !dry.failed) << "exit " << dry.exitCode;
            after = ReadMove(m, s);
            ASSERT_NE(after, before);
            EXPECT_EQ(EntriesInFiles(s.work), all);
            EXPECT_TRUE(MoveRecordsIn(s.work).empty());
            calls = dry.calls;
        }
        ASSERT_GT(calls, 5u);
        // The state a next start must leave, whatever the kill left.
        auto judge = [&](const Shipment& s) {
            EXPECT_EQ(EntriesInFiles(s.work), all) << "an entry lost, or in two files";
            const MoveFiles now = ReadMove(m, s);
            EXPECT_TRUE(now.source == before.source || now.source == after.source);
            // A new shipment the kill cut before its entries were in is no file, or
            // an empty one.
            EXPECT_TRUE(now.destination == before.destination ||
                        now.destination == after.destination ||
                        (!before.destination && now.destination == Entries{}));
            EXPECT_TRUE(MoveRecordsIn(s.work).empty());
        };
        bool finishKilled = false;
        for (unsigned k = 1; k <= calls; ++k) {
            SCOPED_TRACE("killed before file call " + std::to_string(k));
            TempFolder folder;
            const Shipment s = PrepareMove(folder);
            const Outcome o = RunToEnd({m.kind, k, false, 0, 'A', s.work.string()});
            ASSERT_TRUE(o.killed && o.killCall) << "exit " << o.exitCode;
            hit.insert(*o.killCall);
            SCOPED_TRACE(std::string("before ") + FileCallName(*o.killCall));
            ++kills;
            // Before the next start: never in no file.
            for (const auto& [entry, count] : all)
                EXPECT_GE(EntriesInFiles(s.work)[entry], count) << entry << " is in no file";
            const std::size_t both = InBoth(ReadMove(m, s), before);
            inBothKills += both > 0;
            inBothEntries += both;

            if (both > 0 && !finishKilled) {
                // The next start, killed at each of its calls, on this same cut.
                finishKilled = true;
                unsigned finishCalls = 0;
                {
                    TempFolder again;
                    const Shipment t = PrepareMove(again);
                    RunToEnd({m.kind, k, false, 0, 'A', t.work.string()});
                    const Outcome dry = RunToEnd({"finish", 0, false, 0, 'A', t.work.string()});
                    ASSERT_TRUE(dry.done) << "exit " << dry.exitCode;
                    finishCalls = dry.calls;
                    judge(t);
                }
                ASSERT_GT(finishCalls, 3u);
                for (unsigned j = 1; j <= finishCalls; ++j) {
                    SCOPED_TRACE("next start killed before file call " + std::to_string(j));
                    TempFolder again;
                    const Shipment t = PrepareMove(again);
                    RunToEnd({m.kind, k, false, 0, 'A', t.work.string()});
                    const Outcome cut = RunToEnd({"finish", j, false, 0, 'A', t.work.string()});
                    ASSERT_TRUE(cut.killed) << "exit " << cut.exitCode;
                    ++finishKills;
                    for (const auto& [entry, count] : all)
                        EXPECT_GE(EntriesInFiles(t.work)[entry], count) << entry << " is in no file";
                    const Outcome next = RunToEnd({"finish", 0, false, 0, 'A', t.work.string()});
                    ASSERT_TRUE(next.done) << "exit " << next.exitCode;
                    judge(t);
                    if (::testing::Test::HasFailure())
                        return;
                }
            }

            const Outcome next = RunToEnd({"finish", 0, false, 0, 'A', s.work.string()});
            ASSERT_TRUE(next.done) << "exit " << next.exitCode;
            judge(s);
            if (::testing::Test::HasFailure())
                return;
        }
        EXPECT_TRUE(finishKilled) << "no kill left the moved entries in both files";
    }
    for (const FileCall c : {FileCall::Open, FileCall::Write, FileCall::Sync, FileCall::Close,
                             FileCall::Rename, FileCall::SyncFolder, FileCall::Unlink}) {
        EXPECT_TRUE(hit.count(c)) << FileCallName(c) << " never interrupted; hit: " << Names(hit);
    }
    std::printf(
        "crash (moves): %u kills over the 4 moves, none lost, none left in two files after the "
        "next start; %u kills had left %zu moved entries in both files until then; the next "
        "start killed %u times and started again\n",
        kills, inBothKills, inBothEntries, finishKills);
    ::testing::Test::RecordProperty("kills", static_cast<int>(kills));
}
