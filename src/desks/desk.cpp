#include "desks/desk.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <random>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/file_io.h"
#include "common/texts.h"
#include "shipment/shipment_identity.h"

namespace torvane {
namespace fs = std::filesystem;
using sys::LockKind;

namespace {

constexpr std::uint64_t kRegistryRange = 0;
constexpr std::uint64_t kWarehouseRange = 1;
constexpr std::uint64_t kPresenceRange = 2;
constexpr std::uint64_t kScanSavesRange = 3;
constexpr std::uint64_t kMovesRange = 4;
constexpr std::uint64_t kShipmentRanges = std::uint64_t{1} << 40;

// A journal line longer than this is no line of ours: it is passed over.
constexpr std::size_t kMaxJournalLine = 4096;
// The most a desk's published name takes.
constexpr std::size_t kMaxDeskName = 256;

bool IsShipmentExtension(const fs::path& extension) {
    std::string e = PathToUtf8(extension);
    std::transform(e.begin(), e.end(), e.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e == kOpenExtension || e == kArchivedExtension;
}

// The last three folders and the file's name (its stem when withExtension is
// false and it has a shipment's extension), joined by "/".
std::string LastNames(const fs::path& file, bool withExtension) {
    std::vector<std::string> names;
    names.push_back(PathToUtf8(!withExtension && IsShipmentExtension(file.extension())
                                   ? file.stem()
                                   : file.filename()));
    fs::path folder = file.parent_path();
    for (int level = 0; level < 3 && folder.has_filename(); ++level) {
        names.push_back(PathToUtf8(folder.filename()));
        folder = folder.parent_path();
    }
    std::string out;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!out.empty())
            out += '/';
        out += *it;
    }
    return out;
}

std::uint64_t Fnv1a(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string Hex(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 15];
    return out;
}

// Opens a file for reading and appending, made when missing (by this desk or,
// at the same moment, another).
int OpenOrMake(const fs::path& file) {
    int fd = sys::Open(file, sys::OpenFor::Appending);
    if (fd < 0 && errno == ENOENT) {
        fd = sys::Open(file, sys::OpenFor::CreateAppending);
        if (fd < 0 && errno == EEXIST)
            fd = sys::Open(file, sys::OpenFor::Appending);
    }
    return fd;
}

// made: whether this open made the file.
int OpenLockFile(const fs::path& file, bool& made) {
    made = false;
    int fd = sys::Open(file, sys::OpenFor::Appending);
    if (fd < 0 && errno == ENOENT) {
        fd = sys::Open(file, sys::OpenFor::CreateAppending);
        made = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = sys::Open(file, sys::OpenFor::Appending);
    }
    if (fd < 0)
        return -1;
    sys::FileSize size = 0;
    bool regular = false;
    if (!sys::FileStat(fd, size, regular) || !regular) {
        sys::Close(fd);
        return -1;
    }
    return fd;
}

// The journal's first line: its generation.
constexpr std::string_view kJournalHeader = "#journal ";
constexpr std::size_t kGenerationLength = 16;

std::string NewJournalHeader() {
    std::random_device random;
    const std::uint64_t generation =
        (static_cast<std::uint64_t>(random()) << 32) ^ static_cast<std::uint64_t>(random());
    std::string line(kJournalHeader);
    line.append(Hex(generation)).append("\n");
    return line;
}

// The generation a journal's first line names; empty when it has none.
std::string GenerationOf(std::string_view head) {
    if (head.size() < kJournalHeader.size() + kGenerationLength + 1 ||
        head.substr(0, kJournalHeader.size()) != kJournalHeader ||
        head[kJournalHeader.size() + kGenerationLength] != '\n')
        return {};
    return std::string(head.substr(kJournalHeader.size(), kGenerationLength));
}

// Empties the journal, or makes it (when no other desk runs, under the
// registry range): a new generation, nothing after it. Every desk that joins
// from then on knows which journal it reads.
void EmptyJournal(const fs::path& journal) {
    const int fd = OpenOrMake(journal);
    if (fd < 0)
        return;
    if (sys::Truncate(fd, 0, false) && sys::WriteAll(fd, NewJournalHeader()))
        sys::Sync(fd);
    sys::Close(fd);
}

}  // namespace

std::string ShipmentKey(const fs::path& fileOrBase) {
    std::string key = LastNames(fileOrBase, false);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return key;
}

std::uint64_t ShipmentRangeOffset(std::string_view key) {
    return kShipmentRanges + (Fnv1a(key) & ((std::uint64_t{1} << 60) - 1));
}

// ---- RangeHold ----

RangeHold::RangeHold(RangeHold&& other) noexcept {
    *this = std::move(other);
}

RangeHold& RangeHold::operator=(RangeHold&& other) noexcept {
    if (this != &other) {
        Release();
        desk_ = std::exchange(other.desk_, nullptr);
        generation_ = other.generation_;
        offset_ = other.offset_;
        key_ = std::move(other.key_);
        held_ = std::exchange(other.held_, false);
        holder_ = std::move(other.holder_);
    }
    return *this;
}

RangeHold::~RangeHold() {
    Release();
}

void RangeHold::Release() {
    if (desk_ && desk_->generation_ == generation_) {
        if (!key_.empty())
            desk_->Unpublish(key_);
        desk_->Unlock(offset_);
    }
    desk_ = nullptr;
    held_ = false;
    key_.clear();
}

// ---- Desk ----

Desk::Desk(std::string name) : name_(std::move(name)) {
    if (name_.size() > kMaxDeskName)
        name_.resize(kMaxDeskName);
}

Desk::~Desk() {
    Leave();
}

namespace {

constexpr const char* kUnlockedDesksFile = ".torvane.senzablocchi";

std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos)
            end = bytes.size();
        std::string line = bytes.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

}  // namespace

JoinReport& Desk::ListUnlocked(JoinReport& report) {
    listedUnlocked_ = AppendFileBytes(folder_.Root() / kUnlockedDesksFile, name_ + "\r\n");
    return report;
}

std::string Desk::UnlockedDesks() const {
    if (fd_ < 0)
        return {};
    const fs::path list = folder_.Root() / kUnlockedDesksFile;
    std::string bytes;
    if (sys::Exists(list) != 0 || !ReadFileBytes(list, bytes))
        return {};
    std::string names;
    for (const std::string& line : Lines(bytes)) names += (names.empty() ? "" : "\n") + line;
    return names;
}

void Desk::Leave() {
    if (listedUnlocked_) {
        // Best effort, as everything a desk without locks does beside others.
        listedUnlocked_ = false;
        const fs::path list = folder_.Root() / kUnlockedDesksFile;
        std::string bytes;
        if (ReadFileBytes(list, bytes)) {
            std::vector<std::string> lines = Lines(bytes);
            const auto mine = std::find(lines.begin(), lines.end(), name_);
            if (mine != lines.end())
                lines.erase(mine);
            std::string rest;
            for (const std::string& line : lines) rest += line + "\r\n";
            if (rest.empty())
                RemoveFile(list);
            else
                WriteFileAtomic(list, rest);
        }
    }
    gateHold_.Release();
    gateWarehouse_.Release();
    walkMoves_.Release();
    walkWarehouse_.Release();
    if (recordFd_ >= 0) {
        sys::Close(recordFd_);
        recordFd_ = -1;
    }
    if (fd_ >= 0) {
        sys::Close(fd_);  // every range this desk held goes with it
        fd_ = -1;
    }
    ++generation_;
    journalRead_ = 0;
    journalKnown_ = false;
    journalGeneration_.clear();
    caughtUp_ = true;
    fileIds_.clear();
    shipmentsHeld_.clear();
}

JoinReport Desk::Join(const WorkFolder& folder, const JoinWait& keepWaiting) {
    Leave();
    stopped_.clear();
    folder_ = folder;
    JoinReport report;
    bool madeLockFile = false;
    fd_ = OpenLockFile(folder.LockFile(), madeLockFile);
    if (fd_ >= 0 && !sys::IdentityOf(fd_, lockFile_)) {
        sys::Close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0)
        return ListUnlocked(report);
    // The first try tells whether this file system keeps byte-range locks at all.
    RangeHold registry;
    if (sys::TryLockRange(fd_, kRegistryRange, 1, LockKind::Exclusive)) {
        registry.desk_ = this;
        registry.generation_ = generation_;
        registry.offset_ = kRegistryRange;
        registry.held_ = true;
    } else if (errno != EAGAIN) {
        sys::Close(fd_);
        fd_ = -1;
        return ListUnlocked(report);
    }
    report.locking = true;
    // Another desk is in its registry step (or starting): wait for it, however
    // long it keeps the range (a desk paused while it holds it: a laptop closed,
    // a virtual machine stopped). What this desk decides below rests on it.
    if (!registry)
        registry = TakeToJoin(kRegistryRange, LockKind::Exclusive, kRegistryWait, keepWaiting,
                              report);
    if (!registry)
        return GiveUp(report);
    report.registry = true;
    if (sys::TryLockRange(fd_, kPresenceRange, 1, LockKind::Exclusive)) {
        // No other desk runs on this folder: what the journal holds is in the
        // files now, and the names published are left over. Emptied only while
        // presence is held exclusive: a desk starting meanwhile waits above.
        // A lock file this start had to make may have been removed under
        // desks that still run on the old one: their lines stay.
        const bool othersMayRun =
            madeLockFile && RegularFileSize(folder.Journal()).value_or(0) > 0;
        if (!othersMayRun) {
            EmptyJournal(folder.Journal());
            report.journalEmptied = true;
        }
        std::error_code ec;
        for (fs::directory_iterator it(folder.DeskNames(), ec), end; !ec && it != end;
             it.increment(ec))
            fs::remove(it->path(), ec);
        // On Windows a lock cannot change its kind: let go, then take it shared
        // below. Other desks take presence exclusive only under the registry
        // range, which this desk holds: none comes between.
        Unlock(kPresenceRange);
    }
    // No desk runs without presence: a desk starting later must see this one.
    RangeHold presence =
        TakeToJoin(kPresenceRange, LockKind::Shared, kRegistryWait, keepWaiting, report);
    if (!presence)
        return GiveUp(report);
    presence.desk_ = nullptr;  // kept for the whole run: released when the file closes
    report.presence = true;
    // The walk that follows must see no entry in motion. A scan between its
    // record in the journal and its save has its line before the length noted
    // here, so CatchUp would not read it: the scans in flight are let finish
    // (none can start while this desk holds the registry range), and the scans
    // recorded from here on are read by CatchUp, so the other desks go on
    // scanning during the walk. A command between its two writes (an "Importa"
    // takes its rows out of the warehouse before its shipment holds them) would
    // leave its entries in no file the walk reads: the warehouse's range and the
    // range of moves are held exclusive from here to CatchUp, and the other
    // desks' moves wait meanwhile, within their bounds. Each is waited for until
    // had: a walk without them could miss an entry and accept it again.
    RangeHold saves =
        TakeToJoin(kScanSavesRange, LockKind::Exclusive, kWritesWait, keepWaiting, report);
    if (!saves)
        return GiveUp(report);
    saves.Release();
    report.savesFinished = true;
    walkWarehouse_ =
        TakeToJoin(kWarehouseRange, LockKind::Exclusive, kWarehouseWait, keepWaiting, report);
    if (!walkWarehouse_)
        return GiveUp(report);
    walkMoves_ = TakeToJoin(kMovesRange, LockKind::Exclusive, kWritesWait, keepWaiting, report);
    if (!walkMoves_)
        return GiveUp(report);
    report.walkHeld = true;
    // Where this desk's reading of the journal starts, and which journal that is.
    const int journal = sys::Open(folder.Journal(), sys::OpenFor::Reading);
    if (journal >= 0) {
        sys::FileSize size = 0;
        bool regular = false;
        char head[64];
        long long got = 0;
        if (sys::FileStat(journal, size, regular) && regular &&
            sys::IdentityOf(journal, journalFile_) &&
            (got = sys::ReadAt(journal, head, sizeof head, 0)) >= 0) {
            journalKnown_ = true;
            journalGeneration_ = GenerationOf(std::string_view(head, static_cast<std::size_t>(got)));
            journalRead_ = static_cast<std::uint64_t>(size);
        } else {
            // Not known: the first CatchUp reads it whole.
            journalRead_ = 0;
        }
        sys::Close(journal);
    }
    return report;
}

RangeHold Desk::TakeToJoin(std::uint64_t offset, LockKind kind, int waitMs,
                           const JoinWait& keepWaiting, JoinReport& report) {
    RangeHold hold = Take(offset, kind, waitMs);
    while (!hold && stopped_.empty()) {
        report.waited = true;
        if (keepWaiting && !keepWaiting())
            return hold;
        hold = Take(offset, kind, kJoinSlice);
    }
    return hold;
}

JoinReport Desk::GiveUp(JoinReport report) {
    const std::string why = stopped_.empty() ? std::string(text::kJoinGivenUp) : stopped_;
    Leave();
    report.gaveUp = true;
    stopped_ = why;
    return report;
}

RangeHold Desk::Take(std::uint64_t offset, LockKind kind, int waitMs) {
    RangeHold hold;
    if (!stopped_.empty())
        return hold;  // nothing more is written from this desk
    if (fd_ < 0) {
        hold.held_ = true;  // alone on this folder: nothing to take
        return hold;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    // Most holds last well under a millisecond (a registry step): the first
    // pauses are short, then they grow.
    std::chrono::microseconds pause(50);
    for (;;) {
        if (sys::TryLockRange(fd_, offset, 1, kind)) {
            if (!HoldsTheLockFile()) {
                sys::UnlockRange(fd_, offset, 1);
                return hold;
            }
            hold.desk_ = this;
            hold.generation_ = generation_;
            hold.offset_ = offset;
            hold.held_ = true;
            return hold;
        }
        if (errno != EAGAIN)
            return hold;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return hold;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(pause, deadline - now));
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
}

bool Desk::HoldsTheLockFile() {
    sys::FileIdentity named;
    if (sys::IdentityOf(folder_.LockFile(), named)) {
        if (named == lockFile_)
            return true;
    } else if (errno != ENOENT && errno != ENOTDIR) {
        return false;  // not known now: this hold is refused, the next asks again
    }
    stopped_ = text::kLockFileRemoved;
    return false;
}

bool Desk::MayWrite() {
    if (!stopped_.empty())
        return false;
    return fd_ < 0 || HoldsTheLockFile();
}

void Desk::Unlock(std::uint64_t offset) {
    if (fd_ >= 0)
        sys::UnlockRange(fd_, offset, 1);
}

RangeHold Desk::TakeRegistry(int waitMs) {
    return Take(kRegistryRange, LockKind::Exclusive, waitMs);
}

RangeHold Desk::TakeWarehouse(int waitMs) {
    return Take(kWarehouseRange, LockKind::Exclusive, waitMs);
}

RangeHold Desk::TakeWrites(int waitMs) {
    return Take(kMovesRange, LockKind::Shared, waitMs);
}

RangeHold Desk::TakeScanSave(int waitMs) {
    return Take(kScanSavesRange, LockKind::Shared, waitMs);
}

RangeHold Desk::TakeShipment(const fs::path& fileOrBase, int waitMs) {
    const std::string key = ShipmentKey(fileOrBase);
    // A lock taken again through the same descriptor would be one lock, let go
    // by the first release (and on Windows it would be refused): the second hold
    // takes nothing.
    if (shipmentsHeld_.count(key) > 0)
        return RangeHold::Alone();
    RangeHold hold = Take(ShipmentRangeOffset(key), LockKind::Exclusive, waitMs);
    if (hold.desk_) {
        hold.key_ = key;
        shipmentsHeld_.insert(key);
        Publish(key);
    } else if (!hold.held_) {
        hold.holder_ = Published(key);
    }
    return hold;
}

bool Desk::Enter() {
    // An "Importa" holds the warehouse's range from the take out of the warehouse
    // to the save of its shipment, but takes the range of moves only for the
    // second: the search waits for both, else it could find the rows in neither;
    // and for the scans between their record and their save.
    gateWarehouse_ = Take(kWarehouseRange, LockKind::Exclusive, kWarehouseWait);
    if (gateWarehouse_)
        gateSaves_ = Take(kScanSavesRange, LockKind::Exclusive, kWritesWait);
    if (gateSaves_)
        gateHold_ = Take(kMovesRange, LockKind::Exclusive, kWritesWait);
    if (!gateHold_)
        Exit();
    return gateHold_.Held();
}

void Desk::Exit() {
    gateHold_.Release();
    gateSaves_.Release();
    gateWarehouse_.Release();
}

// ---- the names of the desks that hold a shipment ----

void Desk::Publish(const std::string& key) const {
    if (name_.empty())
        return;
    const fs::path folder = folder_.DeskNames();
    if (!CreateFolder(folder))
        return;
    fs::path file = folder;
    file /= Hex(Fnv1a(key));
    WriteFileAtomic(file, name_);  // best effort: a name is never needed
}

void Desk::Unpublish(const std::string& key) {
    shipmentsHeld_.erase(key);
    fs::path file = folder_.DeskNames();
    file /= Hex(Fnv1a(key));
    std::error_code ec;
    fs::remove(file, ec);
}

std::string Desk::Published(const std::string& key) const {
    fs::path file = folder_.DeskNames();
    file /= Hex(Fnv1a(key));
    std::string name;
    if (!ReadFileBytes(file, name, kMaxDeskName))
        return {};
    // Shown in a message: control characters are not.
    name.erase(std::remove_if(name.begin(), name.end(),
                              [](unsigned char c) { return c < 0x20 || c == 0x7f; }),
               name.end());
    return name;
}

// ---- the journal ----

std::uint32_t Desk::FileId(SerialIndex& index, const std::string& relative) {
    const auto known = fileIds_.find(relative);
    if (known != fileIds_.end())
        return known->second;
    const std::uint32_t id = index.RegisterFile(folder_.Below(relative));
    fileIds_.emplace(relative, id);
    return id;
}

std::size_t Desk::CatchUp(SerialIndex& index) {
    // The walk is over (see Join).
    walkMoves_.Release();
    walkWarehouse_.Release();
    caughtUp_ = fd_ < 0;
    if (fd_ < 0 || !stopped_.empty())
        return 0;
    const int fd = sys::Open(folder_.Journal(), sys::OpenFor::Reading);
    if (fd < 0) {
        if (errno != ENOENT)
            return 0;
        // None yet (the first record makes it), or removed under this desk.
        if (journalKnown_)
            stopped_ = text::kJournalReplaced;
        else
            caughtUp_ = true;
        journalRead_ = 0;
        return 0;
    }
    sys::FileSize size = 0;
    bool regular = false;
    sys::FileIdentity file;
    char head[64];
    long long got = -1;
    if (!sys::FileStat(fd, size, regular) || !regular || !sys::IdentityOf(fd, file) ||
        (got = sys::ReadAt(fd, head, sizeof head, 0)) < 0) {
        sys::Close(fd);
        return 0;
    }
    const auto end = static_cast<std::uint64_t>(size);
    const std::string generation =
        GenerationOf(std::string_view(head, static_cast<std::size_t>(got)));
    // A journal known without a generation, of which nothing was read, takes
    // the one the first record gave it.
    if (journalKnown_ && journalGeneration_.empty() && journalRead_ == 0 && file == journalFile_)
        journalGeneration_ = generation;
    if (journalKnown_ &&
        (file != journalFile_ || generation != journalGeneration_ || end < journalRead_)) {
        // Another journal, or this one cut: lines this desk never read may be gone.
        sys::Close(fd);
        stopped_ = text::kJournalReplaced;
        return 0;
    }
    if (!journalKnown_) {
        journalKnown_ = true;
        journalFile_ = file;
        journalGeneration_ = generation;
        journalRead_ = 0;  // made since this desk looked: read whole
    }

    std::size_t added = 0;
    std::string line;
    bool overlong = false;
    auto take = [&](std::string_view text) {
        // "SERIAL TAB column TAB folder/folder/folder/file"
        if (text.size() < kSerialLength + 4 || text[kSerialLength] != '\t' ||
            text[kSerialLength + 2] != '\t')
            return;
        const char column = text[kSerialLength + 1];
        if (column != '1' && column != '2')
            return;
        const IndexTable table = column == '1' ? IndexTable::FirstColumn : IndexTable::SecondColumn;
        const std::string relative(text.substr(kSerialLength + 3));
        if (index.Add(text.substr(0, kSerialLength), table, FileId(index, relative)))
            ++added;
    };
    std::vector<char> buffer(std::size_t{64} << 10);
    std::uint64_t at = journalRead_;
    while (at < end) {
        const long long n = sys::ReadAt(
            fd, buffer.data(),
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at)),
            static_cast<sys::FileSize>(at));
        if (n <= 0) {
            // Not read to its end: what was taken stays, the rest is read next time,
            // and meanwhile this desk is not caught up.
            sys::Close(fd);
            return added;
        }
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
        for (;;) {
            const std::size_t lf = chunk.find('\n');
            if (lf == std::string_view::npos) {
                if (!overlong && line.size() + chunk.size() <= kMaxJournalLine)
                    line.append(chunk);
                else
                    overlong = true;
                break;
            }
            if (!overlong && line.size() + lf <= kMaxJournalLine) {
                line.append(chunk.substr(0, lf));
                take(line);
            }
            line.clear();
            overlong = false;
            chunk.remove_prefix(lf + 1);
            journalRead_ = at + static_cast<std::uint64_t>(n) - chunk.size();
        }
        at += static_cast<std::uint64_t>(n);
    }
    sys::Close(fd);
    caughtUp_ = true;
    return added;
}

bool Desk::Record(std::string_view serial, IndexTable table, const fs::path& shipmentFile) {
    if (fd_ < 0)
        return true;
    if (recordFd_ >= 0)
        SyncRecord();
    const int fd = OpenOrMake(folder_.Journal());
    if (fd < 0)
        return false;
    sys::FileSize size = 0;
    bool regular = false;
    char last = '\n';
    if (!sys::FileStat(fd, size, regular) || !regular ||
        (size > 0 && !sys::ReadLastByte(fd, size, last))) {
        sys::Close(fd);
        return false;
    }
    std::string line;
    if (size == 0)
        line = NewJournalHeader();  // made (or emptied) just now: a new generation
    else if (last != '\n')
        line += '\n';  // a desk cut off part-way through its line: start a new one
    line.append(serial)
        .append(table == IndexTable::SecondColumn ? "\t2\t" : "\t1\t")
        .append(LastNames(shipmentFile, true))
        .append("\n");
    if (!sys::WriteAll(fd, line)) {
        sys::Truncate(fd, size, true);
        sys::Close(fd);
        return false;
    }
    if (size == 0) {
        // This desk knows the journal it made.
        journalKnown_ = sys::IdentityOf(fd, journalFile_);
        journalGeneration_ = GenerationOf(line);
        if (!journalKnown_)
            journalRead_ = 0;
    }
    // This desk's index has the serial already; the next CatchUp need not read
    // it, unless other lines came before it unread.
    if (journalRead_ == static_cast<std::uint64_t>(size))
        journalRead_ += line.size();
    recordFd_ = fd;
    return true;
}

bool Desk::SyncRecord() {
    if (recordFd_ < 0)
        return true;
    const bool synced = sys::Sync(recordFd_);
    const bool closed = sys::Close(recordFd_);
    recordFd_ = -1;
    return synced && closed;
}

}  // namespace torvane
