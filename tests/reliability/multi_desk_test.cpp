// Four desks on one work folder, each a process of its own with its own Desk,
// index and shipment windows, started as the program starts (Join, the index
// walk, CatchUp). Each scans 2,000 serials drawn from pools that overlap on
// purpose (some serials are offered to several desks at the same step), into its
// own shipment and now and then into one shared shipment that only one desk may
// write at a time; the list commands and the warehouse moves run in between. The
// parent kills each desk (SIGKILL) after a random number of its reports (fixed
// seed, a bounded number of times) and starts it again; a restarted desk reopens
// the shipment its plan is at and goes on with the next step.
//
// Every desk reports each step to the parent through a pipe: the step begun (the
// serial, or the rows a command takes) and its outcome, each with the time of the
// machine's monotonic clock, in one write of one line (a pipe never tears or
// mixes writes that small). A step begun and not ended was cut by the kill: it may
// or may not have happened, and the judge allows both, no more.
//
// After the run, and a last start that finishes the moves a kill cut (as any
// desk's next start does), the parent reads every file and judges:
//   - every file holds lines of the line format only (SERIAL or SERIAL TAB SERIAL,
//     CR LF after each, the last one too);
//   - no serial is in two files (the shipments and the warehouse, both columns),
//     a move cut by a kill included;
//   - every serial accepted is in a file, unless a later "Elimina" took it, or a
//     desk was killed while deleting it;
//   - every serial in a file was accepted by a desk that said so, or by one killed
//     while scanning it;
//   - a serial accepted twice was deleted (or lost to a kill) between the two;
//   - every refusal is justified: "found in file F" only when F got the serial
//     before the refusal ended; read-only, and "Esporta a esistente ..." refused
//     as open elsewhere, only while another desk had that shipment's window open.
//
// A second run also stops each desk (SIGSTOP) wherever it is, for longer than
// every bound of a wait, and lets it go on (SIGCONT), the kills going on
// meanwhile. A third run adds faults of a shared folder's life: the parent
// deletes the lock file and replaces the journal (a copy renamed over it, or
// emptied in place) now and then, and every file call of every desk (but the
// undo of a failed command) fails with EIO 1 time in 100. A desk that stops (its lock file or journal no longer the
// one it joined) or starts without locks ends and is started again, as an
// operator would; after a lock file deletion, so is every desk that joined the
// old one. Each step and each window's opening reports how many calls failed
// with EIO meanwhile and whether its desk had stopped, and a refusal that only
// a fault explains (not saved, a file not readable, a window read-only or a
// shipment open elsewhere that no other desk held, a desk stopped) is judged
// justified only where that fault was. The same desks without the locks (each
// working as if alone) must fail that judgement: the last test checks the judge
// itself.
//
// POSIX only (fork, exec, poll, SIGKILL, SIGSTOP); the crash harness beside it covers the
// single-desk saves on Windows too.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "common/file_io.h"
#include "common/line_format.h"
#include "common/texts.h"
#include "desks/desk.h"
#include "memory_settings_store.h"
#include "serials/serial_entry.h"
#include "serials/serial_index.h"
#include "settings/settings_store.h"
#include "shipment/move_record.h"
#include "shipment/open_shipment.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"
#include "temp_folder.h"
#include "warehouse/warehouse_file.h"

using namespace torvane;
namespace fs = std::filesystem;

namespace {

constexpr const char* kChildVariable = "TORVANE_MULTIDESK_CHILD";
constexpr int kReportFd = 100;  // the pipe's write end in the child

constexpr int kDesks = 4;
constexpr std::uint32_t kSeed = 16031;  // the plans and the kills
constexpr int kSegment = 25;  // scans between two chances to change window
constexpr int kDialogLead = 4;  // the warehouse dialog reads its rows this many steps early

// One run: how many scans each desk makes, from how many serials, how many times
// each desk is killed at most, and whether the desks take part in the locking
// (without, each works as if alone: the judge must find what that breaks).
struct Config {
    int scans = 2000;
    unsigned pool = 6000;
    int kills = 4;
    bool desks = true;
    // How many times each desk is stopped (SIGSTOP) wherever it is, for longer
    // than every bound of a wait, and let go on (SIGCONT): a laptop closed, a
    // virtual machine paused, a save slow on a file server.
    int pauses = 0;
    // Faults of a shared folder's life, each now and then while the desks run,
    // at a count of the desks' reports drawn from the seed: the work folder's
    // lock file deleted (a cleanup tool, a person tidying dot-files); the
    // journal replaced by a copy of itself (a new file renamed over it: a sync
    // tool, an editor) or emptied in place (a log rotation).
    int lockDeletions = 0;
    int journalReplacements = 0;
    // Every file call of every desk (opens, reads, writes, syncs, closes,
    // renames, locks, ...) but those that put things back after a failure,
    // failing with EIO this many times in 1,000, drawn at random (a seed of its
    // own for each desk's start): a flaky share or disk.
    unsigned eioPerThousand = 0;
};

// A pause lasts this long: more than the longest bound of any wait.
constexpr std::int64_t kPauseNs =
    (static_cast<std::int64_t>(Desk::kWritesWait) + 1000) * 1'000'000;

// ---- The plan: what each desk does, step by step -----------------------------
//
// A pure function of the seed and the desk, so that the parent knows every step
// and a restarted desk knows which window its next step needs.

enum class OpKind { Scan, ExportExisting, ExportNew, Delete, ExportWarehouse, Import };

const char* OpName(OpKind kind) {
    switch (kind) {
        case OpKind::Scan: return "scan";
        case OpKind::ExportExisting: return "Esporta a esistente";
        case OpKind::ExportNew: return "Esporta a nuova";
        case OpKind::Delete: return "Elimina";
        case OpKind::ExportWarehouse: return "Esporta a magazzino";
        case OpKind::Import: return "Importa da magazzino";
    }
    return "?";
}

struct Op {
    OpKind kind = OpKind::Scan;
    bool shared = false;   // the step runs in the shared shipment's window
    int segment = 0;       // a window is closed and opened again at each new segment
    std::string serial;    // Scan
    int column = 0;        // Scan: 0 or 1
    int target = 0;        // ExportExisting: a desk's own shipment, or kDesks (the shared one)
    std::uint32_t pick = 0;  // the rows a command selects
};

std::string PoolSerial(unsigned i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "P%09u", i);
    return buf;
}

std::vector<Op> Plan(int desk, int scans, unsigned pool) {
    // What all desks share: the serial offered to everyone at each scan (a third
    // of the scans) and the segments in which most desks go to the shared window.
    std::mt19937 common(kSeed);
    std::vector<unsigned> commonSerial(static_cast<std::size_t>(scans));
    for (auto& s : commonSerial) s = common() % pool;
    std::vector<bool> hot(static_cast<std::size_t>(scans / kSegment + 1));
    // Hot segments come in runs of four, so that desks a little apart in time
    // still meet there.
    for (std::size_t i = 0; i < hot.size(); ++i) hot[i] = (i / 4) % 2 == 1;

    std::mt19937 rng(kSeed * 31u + static_cast<unsigned>(desk) + 1);
    std::vector<Op> plan;
    bool shared = false;
    for (int scan = 0; scan < scans; ++scan) {
        if (scan % kSegment == 0) {
            const unsigned chance = hot[static_cast<std::size_t>(scan / kSegment)] ? 75 : 5;
            shared = rng() % 100 < chance;
        }
        Op op;
        op.shared = shared;
        op.segment = scan / kSegment;
        op.serial = PoolSerial(rng() % 3 == 0 ? commonSerial[static_cast<std::size_t>(scan)]
                                              : rng() % pool);
        op.column = rng() % 12 == 0 ? 1 : 0;
        plan.push_back(op);
        if (rng() % 20 == 0) {
            Op cmd;
            cmd.shared = shared;
            cmd.segment = op.segment;
            const unsigned k = rng() % 10;
            cmd.kind = k < 3   ? OpKind::ExportExisting
                       : k < 4 ? OpKind::ExportNew
                       : k < 6 ? OpKind::Delete
                       : k < 8 ? OpKind::ExportWarehouse
                               : OpKind::Import;
            cmd.target = static_cast<int>(rng() % kDesks);
            if (cmd.target == desk)
                cmd.target = kDesks;
            cmd.pick = static_cast<std::uint32_t>(rng());
            plan.push_back(cmd);
        }
    }
    return plan;
}

ShipmentIdentity DeskShipment(int desk) {
    ShipmentIdentity id;
    id.destination = "ROMA";
    id.method = "Air";
    id.timestamp = "2403170930" + std::to_string(10 + std::clamp(desk, 0, kDesks));
    id.code1 = "A100";
    id.description1 = "Valvola";
    id.total = 9999;
    return id;
}

// "Esporta a nuova ...": a time of its own for each desk and step, so that every
// new shipment has a new name.
std::time_t NewShipmentTime(int desk, std::size_t step) {
    return static_cast<std::time_t>(1736000000) + static_cast<std::time_t>(desk) * 100000 +
           static_cast<std::time_t>(step) * 7;
}

std::int64_t Now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::string Relative(const fs::path& root, const fs::path& file) {
    return file.lexically_normal().lexically_relative(root.lexically_normal()).generic_string();
}

// The serials of an entry (one or two columns).
std::vector<std::string> EntrySerials(const std::string& entry) {
    std::vector<std::string> out;
    const std::size_t tab = entry.find('\t');
    out.push_back(entry.substr(0, tab));
    if (tab != std::string::npos)
        out.push_back(entry.substr(tab + 1));
    return out;
}

std::vector<std::string> Split(const std::string& text, char by) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(by, from);
        out.push_back(text.substr(from, at - from));
        if (at == std::string::npos)
            return out;
        from = at + 1;
    }
}

std::string Join(const std::vector<std::string>& items, char by) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty())
            out += by;
        out += item;
    }
    return out;
}

// ---- The child: one desk -----------------------------------------------------
//
// Reports, one line each, fields separated by TAB (serial lists by spaces):
//   J  incarnation unread eio               joined, index built and caught up (the
//                                           files its walk could not read)
//   o  step shared t                        a window is about to open
//   O  step shared readonly t eio stop      it opened (read-only: held elsewhere)
//   X  shared t t                           it closed (times before and after)
//   B  step t kind file serials             a step begins: the scan's serial, or
//                                           the serials of the rows a command moves
//   E  step t outcome file serials eio stop eio
//                                           it ended: see RunChild
//   S  stop eio                             the desk stopped (or was asked to
//                                           start again): it ends, to be started
//                                           again as an operator would
//   N  eio                                  it found no locks at its start (an
//                                           EIO on the lock file): it ends, to be
//                                           started again
// "eio" after an outcome is the number of file calls failed with EIO during that
// step (or that opening), the last one the desk's count since it started; "stop"
// is why the desk refuses every scan from then on: "-", "lock" (its lock file
// removed), "journal" (the journal replaced or cut), or the text itself.

// EIO injected in this desk's file calls since it started.
std::uint64_t injectedEio = 0;
// Set by SIGUSR1: the parent, as the operators told to start every desk again.
volatile sig_atomic_t restartAsked = 0;

extern "C" void AskRestart(int) { restartAsked = 1; }

std::string StopKind(const Desk& desk) {
    const std::string& why = desk.Stopped();
    if (why.empty())
        return "-";
    if (why == text::kLockFileRemoved)
        return "lock";
    if (why == text::kJournalReplaced)
        return "journal";
    return why;
}

void Send(const std::string& line) {
    const std::string out = line + "\n";
    (void)!::write(kReportFd, out.data(), out.size());
}

std::string Field(std::int64_t v) { return std::to_string(v); }

struct ChildJob {
    int desk = 0;
    std::size_t from = 0;
    int incarnation = 0;
    Config config;
    std::string work;

    std::string Encode() const {
        std::ostringstream s;
        s << desk << ' ' << from << ' ' << incarnation << ' ' << config.scans << ' '
          << config.pool << ' ' << config.desks << ' ' << config.eioPerThousand << ' ' << work;
        return s.str();
    }
    static ChildJob Decode(const std::string& text) {
        ChildJob job;
        std::istringstream s(text);
        s >> job.desk >> job.from >> job.incarnation >> job.config.scans >> job.config.pool >>
            job.config.desks >> job.config.eioPerThousand;
        s.get();
        std::getline(s, job.work);
        return job;
    }
};

// The rows a command selects: one to three, drawn from pick.
std::vector<int> PickRows(std::uint32_t pick, std::size_t rows) {
    std::vector<int> out;
    if (rows == 0)
        return out;
    std::mt19937 rng(pick);
    const std::size_t n = std::min<std::size_t>(rows, 1 + rng() % 3);
    while (out.size() < n) {
        const int at = static_cast<int>(rng() % rows);
        if (std::find(out.begin(), out.end(), at) == out.end())
            out.push_back(at);
    }
    return out;
}

std::string SelectedSerials(const Entries& content, const std::vector<int>& rows) {
    std::vector<std::string> serials;
    for (const int r : rows) {
        for (auto& s : EntrySerials(content[static_cast<std::size_t>(r)])) serials.push_back(s);
    }
    return Join(serials, ' ');
}

std::string RowsSerials(const Entries& rows) {
    std::vector<std::string> serials;
    for (const auto& row : rows) {
        for (auto& s : EntrySerials(row)) serials.push_back(s);
    }
    return Join(serials, ' ');
}

bool StartsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// How a command came out, in one word (and the file a refusal names).
std::string CommandOutcome(const TransferOutcome& out, const fs::path& root) {
    if (out.written)
        return "done";
    if (!out.refused)
        return "failed";
    if (StartsWith(out.message, text::kReadOnlyElsewhere))
        return "readonly";
    static const std::string kElsewhere = "Spedizione aperta su un'altra postazione:\n";
    if (StartsWith(out.message, kElsewhere)) {
        std::string path = out.message.substr(kElsewhere.size());
        path = path.substr(0, path.find('\n'));
        return "elsewhere:" + Relative(root, PathFromUtf8(path));
    }
    if (out.message == text::kWritesBusy || out.message == text::kWarehouseBusy)
        return "busy";
    return "check";  // the command's own checks (its own file as the target, ...)
}

[[noreturn]] void RunChild(const char* text) {
    const ChildJob job = ChildJob::Decode(text);
    const fs::path root = PathFromUtf8(job.work);
    MemorySettingsStore settings;
    settings.texts[std::string(setting::kWorkFolder)] = job.work;
    const WorkFolder folder = WorkFolder::FromSettings(settings);

    const bool eio = job.config.eioPerThousand > 0;
    if (eio) {
        // Every file call of this process, from its first on: the join's, the
        // walk's, the scans' and the commands'; but for the calls that put
        // things back after an earlier failure. When those fail too, a move's
        // entries stay in both files until the next start, and moved again
        // before it they are left twice where no record names them: a double
        // fault the program says it cannot undo (docs/reliability.md), which
        // this run would count as a serial in two files.
        SetFileCallHook([rate = job.config.eioPerThousand,
                         rng = std::mt19937(kSeed ^ (static_cast<unsigned>(job.desk) * 7919u) ^
                                            (static_cast<unsigned>(job.incarnation) * 104729u))](
                            FileCall, bool undo) mutable {
            if (undo || rng() % 1000 >= rate)
                return 0;
            ++injectedEio;
            return EIO;
        });
    }
    struct sigaction ask {};
    ask.sa_handler = AskRestart;
    ask.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &ask, nullptr);

    Desk desk("CASSA-" + std::to_string(job.desk));
    if (job.config.desks) {
        const JoinReport joined = desk.Join(folder);
        if (joined.gaveUp) {
            // Not given up by anyone: the lock file went while it waited.
            Send("S\t" + StopKind(desk) + "\t" + Field(static_cast<std::int64_t>(injectedEio)));
            ::_exit(0);
        }
        if (!joined.locking) {
            if (!eio) {
                Send("F\tno locks");
                ::_exit(3);
            }
            // The lock file could not be opened or locked (an EIO): the program
            // says that this folder allows no locks, and the operator starts it
            // again. Meanwhile the other desks refuse their scans beside it.
            desk.Leave();
            Send("N\t" + Field(static_cast<std::int64_t>(injectedEio)));
            ::_exit(0);
        }
    }
    Desk* const shared = job.config.desks ? &desk : nullptr;
    if (shared)
        FinishMoves(folder, shared);
    SerialIndex index(200'000);
    const BuildReport built = BuildSerialIndex(index, folder);
    desk.CatchUp(index);
    Send("J\t" + std::to_string(job.incarnation) + "\t" + std::to_string(built.unreadable) +
         "\t" + Field(static_cast<std::int64_t>(injectedEio)));
    std::uint64_t eioBefore = injectedEio;
    // A step's begin and end; the end says how many calls failed meanwhile and
    // whether the desk has stopped.
    auto begin = [&](const std::string& step, const std::string& rest) {
        eioBefore = injectedEio;
        Send("B\t" + step + "\t" + Field(Now()) + "\t" + rest);
    };
    auto end = [&](const std::string& step, const std::string& rest) {
        Send("E\t" + step + "\t" + Field(Now()) + "\t" + rest + "\t" +
             std::to_string(injectedEio - eioBefore) + "\t" + StopKind(desk) + "\t" +
             std::to_string(injectedEio));
    };

    const std::vector<Op> plan = Plan(job.desk, job.config.scans, job.config.pool);
    std::unique_ptr<OpenShipment> window;
    bool windowShared = false;
    int windowSegment = -1;
    std::string windowFile;
    std::optional<Entries> dialogRows;  // what the warehouse dialog shows
    for (std::size_t k = job.from; k < plan.size(); ++k) {
        const Op& op = plan[k];
        // The warehouse dialog opens a little before its "Importa" is pressed, so
        // that other desks may take or add rows meanwhile.
        if (k + kDialogLead < plan.size() && plan[k + kDialogLead].kind == OpKind::Import)
            dialogRows = ReadWarehouseEntries(folder).entries;
        // A desk that stopped (or was asked to start again) ends between two
        // steps, as the operator closes the program, and is started again.
        if (!desk.Stopped().empty() || restartAsked) {
            if (window) {
                const std::int64_t closing = Now();
                window.reset();
                Send("X\t" + std::to_string(windowShared) + "\t" + Field(closing) + "\t" +
                     Field(Now()));
            }
            Send("S\t" + (restartAsked ? std::string("asked") : StopKind(desk)) + "\t" +
                 Field(static_cast<std::int64_t>(injectedEio)));
            ::_exit(0);
        }
        if (!window || windowSegment != op.segment) {
            if (window) {
                const std::int64_t closing = Now();
                window.reset();
                Send("X\t" + std::to_string(windowShared) + "\t" + Field(closing) + "\t" +
                     Field(Now()));
            }
            windowShared = op.shared;
            windowSegment = op.segment;
            const ShipmentIdentity id = DeskShipment(op.shared ? kDesks : job.desk);
            windowFile = Relative(root, WithExtension(ShipmentBase(folder, id), kOpenExtension));
            Send("o\t" + std::to_string(k) + "\t" + std::to_string(windowShared) + "\t" +
                 Field(Now()));
            const std::uint64_t eioOpening = injectedEio;
            // A file that could not be read: the operator opens it again.
            for (int attempt = 0;; ++attempt) {
                window = std::make_unique<OpenShipment>(settings, id, false, shared);
                const LoadOutcome load = window->Load();
                if (load.Loaded())
                    break;
                if (!eio || load.status != ReadStatus::Unreadable || attempt == 100) {
                    Send("F\tload " + load.refusal);
                    ::_exit(4);
                }
            }
            Send("O\t" + std::to_string(k) + "\t" + std::to_string(windowShared) + "\t" +
                 std::to_string(window->IsHeldElsewhere()) + "\t" + Field(Now()) + "\t" +
                 std::to_string(injectedEio - eioOpening) + "\t" + StopKind(desk));
        }
        const std::string step = std::to_string(k);
        if (op.kind == OpKind::Scan) {
            begin(step, "scan\t" + windowFile + "\t" + op.serial);
            const SubmitOutcome out = window->Submit(index, op.serial, op.column);
            std::string named = "-";
            static const std::string kIn = "\ntrovato in\n";
            if (out.result == SubmitResult::FoundInFile) {
                const std::size_t at = out.message.rfind(kIn);
                named = at == std::string::npos
                            ? "?"
                            : Relative(root, PathFromUtf8(out.message.substr(at + kIn.size())));
            }
            end(step, std::to_string(static_cast<int>(out.result)) + "\t" + named + "\t" + op.serial);
            continue;
        }
        const Entries content = window->Content();
        if (op.kind == OpKind::Import) {
            // As the warehouse dialog on a shared folder: the rows shown are read
            // when it opens; "Importa" takes the warehouse's range, reads the file
            // again and takes only the chosen rows still there, and holds the
            // range until the shipment has them. A read-only window offers no
            // command.
            if (window->IsReadOnly()) {
                begin(step, "import\t" + windowFile + "\t");
                end(step, "readonly\t-\t");
                continue;
            }
            const Entries shown = dialogRows ? *dialogRows : ReadWarehouseEntries(folder).entries;
            dialogRows.reset();
            Entries wanted;
            for (const int r : PickRows(op.pick, shown.size()))
                wanted.push_back(shown[static_cast<std::size_t>(r)]);
            begin(step, "import\t" + windowFile + "\t" + RowsSerials(wanted));
            if (wanted.empty()) {
                end(step, "empty\t-\t");
                continue;
            }
            RangeHold warehouse = shared ? desk.TakeWarehouse() : RangeHold::Alone();
            if (!warehouse) {
                end(step, "busy\t-\t");
                continue;
            }
            const EntriesRead again = ReadWarehouseEntries(folder);
            if (again.status != ReadStatus::Read) {
                // As the dialog: the warehouse could not be read again, nothing
                // is taken.
                end(step, "unreadable\t-\t");
                continue;
            }
            Entries missing;
            const WarehouseTake take = SplitWantedRows(again.entries, wanted, missing);
            const TransferOutcome out = window->ImportFromWarehouse(take.taken, take.remaining);
            warehouse.Release();
            end(step, CommandOutcome(out, root) + "\t" + RowsSerials(missing) + "\t" +
                          RowsSerials(take.taken));
            continue;
        }
        const std::vector<int> rows = PickRows(op.pick, content.size());
        std::string targetFile = "-";
        fs::path chosen;
        if (op.kind == OpKind::ExportExisting) {
            chosen = WithExtension(ShipmentBase(folder, DeskShipment(op.target)), kOpenExtension);
            targetFile = Relative(root, chosen);
        } else if (op.kind == OpKind::ExportNew) {
            ShipmentIdentity target = DeskShipment(job.desk);
            target.timestamp = FormatTimestamp(NewShipmentTime(job.desk, k));
            targetFile =
                Relative(root, WithExtension(ShipmentBase(folder, target), kOpenExtension));
        } else if (op.kind == OpKind::ExportWarehouse) {
            targetFile = Relative(root, folder.Warehouse());
        }
        begin(step, std::to_string(static_cast<int>(op.kind)) + "\t" + targetFile + "\t" +
                        SelectedSerials(content, rows));
        if (rows.empty()) {
            end(step, "empty\t-\t");
            continue;
        }
        TransferOutcome out;
        switch (op.kind) {
            case OpKind::ExportExisting: out = window->ExportToExisting(rows, chosen); break;
            case OpKind::ExportNew: {
                ShipmentIdentity target = DeskShipment(job.desk);
                target.timestamp.clear();
                out = window->ExportToNew(rows, target, NewShipmentTime(job.desk, k));
                break;
            }
            case OpKind::Delete: out = window->Delete(rows); break;
            case OpKind::ExportWarehouse: out = window->ExportToWarehouse(rows); break;
            default: break;
        }
        end(step, CommandOutcome(out, root) + "\t-\t");
    }
    Send("D");
    ::_exit(0);
}

// A child is this program started again with its job in the environment; it
// works before main() and never reaches the tests.
[[maybe_unused]] const bool kIsChild = [] {
    if (const char* job = std::getenv(kChildVariable))
        RunChild(job);
    return false;
}();

// ---- The parent --------------------------------------------------------------

using Child = ChildProcess;

Child StartChild(const ChildJob& job) {
    return StartSelf(kChildVariable, job.Encode(), kReportFd);
}

// One line a desk reported, with who reported it.
struct Line {
    int desk = 0;
    int incarnation = 0;
    std::vector<std::string> fields;
};

// A step as the parent saw it.
struct Step {
    int desk = 0;
    std::size_t index = 0;
    std::string kind;  // "scan", "import", or the OpKind number
    std::string file;  // the window's file (scan, import) or the command's target
    std::vector<std::string> serials;  // begun with
    std::int64_t begin = 0;
    bool ended = false;  // false: the desk was killed during it
    std::int64_t end = 0;
    std::string outcome;
    std::string named;                 // scan: the file a FoundInFile names; import: missing
    std::vector<std::string> taken;    // import: the rows taken
    std::string window;                // the window's file
    std::size_t windowAt = 0;          // the window, in the parent's list
    long eio = 0;                      // file calls failed with EIO during it
    std::string stop = "-";            // why its desk refuses every scan, at its end
    std::int64_t since = 0;            // when its desk's process started
};

// A window's life: from the moment it began to open to its close or its desk's
// death (its range is held somewhere within it).
struct Window {
    int desk = 0;
    std::string file;
    bool readOnly = false;
    bool opened = false;
    std::int64_t from = 0;
    std::int64_t opened_at = 0;
    std::int64_t to = INT64_MAX;        // its range is free from here on
    std::int64_t heldUntil = INT64_MAX; // it surely held the range up to here
    long eio = 0;                       // file calls failed with EIO during its opening
    std::string stop = "-";             // why its desk refuses every scan, once opened
    std::int64_t since = 0;             // when its desk's process started
};

struct DeskRun {
    Child child;
    int incarnation = 0;
    std::size_t next = 0;  // the step a restart begins with
    std::string buffer;
    long reports = 0;
    long killAt = -1;
    int killsLeft = 0;
    bool killed = false;
    long pauseAt = -1;
    int pausesLeft = 0;
    std::int64_t pausedUntil = 0;  // stopped until then (0: running)
    bool done = false;
    std::int64_t lastTime = 0;  // the latest time it reported
    std::optional<std::size_t> openWindow;  // index into windows
    std::optional<std::size_t> inFlight;    // index into steps
    std::int64_t startedAt = 0;  // when this process was started
    std::string restartFor;      // it ended to be started again: why (S, N)
    bool asked = false;          // told to start again (SIGUSR1)
    std::uint64_t eio = 0;       // EIO injected in this process, as last reported
};

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string w; s >> w;) out.push_back(w);
    return out;
}

struct FileLine {
    std::string file;
    int column;
};

// What a run came to: its counts, and the faults the judge found (a few of each
// kind, as text).
struct Verdicts {
    std::map<std::string, std::size_t> counts;
    std::vector<std::string> broken;  // a desk that did not run as planned
    std::vector<std::string> malformed;  // lines not of the line format
    std::vector<std::string> twice, lost, unaccepted, doubleAccepts, unjustified;
    double seconds = 0;
};

std::string Show(const std::vector<std::string>& list) {
    return Join(list, '\n');
}

// Runs the four desks to the end of their plans, then judges the files and the
// reports.
Verdicts RunDesks(const Config& config) {
    Verdicts verdicts;
    auto& counts = verdicts.counts;
    auto& failures = verdicts.broken;
    auto& twice = verdicts.twice;
    auto& lost = verdicts.lost;
    auto& unaccepted = verdicts.unaccepted;
    auto& doubleAccepts = verdicts.doubleAccepts;
    auto& unjustified = verdicts.unjustified;
    TempFolder work;
    const fs::path root = work.Path();
    const WorkFolder folder(root);
    const std::string sharedFile =
        Relative(root, WithExtension(ShipmentBase(folder, DeskShipment(kDesks)), kOpenExtension));

    std::mt19937 killRng(kSeed ^ 0x5eedu);
    std::vector<Step> steps;
    std::vector<Window> windows;
    struct Kill {
        int desk;
        std::int64_t at;
        std::optional<std::size_t> step;  // the step it cut
    };
    std::vector<Kill> kills;
    std::size_t pauses = 0;
    const auto startTime = Now();
    // The faults of the folder's life: when each was made.
    std::vector<std::int64_t> lockDeletions, journalReplacements;
    std::uint64_t eioInjected = 0;

    std::vector<DeskRun> runs(kDesks);
    for (auto& run : runs) {
        run.killsLeft = config.kills;
        run.pausesLeft = config.pauses;
    }
    std::mt19937 pauseRng(kSeed ^ 0x9a05u);
    auto start = [&](int d) {
        DeskRun& run = runs[static_cast<std::size_t>(d)];
        ChildJob job{d, run.next, run.incarnation, config, work.Utf8()};
        run.startedAt = Now();
        run.child = StartChild(job);
        run.restartFor.clear();
        run.asked = false;
        run.eio = 0;
        run.reports = 0;
        run.killed = false;
        run.buffer.clear();
        run.openWindow.reset();
        run.inFlight.reset();
        // Killed after a random number of reports, or let run to its end.
        run.killAt = run.killsLeft > 0 ? static_cast<long>(1 + killRng() % 1500) : -1;
        run.pausedUntil = 0;
        run.pauseAt = run.pausesLeft > 0 ? static_cast<long>(1 + pauseRng() % 600) : -1;
        return run.child.pid > 0;
    };
    for (int d = 0; d < kDesks; ++d) {
        if (!start(d)) {
            failures.push_back("cannot start a desk");
            return verdicts;
        }
    }

    auto take = [&](int d, const std::string& text) {
        DeskRun& run = runs[static_cast<std::size_t>(d)];
        const std::vector<std::string> f = Split(text, '\t');
        const std::string& kind = f[0];
        if (kind == "o") {
            Window w;
            w.desk = d;
            w.file = f[2] == "1" ? sharedFile
                                 : Relative(root, WithExtension(ShipmentBase(folder, DeskShipment(d)),
                                                                kOpenExtension));
            w.from = std::stoll(f[3]);
            w.since = run.startedAt;
            run.openWindow = windows.size();
            windows.push_back(w);
        } else if (kind == "O") {
            Window& w = windows[*run.openWindow];
            w.opened = true;
            w.readOnly = f[3] == "1";
            w.opened_at = std::stoll(f[4]);
            if (f.size() > 6) {
                w.eio = std::stol(f[5]);
                w.stop = f[6];
            }
            run.lastTime = w.opened_at;
        } else if (kind == "X") {
            windows[*run.openWindow].heldUntil = std::stoll(f[2]);
            windows[*run.openWindow].to = std::stoll(f[3]);
            run.openWindow.reset();
        } else if (kind == "B") {
            Step s;
            s.desk = d;
            s.index = std::stoul(f[1]);
            s.begin = std::stoll(f[2]);
            s.kind = f[3];
            s.file = f[4];
            s.serials = Words(f.size() > 5 ? f[5] : "");
            s.window = windows[*run.openWindow].file;
            s.windowAt = *run.openWindow;
            s.since = run.startedAt;
            run.lastTime = s.begin;
            run.inFlight = steps.size();
            steps.push_back(s);
        } else if (kind == "E") {
            Step& s = steps[*run.inFlight];
            s.ended = true;
            s.end = std::stoll(f[2]);
            run.lastTime = s.end;
            s.outcome = f[3];
            s.named = f[4];
            if (s.kind == "import")
                s.taken = Words(f.size() > 5 ? f[5] : "");
            if (f.size() > 8) {
                s.eio = std::stol(f[6]);
                s.stop = f[7];
                run.eio = std::stoull(f[8]);
            }
            run.next = s.index + 1;
            run.inFlight.reset();
        } else if (kind == "D") {
            run.done = true;
        } else if (kind == "J") {
            if (std::stoul(f[2]) > 0)
                ++counts["starts whose walk could not read a file"];
            run.eio = std::stoull(f[3]);
        } else if (kind == "S" || kind == "N") {
            run.restartFor = kind == "N" ? "no locks" : f[1];
            run.eio = std::stoull(f.back());
            if (f[1] == "lock") {
                // "... riavviare il programma su tutte le postazioni": the
                // operators start every desk again, each at the end of the step
                // it is in, so that all of them regroup on one lock file.
                for (int o = 0; o < kDesks; ++o) {
                    DeskRun& other = runs[static_cast<std::size_t>(o)];
                    if (o != d && !lockDeletions.empty() && other.child.fd >= 0 &&
                        !other.killed && !other.done && !other.asked &&
                        other.restartFor.empty() && other.startedAt < lockDeletions.back()) {
                        ::kill(other.child.pid, SIGUSR1);
                        other.asked = true;
                        ++counts["desks told to start again after a lock file deletion"];
                    }
                }
            }
        } else if (kind == "F") {
            failures.push_back("desk " + std::to_string(d) + ": " + text);
        }
    };

    // When the folder's faults come: at counts of all the desks' reports, drawn
    // over the run's likely length (about two reports a step).
    std::mt19937 faultRng(kSeed ^ 0xfa17u);
    const long expectedReports = static_cast<long>(kDesks) * config.scans * 2;
    auto schedule = [&](int n) {
        std::vector<long> at;
        for (int i = 0; i < n; ++i)
            at.push_back(expectedReports / 20 +
                         static_cast<long>(faultRng() % static_cast<unsigned>(expectedReports * 3 / 4)));
        std::sort(at.begin(), at.end(), std::greater<>());  // the next one last
        return at;
    };
    std::vector<long> lockDeletionAt = schedule(config.lockDeletions);
    std::vector<long> journalReplacementAt = schedule(config.journalReplacements);
    long allReports = 0;
    const fs::path lockFile = folder.LockFile();
    const fs::path journalFile = folder.Journal();
    auto faults = [&]() {
        ++allReports;
        if (!lockDeletionAt.empty() && allReports >= lockDeletionAt.back()) {
            lockDeletionAt.pop_back();
            const std::int64_t at = Now();
            if (::unlink(lockFile.c_str()) == 0)
                lockDeletions.push_back(at);
            else
                ++counts["lock file deletions that found none"];
        }
        if (!journalReplacementAt.empty() && allReports >= journalReplacementAt.back()) {
            journalReplacementAt.pop_back();
            const std::int64_t at = Now();
            if (journalReplacements.size() % 2 == 0) {
                // A copy of itself, written beside it and renamed over it.
                const fs::path copy = root / ".torvane.journal.copy";
                const std::string bytes = ReadAll(journalFile);
                const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                const bool written =
                    fd >= 0 && ::write(fd, bytes.data(), bytes.size()) ==
                                   static_cast<ssize_t>(bytes.size());
                if (fd >= 0)
                    ::close(fd);
                if (written && ::rename(copy.c_str(), journalFile.c_str()) == 0) {
                    journalReplacements.push_back(at);
                    ++counts["journal replaced by a copy of itself"];
                }
            } else if (::truncate(journalFile.c_str(), 0) == 0) {
                journalReplacements.push_back(at);
                ++counts["journal emptied in place"];
            }
        }
    };

    // Read every desk's reports as they come; kill and restart as planned.
    for (;;) {
        std::vector<pollfd> polls;
        std::vector<int> who;
        for (int d = 0; d < kDesks; ++d) {
            if (runs[static_cast<std::size_t>(d)].child.fd >= 0) {
                polls.push_back({runs[static_cast<std::size_t>(d)].child.fd, POLLIN, 0});
                who.push_back(d);
            }
        }
        if (polls.empty())
            break;
        // A paused desk goes on once its pause is over.
        int timeout = -1;
        for (auto& run : runs) {
            if (run.pausedUntil == 0)
                continue;
            const std::int64_t left = run.pausedUntil - Now();
            if (left <= 0) {
                ::kill(run.child.pid, SIGCONT);
                run.pausedUntil = 0;
                continue;
            }
            const int ms = static_cast<int>(left / 1'000'000) + 1;
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        if (::poll(polls.data(), polls.size(), timeout) < 0) {
            if (errno != EINTR) {
                failures.push_back("poll failed");
                return verdicts;
            }
            continue;
        }
        for (std::size_t i = 0; i < polls.size(); ++i) {
            if (!polls[i].revents)
                continue;
            const int d = who[i];
            DeskRun& run = runs[static_cast<std::size_t>(d)];
            char buf[65536];
            const ssize_t n = ::read(run.child.fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0) {
                run.buffer.append(buf, static_cast<std::size_t>(n));
                for (std::size_t lf; (lf = run.buffer.find('\n')) != std::string::npos;) {
                    take(d, run.buffer.substr(0, lf));
                    run.buffer.erase(0, lf + 1);
                    faults();
                    if (++run.reports == run.killAt && !run.killed) {
                        ::kill(run.child.pid, SIGKILL);
                        run.killed = true;
                    }
                    if (run.reports == run.pauseAt && !run.killed && run.pausedUntil == 0) {
                        ::kill(run.child.pid, SIGSTOP);
                        run.pausedUntil = Now() + kPauseNs;
                        --run.pausesLeft;
                        ++pauses;
                        run.pauseAt = run.pausesLeft > 0
                                          ? run.reports + static_cast<long>(1 + pauseRng() % 600)
                                          : -1;
                    }
                }
                continue;
            }
            // The desk is gone: the pipe has given everything it wrote.
            ::close(run.child.fd);
            run.child.fd = -1;
            int status = 0;
            while (::waitpid(run.child.pid, &status, 0) < 0 && errno == EINTR) {
            }
            const std::int64_t gone = Now();
            if (!run.buffer.empty())
                failures.push_back("desk " + std::to_string(d) + ": torn report " + run.buffer);
            if (run.openWindow) {
                windows[*run.openWindow].to = gone;
                windows[*run.openWindow].heldUntil = run.lastTime;
            }
            eioInjected += run.eio;
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !run.done &&
                !run.restartFor.empty()) {
                // Stopped, or told to: started again, as the operator would.
                ++counts["desks started again: " + run.restartFor];
                ++run.incarnation;
                if (!start(d)) {
                    failures.push_back("cannot start a desk again");
                    return verdicts;
                }
            } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
                kills.push_back({d, gone, run.inFlight});
                if (run.inFlight)
                    run.next = steps[*run.inFlight].index + 1;
                --run.killsLeft;
                ++run.incarnation;
                if (run.done)
                    continue;  // killed after its last step
                if (!start(d)) {
                    failures.push_back("cannot start a desk again");
                    return verdicts;
                }
            } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.done)) {
                failures.push_back("desk " + std::to_string(d) + " ended with status " +
                                   std::to_string(status));
            }
        }
    }
    verdicts.seconds = static_cast<double>(Now() - startTime) / 1e9;
    for (int d = 0; d < kDesks; ++d) {
        if (!runs[static_cast<std::size_t>(d)].done)
            failures.push_back("desk " + std::to_string(d) + " did not reach its plan's end");
    }
    if (!failures.empty())
        return verdicts;

    // ---- The next start ----
    // A desk killed after its last step was not started again: a move it cut
    // is finished here, as its next start would.
    if (config.desks) {
        Desk next("CASSA-NEXT");
        if (next.Join(folder).locking) {
            const FinishReport finished = FinishMoves(folder, &next);
            counts["moves cut by a kill, finished by the last start"] += finished.finished;
        }
        next.Leave();
    }

    // ---- The files as they are now ----
    std::map<std::string, std::vector<FileLine>> where;  // serial -> files holding it
    std::size_t files = 0, lines = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path p = it->path();
        const std::string name = p.filename().string();
        if (!name.empty() && name[0] == '.') {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file())
            continue;
        const std::string ext = p.extension().string();
        if (ext != kOpenExtension && ext != kArchivedExtension)
            continue;
        ++files;
        const std::string rel = Relative(root, p);
        const std::string bytes = ReadAll(p);
        if (!bytes.empty() && bytes.compare(bytes.size() - std::min<std::size_t>(2, bytes.size()),
                                            2, "\r\n") != 0) {
            verdicts.malformed.push_back(rel + ": its last line has no line end");
            ++counts["files whose last line has no line end"];
        }
        std::size_t from = 0;
        while (from < bytes.size()) {
            std::size_t at = bytes.find("\r\n", from);
            if (at == std::string::npos)
                at = bytes.size();
            const std::string line = bytes.substr(from, at - from);
            from = at + 2;
            ++lines;
            const std::vector<std::string> serials = EntrySerials(line);
            bool good = line.find_first_of("\r\n") == std::string::npos;
            for (const auto& s : serials) good = good && IsWellFormedSerial(s);
            if (!good) {
                if (counts["lines not of the line format"]++ < 10)
                    verdicts.malformed.push_back(rel + ": not a line of the line format: [" + line + "]");
            }
            for (std::size_t c = 0; c < serials.size(); ++c)
                where[serials[c]].push_back({rel, static_cast<int>(c)});
        }
    }

    // ---- What the reports say happened to each serial ----
    // An event that may have put a serial into a file (at the latest from begin on).
    struct Placed {
        std::string file;
        std::int64_t begin;
        bool certain;
    };
    std::map<std::string, std::vector<Placed>> placed;
    std::map<std::string, std::vector<const Step*>> accepts;
    std::map<std::string, std::vector<const Step*>> removals;   // Elimina done, or cut by a kill
    std::map<std::string, std::vector<const Step*>> cutScans;   // scans cut by a kill
    auto isMove = [](const std::string& kind) {
        return kind == std::to_string(static_cast<int>(OpKind::ExportExisting)) ||
               kind == std::to_string(static_cast<int>(OpKind::ExportNew)) ||
               kind == std::to_string(static_cast<int>(OpKind::ExportWarehouse));
    };
    for (const Step& s : steps) {
        if (s.kind == "scan") {
            const std::string& serial = s.serials.at(0);
            ++counts["scans"];
            if (!s.ended) {
                ++counts["scans cut by a kill"];
                cutScans[serial].push_back(&s);
                placed[serial].push_back({s.window, s.begin, false});
                continue;
            }
            const auto result = static_cast<SubmitResult>(std::stoi(s.outcome));
            static const char* kNames[] = {"accepted",        "refused Invalid",  "refused InList",
                                           "refused NoRoom",  "refused FoundInFile",
                                           "refused IndexFull", "refused NotSaved", "refused Busy",
                                           "refused ReadOnly", "refused WorkFolderMissing",
                                           "refused Unreadable", "refused Stopped"};
            static_assert(std::size(kNames) == static_cast<std::size_t>(SubmitResult::Stopped) + 1);
            ++counts[std::string(kNames[std::stoi(s.outcome)]) +
                     (result == SubmitResult::Stopped ? " (" + s.stop + ")" : std::string())];
            if (result == SubmitResult::Accepted) {
                accepts[serial].push_back(&s);
                placed[serial].push_back({s.window, s.begin, true});
            }
            continue;
        }
        const std::string name =
            s.kind == "import" ? "Importa da magazzino" : OpName(static_cast<OpKind>(std::stoi(s.kind)));
        ++counts["commands"];
        if (!s.ended) {
            ++counts[name + ": cut by a kill"];
        } else {
            std::string outcome = s.outcome;
            if (StartsWith(outcome, "elsewhere:"))
                outcome = "elsewhere";
            ++counts[name + ": " + outcome];
        }
        const bool done = s.ended && s.outcome == "done";
        if (isMove(s.kind) && (done || !s.ended)) {
            for (const auto& serial : s.serials) placed[serial].push_back({s.file, s.begin, done});
        }
        if (s.kind == std::to_string(static_cast<int>(OpKind::Delete)) && (done || !s.ended)) {
            for (const auto& serial : s.serials) removals[serial].push_back(&s);
        }
        if (s.kind == "import") {
            if (s.ended) {
                counts["Importa: rows taken"] += s.taken.size();
                counts["Importa: rows gone meanwhile"] += Words(s.named == "-" ? "" : s.named).size();
                if (s.outcome == "done")
                    for (const auto& serial : s.taken) placed[serial].push_back({s.window, s.begin, true});
            } else {
                // Cut by a kill: the shipment may or may not have the chosen rows
                // (the warehouse keeps them until it does).
                for (const auto& serial : s.serials) placed[serial].push_back({s.window, s.begin, false});
            }
        }
    }

    // ---- The judgement ----
    // What the reports say of one serial and of the windows on the files it met,
    // for a failure's message.
    auto history = [&](const std::string& serial) {
        std::ostringstream out;
        std::set<std::string> met;
        for (const Step& s : steps) {
            if (std::find(s.serials.begin(), s.serials.end(), serial) == s.serials.end() &&
                std::find(s.taken.begin(), s.taken.end(), serial) == s.taken.end())
                continue;
            met.insert(s.window);
            out << "\n  desk " << s.desk << " step " << s.index << " " << s.kind << " in "
                << s.window << " -> " << s.file << ": "
                << (s.ended ? s.outcome + " " + s.named : std::string("cut by a kill"))
                << " [" << (s.begin - startTime) / 1000 << ", "
                << (s.ended ? (s.end - startTime) / 1000 : -1) << "] us";
        }
        {
            const std::string journal = ReadAll(root / ".torvane.journal");
            for (std::size_t at = journal.find(serial); at != std::string::npos;
                 at = journal.find(serial, at + 1))
                out << "\n  journal at " << at << " of " << journal.size() << ": "
                    << journal.substr(at, journal.find('\n', at) - at);
        }
        for (const Kill& k : kills)
            out << "\n  kill desk " << k.desk << " reaped " << (k.at - startTime) / 1000 << " us";
        for (const Window& w : windows) {
            if (met.count(w.file))
                out << "\n  window " << w.file << " on desk " << w.desk
                    << (w.readOnly ? " read-only" : "") << (w.opened ? "" : " (cut)") << " ["
                    << (w.from - startTime) / 1000 << ", " << (w.opened_at - startTime) / 1000
                    << ", " << (w.heldUntil == INT64_MAX ? -1 : (w.heldUntil - startTime) / 1000)
                    << ", " << (w.to == INT64_MAX ? -1 : (w.to - startTime) / 1000) << "] us";
        }
        return out.str();
    };
    auto firstFew = [](std::vector<std::string>& list, const std::string& what) {
        if (list.size() < 10)
            list.push_back(what);
    };
    // No serial in two files (or twice in one), but for a move cut by a kill.
    for (const auto& [serial, at] : where) {
        if (at.size() < 2)
            continue;
        std::set<std::string> filesHolding;
        for (const auto& fl : at) filesHolding.insert(fl.file);
        std::string text = serial + " in";
        for (const auto& fl : at) text += " " + fl.file + "#" + std::to_string(fl.column + 1);
        firstFew(twice, text + (twice.size() < 3 ? history(serial) : std::string()));
        ++counts["serials in two files"];
    }
    // Every accepted serial in a file, but for a removal.
    for (const auto& [serial, list] : accepts) {
        if (where.count(serial))
            continue;
        if (removals.count(serial)) {
            bool deleted = false;
            for (const Step* r : removals.at(serial))
                deleted = deleted || r->ended;
            ++counts[deleted ? "accepted serials deleted by Elimina"
                             : "accepted serials gone with a kill during Elimina"];
            continue;
        }
        firstFew(lost, serial + (lost.size() < 3 ? history(serial) : std::string()));
        ++counts["accepted serials in no file"];
    }
    // Every serial in a file accepted by a desk that said so, or cut by a kill.
    for (const auto& [serial, at] : where) {
        if (accepts.count(serial))
            continue;
        if (cutScans.count(serial)) {
            ++counts["serials saved by a desk killed before it reported them"];
            continue;
        }
        firstFew(unaccepted, serial + " in " + at.front().file);
        ++counts["serials in a file no desk accepted"];
    }
    // A serial accepted twice was removed in between.
    for (const auto& [serial, list] : accepts) {
        std::vector<const Step*> sorted = list;
        std::sort(sorted.begin(), sorted.end(),
                  [](const Step* a, const Step* b) { return a->begin < b->begin; });
        for (std::size_t i = 1; i < sorted.size(); ++i) {
            bool between = false;
            if (removals.count(serial)) {
                for (const Step* r : removals.at(serial))
                    between = between || (r->begin < sorted[i]->end &&
                                          (!r->ended || r->end > sorted[i - 1]->begin));
            }
            if (between) {
                ++counts["serials accepted again after Elimina"];
                continue;
            }
            firstFew(doubleAccepts, serial + " by desks " + std::to_string(sorted[i - 1]->desk) +
                                        " and " + std::to_string(sorted[i]->desk) +
                                        (doubleAccepts.size() < 3 ? history(serial) : std::string()));
            ++counts["serials accepted twice"];
        }
    }
    // Every refusal justified.
    auto heldElsewhere = [&](const std::string& file, int desk, std::int64_t from, std::int64_t to,
                             bool byReadOnlyToo) {
        for (const Window& w : windows) {
            if (w.desk != desk && w.file == file && (byReadOnlyToo || !w.readOnly) &&
                w.from <= to && w.to >= from)
                return true;
        }
        return false;
    };
    // A desk that refuses every scan: its lock file was deleted, or its journal
    // replaced, while its process ran (and before the refusal ended).
    auto stopJustified = [&](const std::string& stop, std::int64_t since, std::int64_t until) {
        const std::vector<std::int64_t>* faults =
            stop == "lock" ? &lockDeletions : stop == "journal" ? &journalReplacements : nullptr;
        if (!faults)
            return false;
        for (const std::int64_t at : *faults)
            if (since < at && at < until)
                return true;
        return false;
    };
    // A refusal (or a failure) that a fault explains: a file call of that step
    // failed, or its desk had stopped for a reason that holds.
    auto faulted = [&](const Step& s) {
        return s.eio > 0 || stopJustified(s.stop, s.since, s.end);
    };
    for (const Step& s : steps) {
        if (!s.ended)
            continue;
        if (s.stop != "-" && !stopJustified(s.stop, s.since, s.end)) {
            firstFew(unjustified, "desk " + std::to_string(s.desk) + " stopped (" + s.stop +
                                      ") with no such fault while it ran, at step " +
                                      std::to_string(s.index));
            ++counts["refusals unjustified"];
        }
        if (s.kind == "scan") {
            const auto result = static_cast<SubmitResult>(std::stoi(s.outcome));
            if ((result == SubmitResult::NotSaved || result == SubmitResult::Unreadable) &&
                !faulted(s)) {
                firstFew(unjustified, s.serials.at(0) + " refused on desk " +
                                          std::to_string(s.desk) + " (" + s.outcome +
                                          ") with no fault during its scan");
                ++counts["refusals unjustified"];
            }
        } else if ((s.outcome == "failed" || s.outcome == "unreadable") && !faulted(s)) {
            firstFew(unjustified, "command " + s.kind + " " + s.outcome + " on desk " +
                                      std::to_string(s.desk) + " with no fault during it");
            ++counts["refusals unjustified"];
        }
        if (s.kind == "scan" && std::stoi(s.outcome) == static_cast<int>(SubmitResult::FoundInFile)) {
            bool justified = false;
            for (const Placed& p : placed[s.serials.at(0)])
                justified = justified || (p.file == s.named && p.begin < s.end);
            if (!justified) {
                firstFew(unjustified, s.serials.at(0) + " refused on desk " + std::to_string(s.desk) +
                                          " as found in " + s.named);
                ++counts["refusals unjustified"];
            }
        }
        if (s.kind == "scan" && std::stoi(s.outcome) == static_cast<int>(SubmitResult::ReadOnly)) {
            // The scan's window opened read-only (that opening is judged below).
            if (!windows[s.windowAt].readOnly) {
                firstFew(unjustified, "scan refused as read-only in a writable window on desk " +
                                          std::to_string(s.desk));
                ++counts["refusals unjustified"];
            }
        }
        if (StartsWith(s.outcome, "elsewhere:")) {
            const std::string target = s.outcome.substr(std::string("elsewhere:").size());
            if (target != s.file ||
                (!heldElsewhere(target, s.desk, s.begin, s.end, false) && !faulted(s))) {
                firstFew(unjustified, "\"" + std::string(OpName(OpKind::ExportExisting)) +
                                          "\" refused on desk " + std::to_string(s.desk) +
                                          ": open elsewhere " + target);
                ++counts["refusals unjustified"];
            }
        }
    }
    // Two windows writable on one shipment, the older opened on a lock file
    // deleted before the younger's desk started (and so joined a new one): the
    // older's desk stops at its next hold and writes nothing from its next save
    // on, but keeps its window until that step ends. Excused only when no step
    // of the older window wrote (a scan accepted, a command done) after the
    // younger opened.
    auto acrossDeletion = [&](const Window& a, const Window& b) {
        const Window& older = a.opened_at < b.opened_at ? a : b;
        const Window& younger = a.opened_at < b.opened_at ? b : a;
        bool between = false;
        for (const std::int64_t at : lockDeletions)
            between = between || (older.opened_at < at && at < younger.since);
        if (!between)
            return false;
        const auto olderAt = static_cast<std::size_t>(&older - windows.data());
        for (const Step& s : steps) {
            if (s.windowAt != olderAt || (s.ended && s.end < younger.opened_at))
                continue;
            const bool wrote =
                !s.ended || s.outcome == "done" ||
                (s.kind == "scan" && std::stoi(s.outcome) == static_cast<int>(SubmitResult::Accepted));
            if (wrote)
                return false;
        }
        return true;
    };
    // A window opened read-only while another desk had that shipment open for writing.
    for (const Window& w : windows) {
        if (!w.opened)
            continue;
        ++counts[w.readOnly ? "windows opened read-only" : "windows opened"];
        if (w.readOnly && !heldElsewhere(w.file, w.desk, w.from, w.opened_at, false) &&
            w.eio == 0 && !stopJustified(w.stop, w.since, w.opened_at)) {
            firstFew(unjustified, "window read-only on desk " + std::to_string(w.desk) + " at " +
                                      std::to_string(w.from));
            ++counts["refusals unjustified"];
        }
        if (!w.readOnly && w.file == sharedFile) {
            // Two desks writing the shared shipment at once is the fault itself.
            for (const Window& o : windows) {
                if (&o != &w && o.opened && !o.readOnly && o.file == w.file &&
                    o.opened_at < w.heldUntil && w.opened_at < o.heldUntil) {
                    if (acrossDeletion(w, o)) {
                        ++counts["windows writable on two desks across a lock file deletion, the "
                                 "older writing nothing meanwhile"];
                        continue;
                    }
                    firstFew(unjustified, "shared shipment writable on desks " +
                                              std::to_string(w.desk) + " and " +
                                              std::to_string(o.desk));
                    ++counts["windows writable on two desks"];
                }
            }
        }
    }
    counts["kills"] = kills.size();
    if (config.lockDeletions > 0)
        counts["lock file deletions"] = lockDeletions.size();
    if (config.journalReplacements > 0)
        counts["journal replacements"] = journalReplacements.size();
    if (config.eioPerThousand > 0)
        counts["EIO injected"] = eioInjected;
    if (config.pauses > 0)
        counts["pauses longer than every bound"] = pauses;
    counts["files"] = files;
    counts["lines"] = lines;
    counts["serials held now"] = where.size();

    return verdicts;
}

void Print(const char* what, const Config& config, const Verdicts& v) {
    std::printf("multi desk%s: %d desks x %d scans, %.1f s\n", what, kDesks, config.scans,
                v.seconds);
    for (const auto& [name, n] : v.counts) {
        std::printf("multi desk%s: %s: %zu\n", what, name.c_str(), n);
        std::string key = name;
        std::replace(key.begin(), key.end(), ' ', '_');
        ::testing::Test::RecordProperty(key, std::to_string(n));
    }
}

// The judge's findings of a run with the locks: none of any kind.
void ExpectEverySerialInExactlyOneFile(const Verdicts& v) {
    EXPECT_TRUE(v.malformed.empty()) << Show(v.malformed);
    EXPECT_TRUE(v.twice.empty()) << Show(v.twice);
    EXPECT_TRUE(v.lost.empty()) << Show(v.lost);
    EXPECT_TRUE(v.unaccepted.empty()) << Show(v.unaccepted);
    EXPECT_TRUE(v.doubleAccepts.empty()) << Show(v.doubleAccepts);
    EXPECT_TRUE(v.unjustified.empty()) << Show(v.unjustified);
}

}  // namespace

TEST(MultiDesk, FourDesksKilledAndRestartedKeepEverySerialInExactlyOneFile) {
    const Config config;
    const Verdicts v = RunDesks(config);
    Print("", config, v);
    ASSERT_TRUE(v.broken.empty()) << Show(v.broken);
    ExpectEverySerialInExactlyOneFile(v);
    // The run did what it is for: every desk killed at least once (its first
    // kill comes long before its plan's end), serials offered to several desks,
    // commands onto shipments open elsewhere. How often two desks meet at the
    // shared shipment or at a warehouse row depends on their pace: counted, not
    // asserted.
    auto count = [&v](const char* name) {
        const auto it = v.counts.find(name);
        return it == v.counts.end() ? std::size_t{0} : it->second;
    };
    EXPECT_GE(count("kills"), static_cast<std::size_t>(kDesks));
    EXPECT_GT(count("refused FoundInFile"), 0u);
    EXPECT_GT(count("Esporta a esistente: elsewhere"), 0u);
}

// The same desks, each also stopped twice wherever it happens to be (holding the
// registry, a scan's save, the warehouse or a move, or between steps) for longer
// than every bound, then let go on; the kills go on meanwhile, so desks start
// while another is paused. Fewer scans: the pauses take the time.
TEST(MultiDesk, FourDesksPausedLongerThanEveryBoundKeepEverySerialInExactlyOneFile) {
    Config config;
    config.scans = 800;
    config.pool = 2400;
    config.kills = 2;
    config.pauses = 2;
    const Verdicts v = RunDesks(config);
    Print(" paused", config, v);
    ASSERT_TRUE(v.broken.empty()) << Show(v.broken);
    ExpectEverySerialInExactlyOneFile(v);
    const auto it = v.counts.find("pauses longer than every bound");
    EXPECT_GE(it == v.counts.end() ? 0u : it->second, static_cast<std::size_t>(kDesks / 2));
}

// The same desks through three more faults of a shared folder's life, each now
// and then while they run: the lock file deleted (each desk then stops at its
// next hold and refuses every scan, and the operators start every desk again so
// that all of them regroup on one new lock file), the journal replaced by a copy
// of itself or emptied in place (each desk that meets it stops and is started
// again), and 1% of every desk's file calls failing with EIO (a step that meets
// one may be refused or fail, as it says; a start that meets one on the lock
// file finds no locks and is started again). The kills go on meanwhile.
TEST(MultiDesk, FourDesksThroughLockFileDeletionsJournalReplacementsAndEioKeepEverySerialInExactlyOneFile) {
    Config config;
    config.scans = 1500;
    config.pool = 4500;
    config.kills = 2;
    config.lockDeletions = 3;
    config.journalReplacements = 4;
    config.eioPerThousand = 10;
    const Verdicts v = RunDesks(config);
    Print(" faults", config, v);
    ASSERT_TRUE(v.broken.empty()) << Show(v.broken);
    ExpectEverySerialInExactlyOneFile(v);
    // Every fault was made, and met.
    auto count = [&v](const std::string& name) {
        const auto it = v.counts.find(name);
        return it == v.counts.end() ? std::size_t{0} : it->second;
    };
    EXPECT_EQ(count("lock file deletions"), 3u);
    EXPECT_EQ(count("journal replacements"), 4u);
    EXPECT_GT(count("refused Stopped (lock)"), 0u);
    EXPECT_GT(count("refused Stopped (journal)"), 0u);
    EXPECT_GT(count("EIO injected"), 0u);
}

// The judge itself: the same desks without the locks (each one works as if alone,
// as the program did before desks shared a folder) must be caught letting
// duplicates through and losing serials. Fewer scans, no kills: the faults come
// from the sharing alone.
TEST(MultiDesk, WithoutTheLocksTheJudgeFindsDuplicatesAndLosses) {
    Config config;
    config.scans = 400;
    config.pool = 1200;
    config.kills = 0;
    config.desks = false;
    const Verdicts v = RunDesks(config);
    Print(" without locks", config, v);
    ASSERT_TRUE(v.broken.empty()) << Show(v.broken);
    EXPECT_FALSE(v.twice.empty() && v.doubleAccepts.empty());
    EXPECT_FALSE(v.lost.empty());
}
