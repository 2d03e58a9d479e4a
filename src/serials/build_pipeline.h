#pragma once
// The build's pipeline (IndexWriter::Pipeline): the files of the tree listed and
// read on threads of their own (build_pipeline.cpp) a bounded way ahead of the
// indexing, which runs on the calling thread in the walk's order
// (index_build.cpp); and what it needs besides: the shipment left under both its
// names by a cut move (BothNames), and the count of what could not be read.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/file_io.h"
#include "common/native_path.h"
#include "serials/index_writer.h"
#include "serials/saved_index.h"
#include "serials/serial_index.h"
#include "serials/shipment_walk.h"
#include "workfolder/work_folder.h"

namespace torvane {

// Counts what a build could not read, and keeps the first.
inline void CountUnreadable(BuildReport& report, const std::filesystem::path& what) {
    if (report.unreadable++ == 0)
        report.firstUnreadable = what;
}

// Finds a shipment left under both its names, open and archived, by a move cut
// between the new name's link and the old name's removal (see RenameNoReplace):
// the two names are then one file, and the archive is what the move meant. The
// walk meets a folder's files one after the other; only the names with those two
// extensions are remembered, for the folder being read, and only a pair of them
// is examined.
class BothNames {
public:
    // Whether the file met is the second name of one already met (its chunks are
    // then not read again); the open name is removed by RemoveOpenNames, once
    // the walk is over (Windows removes no file the walk holds open).
    bool SecondName(NativeView folder, NativeView name) {
        static const NativeString open = PathFromUtf8(kOpenExtension).native();
        static const NativeString archived = PathFromUtf8(kArchivedExtension).native();
        const auto endsWith = [name](const NativeString& ext) {
            return name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext;
        };
        const bool isOpen = endsWith(open);
        if (!isOpen && !endsWith(archived))
            return false;
        if (folder != NativeView(folder_)) {
            folder_.assign(folder);
            met_.clear();
        }
        const NativeView stem = name.substr(0, name.size() - open.size());
        const auto [at, first] = met_.emplace(NativeString(stem), isOpen);
        if (first || at->second == isOpen)
            return false;
        const std::filesystem::path openPath(folder_ + NativeString(stem) + open);
        const std::filesystem::path archivedPath(folder_ + NativeString(stem) + archived);
        if (!NamesOneFile(openPath, archivedPath))
            return false;  // two files: both are read, as any two are
        pending_.emplace_back(openPath, archivedPath);
        return true;
    }

    void RemoveOpenNames() {
        for (const auto& [openPath, archivedPath] : pending_) RemoveSecondName(openPath, archivedPath);
        pending_.clear();
    }

private:
    NativeString folder_;
    std::unordered_map<NativeString, bool> met_;  // stem, and whether it was the open name
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>>
        pending_;  // open name, archive
};

// The files of the tree in the walk's order, indexed in that same order on the
// calling thread, which so makes exactly the entries, file register and counts
// of a walk; the listing and the reading run ahead of it on other threads. One
// thread lists the folders three levels down; workers list each folder's files
// and read the files, each taking the earliest work there is, so that the round
// trips of a file server overlap (their number fixed once from where the work
// folder is, see IndexFromThreads). A file unchanged since
// the saved index was written is not read at all: its entries are copied from
// the saved index, which is opened on a thread of its own as the listing starts.
class IndexWriter::Pipeline {
public:
    // inlineBuild: no thread, every call on the calling thread (IndexInline).
    Pipeline(SerialIndex& index, const WorkFolder& workFolder, const BuildOptions& options,
             const std::shared_future<SavedIndexReader*>& saved, bool inlineBuild)
        : index_(index),
          root_(workFolder.Root().native()),
          options_(options),
          saved_(saved),
          inline_(inlineBuild) {
        prefix_ = root_.size();
        if (!root_.empty() && !IsPathSeparator(root_.back()))
            ++prefix_;
        const auto settled = std::chrono::system_clock::now() - options.settleTime;
        settled_ =
            std::chrono::duration_cast<std::chrono::nanoseconds>(settled.time_since_epoch()).count();
    }

    ~Pipeline() { Stop(); }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    std::optional<BuildReport> Run(const WorkFolder& workFolder);

private:
    // The files as the threads list and read them, indexed in the walk's order;
    // false when saved entries proved damaged.
    bool IndexFromThreads(ReadBuffer& buffer);

    // The same with no thread: every call on this one, in the walk's order, so
    // that a test's fault hook sees them in the order it counts. Each folder is
    // listed and each file read as a worker lists and reads it, then indexed.
    bool IndexInline(ReadBuffer& buffer);

    // The reading threads: at most this many on a local disk, and this many
    // on a file server.
    static constexpr std::size_t kLocalWorkers = 4;
    static constexpr std::size_t kServerWorkers = 16;
    // How far the listing and the reads may run ahead of the indexing.
    static constexpr std::size_t kAheadFolders = 64;
    static constexpr std::size_t kAheadBytes = std::size_t{4} << 20;
    // The memory a file is read into, reused from file to file (a longer file
    // gets memory of its own).
    static constexpr std::size_t kBuffer = std::size_t{16} << 10;
    // Files a worker takes at a time.
    static constexpr std::size_t kBatch = 16;

    struct Item {
        NativeString name;  // for what could not be read, its whole path
        bool unreadable = false;
        bool regular = false;
        bool stamped = false;
        FileStamp stamp;
        const SavedFile* saved = nullptr;  // unchanged since saved
        bool taken = false;                // a worker reads it
        bool ready = false;                // under mutex_
        ReadResult result = ReadResult::Read;
        bool noMemory = false;
        WholeFile whole;
    };

    // A folder three levels down, or one that could not be read.
    struct Slot {
        NativeString path;  // without a final separator
        NativeString filesFolder;  // with it, as the files' paths begin
        bool unreadable = false;
        int fd = -1;  // open while its files are read (-1: none)
        enum class State { Waiting, Listing, Listed } state = State::Waiting;
        std::vector<Item> files;  // once listed
        std::size_t nextRead = 0;  // the first file no worker has looked at
        bool noMemory = false;

        Slot(NativeString p, bool bad, int f) : path(std::move(p)), unreadable(bad), fd(f) {}
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { CloseFolder(fd); }
    };

    static void CloseFolder(int fd);

    ListedFile Listed(const Slot& slot, const Item& item) const;

    // The listing thread: the folders, a bounded way ahead of the indexing.
    void ListFolders();

    // Under mutex_: once every folder is listed, no path is looked up in the
    // saved index again, and the memory of its paths goes before the tables
    // are full.
    void ForgetSavedPaths();

    // Whether a file of the slot (the s-th) may be read now: while the memory
    // read ahead stays within its bound, and always the few the indexing is at
    // (in the front folder), which it waits for.
    bool Room(std::size_t s, const Slot& slot) const;

    // What a worker does next: list a folder, or read a few files.
    struct Task {
        Slot* list = nullptr;
        std::vector<std::pair<Slot*, Item*>> reads;
    };

    // The earliest work there is (under mutex_); false when there is none now.
    bool Take(Task& task);

    // A worker thread.
    void Work();

    // Lists a folder's files; those unchanged since the saved index are not read.
    void List(Slot& slot);

    // An item not given a pooled buffer when it was taken gets a new one.
    static void GiveBuffer(Item& item);

    void Read(const Slot& slot, Item& item);

    // The front slot, once listed; null at the end.
    Slot* NextSlot();

    // Waits until the item (of the front slot) has been read.
    void Wait(const Slot& slot, Item& item);

    // Waits for a worker to hand over what the indexing waits for.
    void WaitForWorker(std::unique_lock<std::mutex>& lock);

    // The item is indexed: its memory goes, handed back a batch at a time.
    void Release(Item& item);

    // Under mutex_: what Release kept back. Workers resting for want of room
    // start again once half of the room is free, so that each takes several
    // batches in a row rather than one file per wake.
    void HandBack();

    void PopSlot();

    void Stop();

    // Indexes one item; false when its saved entries proved damaged.
    bool Index(const Slot& slot, Item& item, ReadBuffer& buffer);

    void Keep(std::uint32_t id, std::uint64_t stamp, std::uint64_t lines, std::size_t first,
              std::size_t second, std::uint32_t foreign);

    // A file unchanged since the saved index: its entries copied from there.
    bool FromSaved(Item& item, NativeView folder, NativeView name);

    SerialIndex& index_;
    const NativeString root_;
    std::size_t prefix_ = 0;  // of a file's folder: the work folder and its separator
    const BuildOptions& options_;
    // The saved index, opened on a thread of its own while the listing starts:
    // null once opened when it cannot be used; no future when none was given.
    const std::shared_future<SavedIndexReader*> saved_;
    const bool inline_;
    SavedIndexReader* Saved() const { return saved_.valid() ? saved_.get() : nullptr; }
    // Whether there is a saved index whose opening has ended (whole or not).
    bool SavedOpened() const {
        return saved_.valid() &&
               saved_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    std::int64_t settled_ = 0;  // file times before this are trusted next time
    BuildReport report_;
    BuildRecord* record_ = nullptr;
    BothNames bothNames_;

    std::mutex mutex_;
    std::condition_variable work_;   // for workers: work to take
    std::condition_variable ready_;  // for the indexing thread: what it waits for is done
    std::condition_variable room_;   // for the listing thread: room ahead
    bool listerWaiting_ = false;     // the listing thread waits for room_
    std::deque<Slot> slots_;         // from slot number base_ on, under mutex_
    std::size_t base_ = 0;
    std::size_t scan_ = 0;   // slots before this have nothing left to take
    std::size_t ahead_ = 0;  // memory of files taken to read and not handed back yet
    std::vector<std::unique_ptr<char[]>> buffers_;  // kBuffer bytes each, free
    std::size_t frontAt_ = 0;  // the front slot's file the indexing waits for, or is past
    const Item* awaitedItem_ = nullptr;
    std::size_t readyTo_ = 0;  // the front slot's files before it are read (indexing thread)
    // Of the indexing thread alone: read files indexed and not handed back yet.
    std::vector<std::unique_ptr<char[]>> freed_;
    std::size_t freedItems_ = 0;
    std::size_t idleWorkers_ = 0;
    bool waiting_ = false;
    bool listingDone_ = false;
    std::size_t unlisted_ = 0;  // folders handed over and not listed yet
    bool savedPathsForgotten_ = false;
    bool noMemory_ = false;
    bool stop_ = false;
    WalkReport listed_;
    std::thread lister_;
    std::vector<std::thread> workers_;
};

}  // namespace torvane
