#pragma once
// This desk among the desks that share a work folder, often on a file server.
// Correctness rests on what the server already keeps for its clients, byte-range
// locks (SMB 2/3 and NFSv4 servers enforce them across machines and drop them when
// a client dies), taken on one dot-named lock file in the work folder:
//
//   range 0  the registry: the short step of a scan that reads the journal,
//            checks the serial and records it (exclusive);
//   range 1  the warehouse: a command that changes "Magazzino.spd" (exclusive);
//   range 2  presence: every running desk holds it shared for its whole run;
//   range 3  scan saves in flight: held shared by a scan from its record in the
//            journal to its saved file;
//   range 4  moves in flight: held shared by every command between the writes
//            that move an entry from one file to another;
//            a desk that must search the files for a serial holds ranges 1, 3
//            and 4 exclusive meanwhile, so that no entry is between two files,
//            or recorded and not yet saved, while it looks; a desk starting up
//            lets the scan saves in flight finish and holds ranges 1 and 4 while
//            it walks the folder (its CatchUp reads the scans made meanwhile);
//   2^40 + h one per shipment, h a hash of its last three folders and its stem:
//            held exclusive while a window has it open for writing.
//
// A lock is never waited for without a bound: each Take names how long it tries,
// and a hold that did not come says so (the caller refuses with a message). The
// one exception is Join: a start-up builds on every hold or on none, so it waits
// on past the bounds for as long as its caller lets it (a window that says so).
//
// The journal (a dot-named file in the work folder) holds every serial accepted by
// any desk since the first of the desks running now started: one line each,
// "SERIAL TAB column TAB folder/folder/folder/file" ('1' or '2'). A scan reads
// what it has not read yet into its index under the registry range, then records
// its own serial there before it saves the shipment's file. The first desk to
// start when no other runs empties it, so it holds no more than the scans
// accepted since then. Its first line, "#journal " and 16 hex digits (which no
// serial's line matches), is the generation drawn at random whenever it is
// emptied or made. A desk reads it from where it stopped only while it is the
// same file (file id), of the same generation, and no shorter than what was
// read: a journal replaced, emptied or cut under running desks may have taken
// lines a desk never read, so the desk stops (see Stopped) and is started again,
// which builds its index from the files. A journal that cannot be read leaves
// the desk not caught up (CaughtUp): the scan is refused.
//
// The lock file is the group: a desk that finds its path naming another file, or
// none (a cleanup tool, a person tidying dot-files), would no longer exclude a
// desk started on the new one. Each Take, and each save of a window's file
// (MayWrite), checks that the path still names the file held; when it does not,
// the desk stops: it takes and writes nothing more, and refuses every scan until
// the program starts again.
// A desk that starts and has to make the lock file while the journal holds
// lines (desks of the old file may still run) leaves the journal as it is.
//
// On a file system that keeps no byte-range locks (or a folder where the lock
// file cannot be made) the desk works alone: every Take succeeds at once, the
// journal is neither read nor written, and Join says so once. It writes its
// name into ".torvane.senzablocchi" in the work folder for as long as it runs,
// and a desk that locks refuses every scan while that file names a desk
// (UnlockedDesks): the locks of one desk exclude nothing of one that takes none.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "common/file_sys.h"
#include "serials/serial_index.h"
#include "workfolder/work_folder.h"

namespace torvane {

// The lock key of a shipment, from its base path or either of its files: its
// last three folders and its stem, joined by "/", with ASCII letters lower-cased
// (a share may not tell case apart). The same whatever spells the work folder.
std::string ShipmentKey(const std::filesystem::path& fileOrBase);
// Where its range starts in the lock file.
std::uint64_t ShipmentRangeOffset(std::string_view key);

class Desk;

// A range this desk holds, released when the hold ends (or by Release). An empty
// hold is a range that could not be had; Holder() then names the desk that has
// it, when that desk told its name.
class RangeHold {
public:
    RangeHold() = default;
    // A hold with no lock behind it, for a program that works alone.
    static RangeHold Alone() {
        RangeHold hold;
        hold.held_ = true;
        return hold;
    }
    RangeHold(RangeHold&& other) noexcept;
    RangeHold& operator=(RangeHold&& other) noexcept;
    ~RangeHold();

    bool Held() const { return held_; }
    explicit operator bool() const { return held_; }
    const std::string& Holder() const { return holder_; }
    void Release();

private:
    friend class Desk;
    Desk* desk_ = nullptr;  // set while a lock of this desk is held
    std::uint64_t generation_ = 0;
    std::uint64_t offset_ = 0;
    std::string key_;  // a shipment's key: its name file is removed at release
    bool held_ = false;
    std::string holder_;
};

// What a start-up had. A desk that locks joins all or nothing: it waits for
// every hold below (past their bounds, for as long as the caller lets it) and
// builds on nothing it did not see; a wait given up leaves it not joined.
struct JoinReport {
    bool locking = false;          // the byte-range locks work on this folder
    bool journalEmptied = false;   // no other desk ran: the journal started afresh
    bool registry = false;         // the registry range, held through the join
    bool presence = false;         // the presence range, held shared for the run
    bool savesFinished = false;    // the scan saves in flight finished
    bool walkHeld = false;         // warehouse and moves held until CatchUp
    bool waited = false;           // some hold took longer than its bound
    bool gaveUp = false;           // the caller gave up the wait: not joined
    // Joined: alone on the folder, or with every hold.
    bool Joined() const {
        return !gaveUp && (!locking || (registry && presence && savesFinished && walkHeld));
    }
};

// Asked by Join each time a hold has not come within its bound, and then every
// kJoinSlice milliseconds while it still has not: true to go on waiting (a
// window says that the desk waits for another one), false to give up.
using JoinWait = std::function<bool()>;

class Desk : private SearchGate {
public:
    // The bounds of the waits, in milliseconds.
    static constexpr int kRegistryWait = 5000;
    static constexpr int kWarehouseWait = 5000;
    static constexpr int kWritesWait = 10000;
    static constexpr int kShipmentWait = 1000;
    // How often Join asks its caller again while it waits past a bound.
    static constexpr int kJoinSlice = 100;

    // name: shown to other desks when this one holds what they want.
    explicit Desk(std::string name);
    ~Desk() override;
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    const std::string& Name() const { return name_; }
    // Whether this desk takes real locks on its work folder (false before Join).
    bool Locking() const { return fd_ >= 0; }
    // Why this desk refuses every scan until the program starts again (empty
    // while it works): a join given up, the lock file removed or replaced, the
    // journal replaced or cut.
    const std::string& Stopped() const { return stopped_; }
    // Whether this desk may write a file now: not stopped and, taking locks, its
    // lock file's path still naming the file it holds (when it no longer does,
    // the desk stops). A window asks it before each save of its shipment: a
    // command that takes no range ("Elimina") would otherwise still write a
    // shipment that a desk started on a new lock file may hold.
    bool MayWrite();

    // Joins the work folder before its walk: opens (or makes) its lock file, takes
    // the presence range, empties the journal when no other desk runs, and notes
    // where the journal ends, so that CatchUp after the walk reads every serial
    // accepted meanwhile. It lets the scan saves in flight finish first, and until
    // that CatchUp it holds the warehouse's range and the range of moves
    // exclusive, so that the walk meets no entry between two files, nor one
    // recorded before it and not yet saved. Leaves a folder joined before.
    // Every hold is waited for until had: past its bound, keepWaiting is asked
    // (see JoinWait; without one the wait goes on). Given up, the desk is left
    // not joined and refuses every scan (Stopped): the program is to end.
    JoinReport Join(const WorkFolder& folder, const JoinWait& keepWaiting = {});
    // Lets every range go (the lock file is closed); a desk without locks takes
    // its name out of the work folder's list of such desks.
    void Leave();
    // The names of the desks working on this folder without locks, one per line
    // (empty when none does, or when this desk takes no locks itself).
    std::string UnlockedDesks() const;

    // Adds to the index the serials the journal got since this desk last read it;
    // the count added. Under the registry range, or right after the walk.
    std::size_t CatchUp(SerialIndex& index);
    // Whether the last CatchUp read the journal to its end (or found none).
    bool CaughtUp() const { return caughtUp_; }

    // Records an accepted serial in the journal (its column's table, and the
    // shipment's file). Under the registry range, after CatchUp; the other desks
    // see it from then on. False when it could not be written: the scan must be
    // refused. SyncRecord then makes it durable, outside the registry range and
    // before the shipment's file is saved.
    bool Record(std::string_view serial, IndexTable table,
                const std::filesystem::path& shipmentFile);
    bool SyncRecord();

    RangeHold TakeRegistry(int waitMs = kRegistryWait);
    RangeHold TakeWarehouse(int waitMs = kWarehouseWait);
    // Moves in flight (shared): a command between the writes of a move.
    RangeHold TakeWrites(int waitMs = kWritesWait);
    // Scan saves in flight (shared): a scan from its record to its saved file.
    RangeHold TakeScanSave(int waitMs = kWritesWait);
    // The range of a shipment (its base or either file), exclusive. Held, this
    // desk's name is published for the others to show. A shipment this desk
    // holds already (its own window's) is had at once, and its range stays held
    // when the second hold ends.
    RangeHold TakeShipment(const std::filesystem::path& fileOrBase, int waitMs = kShipmentWait);

    // Whether the moves cut by a crash may be finished now (see
    // shipment/move_record.h): alone on the folder, or holding the warehouse's
    // range and the range of moves, as from Join to the first CatchUp when they
    // came in time.
    bool HoldsMoves() const { return fd_ < 0 || (walkWarehouse_.Held() && walkMoves_.Held()); }

    // For CheckSerial: the files are searched while no other desk is between two
    // writes (range 1, then range 3, exclusive, within their bounds: an "Importa"
    // holds range 1 from its take to its save).
    SearchGate* Gate() { return Locking() ? this : nullptr; }

private:
    friend class RangeHold;
    bool Enter() override;
    void Exit() override;

    RangeHold Take(std::uint64_t offset, sys::LockKind kind, int waitMs);
    // Take, waiting on past the bound while keepWaiting says so (see Join).
    RangeHold TakeToJoin(std::uint64_t offset, sys::LockKind kind, int waitMs,
                         const JoinWait& keepWaiting, JoinReport& report);
    JoinReport GiveUp(JoinReport report);
    // Whether the lock file's path still names the file this desk holds; when it
    // names another file or none, the desk stops (see Stopped).
    bool HoldsTheLockFile();
    void Unlock(std::uint64_t offset);
    void Publish(const std::string& key) const;
    void Unpublish(const std::string& key);
    std::string Published(const std::string& key) const;
    std::uint32_t FileId(SerialIndex& index, const std::string& relative);

    // Join's end for a desk without locks: its name joins the folder's list.
    JoinReport& ListUnlocked(JoinReport& report);

    std::string name_;
    std::string stopped_;
    bool listedUnlocked_ = false;  // this desk's name is in the list of desks without locks
    WorkFolder folder_{std::filesystem::path()};
    int fd_ = -1;
    sys::FileIdentity lockFile_;  // the lock file held, as opened
    std::uint64_t generation_ = 0;
    std::uint64_t journalRead_ = 0;  // the journal's bytes this desk has read
    // The journal those bytes belong to (known: there was one).
    bool journalKnown_ = false;
    sys::FileIdentity journalFile_;
    std::string journalGeneration_;
    bool caughtUp_ = true;
    std::map<std::string, std::uint32_t> fileIds_;
    int recordFd_ = -1;  // the journal, from Record to SyncRecord
    std::set<std::string> shipmentsHeld_;  // the keys of the shipment ranges held
    RangeHold gateHold_;
    RangeHold gateWarehouse_;  // the warehouse's range, held with gateHold_
    RangeHold gateSaves_;      // the range of scan saves, held with gateHold_
    // Held from Join to the first CatchUp, while the caller walks the folder.
    RangeHold walkWarehouse_;
    RangeHold walkMoves_;
};

}  // namespace torvane
