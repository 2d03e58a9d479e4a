#pragma once
// The serial registry: an in-memory index of every serial recorded in the
// shipment files and the warehouse, built at start and grown by every serial
// accepted, and the search of those files that confirms an index hit and names
// the file.
//
// Shipment files lie exactly three folder levels below the work folder
// (destination / method / year-month) and match "*.sp?"; folders whose name
// begins with "." are not entered. The warehouse is "Magazzino.spd" in the work
// folder. Files are read as a text-mode stream would (a CR just before LF
// dropped) and lines in pieces of at most 99 bytes, each piece standing as a line
// of its own. A piece holds a serial at its start (the first column) and, when it
// has a TAB, in the ten bytes after its first TAB (the second column).
//
// The registry's promise: every serial held by any shipment file or the warehouse
// is refused when scanned, with a message naming a file that holds it. It rests
// on three rules that every command writing entries keeps:
// - the start-up build indexes every serial the files hold (both columns of the
//   shipment files and of the warehouse);
// - a serial enters a file only by being accepted here (and so indexed) or by
//   moving with its entry from a file that held it (scans, the list commands,
//   warehouse export and import, the rewrite after a delete, the archive rename),
//   and the index never forgets an entry during a run;
// - the confirming search reads every file a serial can have moved to: the file
//   its entry came from, the whole tree and the warehouse.
// What it cannot keep is said once at start-up: files or folders that could not
// be read, and serials that found no room (the capacity message).
//
// Declared here, defined by room: the tables and the parse of read bytes into
// them in serial_index.cpp; the build in index_build.cpp and build_pipeline.cpp
// (their shared inside in index_writer.h and build_pipeline.h);
// the check and the confirming searches in serial_check.cpp; the save of the
// kept index in saved_index.cpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/texts.h"
#include "serials/shipment_walk.h"
#include "workfolder/work_folder.h"

namespace torvane {

inline constexpr std::size_t kSerialLength = 10;

// The tables of the index, each with room of its own: the first column of the
// shipment files (with the serials scanned into a first column), their second
// column (with the serials scanned into a second column), and the warehouse.
enum class IndexTable : std::uint8_t { FirstColumn, SecondColumn, Warehouse };
inline constexpr std::size_t kIndexTables = 3;

class SerialIndex {
public:
    // Entries are numbered in 32 bits beside the tables: the most a table
    // holds. Each table reserves room for that many in address space and takes
    // memory only as entries come, so a table grows as far as memory allows.
    static constexpr std::size_t kMostEntries = std::numeric_limits<std::uint32_t>::max();

    // A smaller room is a hard limit (tests fill a table with it).
    struct Capacities {
        std::size_t firstColumn = kMostEntries;
        std::size_t secondColumn = kMostEntries;
        std::size_t warehouse = kMostEntries;
    };

    // Each table is reserved whole but costs memory only as entries are added.
    // The first form gives every table the same room. A system that will not
    // give that much address space gives less (Capacity tells how much).
    explicit SerialIndex(std::size_t capacity = kMostEntries);
    explicit SerialIndex(const Capacities& capacities);
    ~SerialIndex();
    SerialIndex(const SerialIndex&) = delete;
    SerialIndex& operator=(const SerialIndex&) = delete;

    std::size_t Count() const;  // entries of every table
    std::size_t Count(IndexTable table) const { return count_[Slot(table)]; }
    std::size_t Capacity(IndexTable table) const { return capacity_[Slot(table)]; }
    bool Full(IndexTable table) const { return Count(table) >= Capacity(table); }
    // Whether a serial found no room (at the build or since): a serial in no
    // table may then still be in a file, and only a search of the files can say.
    bool Dropped() const { return dropped_; }
    // Whether the build could not read some file or folder (or found no work
    // folder): a serial in no table may be in what it did not read.
    bool Unread() const { return unread_; }
    // Whether a serial in no table may still be in a file: only a search of the
    // files can then tell that it is new.
    bool Partial() const { return dropped_ || unread_; }
    void Clear();

    // Appends a serial to the table. Text that no serial can match (not ten
    // digits or upper-case letters) takes no room and counts as added. fileId
    // tells which file it came from (0: none; the warehouse table needs none).
    // False when the table has no room for it (its capacity is reached, or the
    // memory cannot be had).
    bool Add(std::string_view serial, IndexTable table = IndexTable::FirstColumn,
             std::uint32_t fileId = 0);

    // Whether any table holds the serial.
    bool Contains(std::string_view serial) const;
    // Index of the table's first entry from `from` on that equals the serial, or -1.
    std::ptrdiff_t Find(IndexTable table, std::string_view serial, std::size_t from = 0) const;

    // The ten bytes of an entry (entry < Count(table)).
    std::string_view Entry(IndexTable table, std::size_t entry) const;

    // The file an entry came from, or an empty path.
    std::filesystem::path FileOf(IndexTable table, std::size_t entry) const;

    // Registers a file path and returns its id (ids start at 1).
    std::uint32_t RegisterFile(const std::filesystem::path& file);

private:
    friend struct IndexWriter;
    struct Impl;
    static std::size_t Slot(IndexTable table) { return static_cast<std::size_t>(table); }
    // Makes room for `more` entries after the table's last one, as far as its
    // capacity and memory allow; the end of the room there is then.
    char* Room(std::size_t slot, std::size_t more);

    std::unique_ptr<Impl> impl_;
    std::size_t capacity_[kIndexTables] = {};
    std::size_t count_[kIndexTables] = {};
    char* table_[kIndexTables] = {};
    bool dropped_ = false;
    bool unread_ = false;
};

struct BuildProgress {
    std::size_t files = 0;  // shipment files read so far
    std::size_t lines = 0;  // lines read so far (indexed or not)
};

class BuildRecord;

struct BuildReport {
    std::size_t files = 0;           // shipment files indexed (read, or taken from a saved index)
    bool warehouse = false;          // the warehouse was read
    std::size_t lines = 0;           // pieces read, the warehouse's included
    std::size_t indexed = 0;         // entries added
    std::size_t dropped = 0;         // entries that found no room
    std::size_t foreignPieces = 0;   // pieces holding more than their serials
    bool workFolderMissing = false;  // not there, or not a folder
    std::size_t unreadable = 0;      // files and folders that could not be read
    std::filesystem::path firstUnreadable;
    // The saved index was valid for this work folder and used.
    bool savedIndexUsed = false;
    std::size_t fromSaved = 0;  // shipment files taken from it unread
    // What the build read, for SaveSerialIndex (set by every build that read the
    // work folder).
    std::shared_ptr<const BuildRecord> record;
};

// How a build runs. The result is the same index whatever is chosen here.
struct BuildOptions {
    // Called after every shipment file, on the calling thread.
    std::function<void(const BuildProgress&)> progress;
    // The most a read chunk holds (see ReadBuffer).
    std::size_t bufferSize = ReadBuffer::kDefaultSize;
    // The index saved by an earlier run (SaveSerialIndex), or empty. Used only
    // when it is whole, of this version and of this very work folder: a shipment
    // file whose size, times and file number are those it was saved with is
    // taken from it unread; every other file is read. Missing, damaged or
    // foreign, it is passed over and every file is read.
    std::filesystem::path savedIndex;
    // A file whose times are this close to the moment this build reads it may
    // change again within the file system's clock step and keep the same times:
    // it is left out of what this build records for SaveSerialIndex, so the next
    // start reads it rather than trusting it.
    std::chrono::milliseconds settleTime{3000};
    // Every call on the calling thread, in the walk's order, with no thread
    // besides (true), or listing and reading on threads of their own (false).
    // Unset: inline while a fault hook is set (tests), so that the calls come in
    // the order the hook counts, and on threads otherwise. Either way the same
    // listing, reads and indexing run.
    std::optional<bool> inlineBuild;
};

// Reads every shipment file under the work folder, and the warehouse, into the
// index (which the caller has cleared). A piece adds its first ten bytes to the
// first-column table and, when it holds a TAB, the ten bytes after its first TAB
// to the second-column table (when the piece holds them all); the warehouse's
// pieces add both to the warehouse table. Ten bytes that no serial can be (fewer
// than ten, or any byte but a digit or an upper-case letter) are read and counted
// but take no room. Each table grows as entries come; entries that find no
// room (the memory could not be had) are counted in `dropped` and the build goes
// on (the caller reports the capacity once); so are the files and
// folders that cannot be read (the caller reports them once).
// progress, when given, is called after every shipment file, on the calling
// thread. A file shorter than bufferSize is read whole in one read; a longer one
// in chunks of at most bufferSize bytes (see ReadBuffer).
// The indexing runs on the calling thread, in the walk's order, so the index,
// the files it names and the report are exactly a single walk's. Other threads
// run ahead of it: one lists the folders; workers list each folder's files and
// read them (as many as cores on a local disk, up to four; sixteen elsewhere,
// so that a file server's round trips overlap: judged once, OnLocalDisk); one
// opens the saved index meanwhile. All of them end with the build. An inline build (see
// BuildOptions::inlineBuild) runs the same listing, reads and indexing on the
// calling thread alone.
BuildReport BuildSerialIndex(SerialIndex& index, const WorkFolder& workFolder,
                             const std::function<void(const BuildProgress&)>& progress = {},
                             std::size_t bufferSize = ReadBuffer::kDefaultSize);
BuildReport BuildSerialIndex(SerialIndex& index, const WorkFolder& workFolder,
                             const BuildOptions& options);

// Writes what the build recorded, and the entries it made, to the file (made
// anew beside itself and put in place in one step, so a reader finds the old
// file or the new one, whole). Only the build's own entries are read: those
// added since may be added meanwhile on another thread, but the index must not
// be cleared or built again before this returns. False when it could not be
// written (the next start then reads every file).
bool SaveSerialIndex(const SerialIndex& index, const BuildReport& report,
                     const std::filesystem::path& file);

// The saved index's file name in the user's data folder.
inline constexpr std::string_view kSavedIndexFileName = "indice_seriali.dat";

// Writes a build's saved index on a thread of its own (SaveSerialIndex), so that
// nobody waits for it. It must have ended before the index is cleared or built
// again: Start and the destructor wait for the one before.
class IndexSaver {
public:
    IndexSaver() = default;
    ~IndexSaver();
    IndexSaver(const IndexSaver&) = delete;
    IndexSaver& operator=(const IndexSaver&) = delete;

    void Start(const SerialIndex& index, const BuildReport& report,
               const std::filesystem::path& file);
    // Waits for the save under way, if any; whether the last one was written.
    bool Wait();

private:
    std::thread thread_;
    bool saved_ = false;
};

struct SerialHit {
    std::string line;  // the piece as read, Windows-1252 converted to UTF-8, LF kept
    std::filesystem::path file;
};

// First shipment file met by the walk that holds the serial (case-sensitive
// substring of one piece; a serial cut by a piece boundary is not in it), or
// nothing. Folders and files that cannot be read are passed over. Files are read
// in chunks of at most bufferSize bytes.
std::optional<SerialHit> FindSerialInTree(const WorkFolder& workFolder, std::string_view serial,
                                          std::size_t bufferSize = ReadBuffer::kDefaultSize);
// The same in one file (nothing unless it is a regular file).
std::optional<SerialHit> FindSerialInFile(const std::filesystem::path& file,
                                          std::string_view serial,
                                          std::size_t bufferSize = ReadBuffer::kDefaultSize);
// The same in the warehouse of the work folder.
std::optional<SerialHit> FindSerialInWarehouse(const WorkFolder& workFolder,
                                               std::string_view serial);

// The refusal of a serial a file holds (text::SerialFoundIn): the piece and the
// file's path.
std::string FoundMessage(const SerialHit& hit);

// The refusal of a new serial the index has no room for.
inline constexpr std::string_view kIndexFullMessage = text::kIndexFull;

enum class CheckResult {
    Accepted,
    FoundInFile,
    IndexFull,
    Busy,  // the gate did not open in time; nothing was decided
    Unreadable,  // no file read holds it, but one it may be in could not be read
};

// Where several desks share the work folder, the files must not be searched
// while another desk is between the writes that move an entry from one file to
// another (the search could read the second file before the entry reached it and
// the first after it left). Enter waits for that, within a bound (false: it did
// not come); Exit ends the search.
class SearchGate {
public:
    virtual ~SearchGate() = default;
    virtual bool Enter() = 0;
    virtual void Exit() = 0;
};

struct CheckOutcome {
    CheckResult result = CheckResult::Accepted;
    SerialHit hit;  // set for FoundInFile
    std::filesystem::path unread;  // set for Unreadable: the first file not read
};

// Whether a well-formed serial may be accepted into the given column's table
// (FirstColumn or SecondColumn). A serial in no table is appended to that table
// and accepted (refused with IndexFull when it has no room); a serial that
// matches an entry is confirmed by searching the files under the work folder as
// passed (the one stored now), and nothing is added. Once some serial found no
// room (Dropped), a serial in no table is searched for the same way, and
// appended and accepted only when no file holds it. The shipment files the
// matching entries were read from are searched first, then the warehouse when an
// entry came from it, then the whole tree, then the warehouse. A file that could
// not be read (after one more try) and holds no hit makes the outcome Unreadable
// rather than Accepted: nothing is accepted while a file the serial may be in
// went unread (the work folder itself missing counts as such). So is a serial in
// no table when the build left something unread (Unread): it is searched for as
// a known one is. A gate, when
// given, is entered before the search (Busy when it does not open).
CheckOutcome CheckSerial(SerialIndex& index, std::string_view serial, const WorkFolder& workFolder,
                         IndexTable table = IndexTable::FirstColumn, SearchGate* gate = nullptr);

}  // namespace torvane
