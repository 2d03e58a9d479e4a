// The build pipeline's listing and reading: one thread lists the folders, workers
// list each folder's files and read them, a bounded way ahead of the indexing,
// which waits here for what it indexes next (see build_pipeline.h).
#include "serials/build_pipeline.h"

#include <algorithm>
#include <new>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace torvane {
namespace fs = std::filesystem;

bool IndexWriter::Pipeline::IndexFromThreads(ReadBuffer& buffer) {
    lister_ = std::thread([this] { ListFolders(); });
    // As many readers as cores on a local disk, whose calls wait on no one;
    // on a file server (or a file system not known to be local) enough for
    // the round trips of many files to overlap.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = OnLocalDisk(root_)
                                    ? std::min<std::size_t>(cores, kLocalWorkers)
                                    : kServerWorkers;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
    }
    while (Slot* slot = NextSlot()) {
        if (slot->unreadable) {
            CountUnreadable(report_, fs::path(slot->path));
        } else {
            for (Item& item : slot->files) {
                // What the listing settled (saved, unreadable) was settled
                // before the folder was handed over: no worker touches it.
                if (!item.saved && !item.unreadable)
                    Wait(*slot, item);
                if (!Index(*slot, item, buffer))
                    return false;
                Release(item);
            }
        }
        PopSlot();
    }
    return true;
}

void IndexWriter::Pipeline::CloseFolder(int fd) {
#ifndef _WIN32
    if (fd >= 0)
        ::close(fd);
#else
    (void)fd;
#endif
}

ListedFile IndexWriter::Pipeline::Listed(const Slot& slot, const Item& item) const {
    ListedFile file;
    file.folder = slot.filesFolder;
    file.name = item.name;
    file.regular = item.regular;
    file.folderFd = slot.fd;
    return file;
}

void IndexWriter::Pipeline::ListFolders() {
    WalkReport report;
    try {
        report = ListShipmentFolders(root_, [&](const ListedFolder& f) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (slots_.size() >= kAheadFolders) {
                // Woken once half the folders are indexed, not for each one.
                listerWaiting_ = true;
                room_.wait(lock, [&] { return stop_ || slots_.size() <= kAheadFolders / 2; });
                listerWaiting_ = false;
            }
            if (stop_) {
                CloseFolder(f.fd);
                return;
            }
            slots_.emplace_back(NativeString(f.path), f.unreadable, f.fd);
            if (!f.unreadable)
                ++unlisted_;
            if (f.unreadable) {
                if (waiting_)
                    ready_.notify_one();
            } else if (idleWorkers_ > 0) {
                work_.notify_one();
            }
        });
    } catch (const std::bad_alloc&) {
        const std::lock_guard<std::mutex> lock(mutex_);
        noMemory_ = true;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    listed_ = report;
    listingDone_ = true;
    ForgetSavedPaths();
    work_.notify_all();
    ready_.notify_all();
}

void IndexWriter::Pipeline::ForgetSavedPaths() {
    if (!listingDone_ || unlisted_ > 0 || savedPathsForgotten_ || !SavedOpened())
        return;
    savedPathsForgotten_ = true;
    if (SavedIndexReader* saved = saved_.get())
        saved->ForgetPaths();
}

bool IndexWriter::Pipeline::Room(std::size_t s, const Slot& slot) const {
    return ahead_ < kAheadBytes || (s == 0 && slot.nextRead < frontAt_ + kBatch);
}

bool IndexWriter::Pipeline::Take(Task& task) {
    task.list = nullptr;
    task.reads.clear();
    for (std::size_t s = std::max(scan_, base_) - base_; s < slots_.size(); ++s) {
        Slot& slot = slots_[s];
        if (slot.unreadable || slot.state == Slot::State::Listing)
            continue;
        if (slot.state == Slot::State::Waiting) {
            if (!task.reads.empty())
                return true;
            slot.state = Slot::State::Listing;
            task.list = &slot;
            return true;
        }
        while (slot.nextRead < slot.files.size() && task.reads.size() < kBatch &&
               Room(s, slot)) {
            Item& item = slot.files[slot.nextRead++];
            if (!item.ready && !item.taken) {
                item.taken = true;
                if (!buffers_.empty()) {
                    item.whole.data = std::move(buffers_.back());
                    item.whole.capacity = kBuffer;
                    buffers_.pop_back();
                }
                ahead_ += kBuffer;
                task.reads.emplace_back(&slot, &item);
            }
        }
        if (task.reads.size() == kBatch)
            break;
    }
    // Slots with nothing left to take need no looking at again.
    while (scan_ - base_ < slots_.size()) {
        const Slot& slot = slots_[scan_ - base_];
        const bool done = slot.unreadable || (slot.state == Slot::State::Listed &&
                                              slot.nextRead == slot.files.size());
        if (!done)
            break;
        ++scan_;
    }
    return !task.reads.empty();
}

void IndexWriter::Pipeline::Work() {
    Task task;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                if (stop_)
                    return;
                scan_ = std::max(scan_, base_);
                if (Take(task))
                    break;
                if (listingDone_ && scan_ - base_ == slots_.size())
                    return;
                ++idleWorkers_;
                work_.wait(lock);
                --idleWorkers_;
            }
        }
        if (task.list)
            List(*task.list);
        for (auto& [slot, item] : task.reads) Read(*slot, *item);
        const std::lock_guard<std::mutex> lock(mutex_);
        // The indexing thread is woken only for what it waits for.
        bool awaited = false;
        if (task.list) {
            task.list->state = Slot::State::Listed;
            --unlisted_;
            ForgetSavedPaths();
            awaited = task.list == &slots_.front();
            // Its files to read: as many more workers as they make batches.
            std::size_t toRead = 0;
            for (const Item& item : task.list->files) toRead += item.ready ? 0 : 1;
            for (std::size_t batches = (toRead + kBatch - 1) / kBatch, woken = 0;
                 woken + 1 < batches && woken < idleWorkers_; ++woken) {
                work_.notify_one();
            }
        }
        for (auto& [slot, item] : task.reads) {
            item->ready = true;
            awaited = awaited || item == awaitedItem_;
        }
        if (waiting_ && awaited)
            ready_.notify_one();
    }
}

void IndexWriter::Pipeline::List(Slot& slot) {
    try {
        slot.filesFolder = slot.path;
        if (slot.filesFolder.empty() || !IsPathSeparator(slot.filesFolder.back()))
            slot.filesFolder += fs::path::preferred_separator;
        std::size_t hint = 0;
        // Stamps are listed while the saved index may be of use: while it is
        // being opened, and once it proved whole. One that is missing or
        // foreign is known at once, and then no file is stated twice (the
        // read states it again).
        const bool stamps = saved_.valid() && (!SavedOpened() || saved_.get() != nullptr);
        const SavedIndexReader* saved = nullptr;
        NativeString relative;  // a file's path below the work folder, reused
        ListFolderFiles(slot.path, slot.fd, stamps, [&](const ListedFile& f) {
            Item& item = slot.files.emplace_back();
            item.unreadable = f.unreadable;
            if (f.unreadable) {
                item.name.assign(f.folder);
                item.ready = true;
                return;
            }
            item.name.assign(f.name);
            item.regular = f.regular;
            item.stamped = f.stamped;
            item.stamp = f.stamp;
            if (f.stamped && !saved && saved_.valid())
                saved = Saved();
            if (saved && f.stamped) {
                relative.assign(f.folder.substr(std::min(prefix_, f.folder.size())));
                relative += f.name;
                const SavedFile* known = saved->Find(relative, &hint);
                if (known && known->stamp == StampKey(f.stamp)) {
                    item.saved = known;
                    item.ready = true;
                }
            }
        });
    } catch (const std::bad_alloc&) {
        slot.files.clear();
        slot.noMemory = true;
    }
}

void IndexWriter::Pipeline::GiveBuffer(Item& item) {
    if (!item.whole.data) {
        item.whole.data.reset(new char[kBuffer]);
        item.whole.capacity = kBuffer;
    }
}

void IndexWriter::Pipeline::Read(const Slot& slot, Item& item) {
    try {
        GiveBuffer(item);
        item.result =
            ReadListedWhole(Listed(slot, item), options_.bufferSize, item.whole, &item.stamp);
        item.stamped = item.result == ReadResult::Read;
    } catch (const std::bad_alloc&) {
        item.noMemory = true;
    }
}

IndexWriter::Pipeline::Slot* IndexWriter::Pipeline::NextSlot() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (noMemory_)
            throw std::bad_alloc();
        if (!slots_.empty() &&
            (slots_.front().unreadable || slots_.front().state == Slot::State::Listed)) {
            if (slots_.front().noMemory)
                throw std::bad_alloc();
            return &slots_.front();
        }
        if (slots_.empty() && listingDone_)
            return nullptr;
        if (!slots_.empty() && idleWorkers_ > 0)
            work_.notify_one();  // the front folder is to be listed now
        WaitForWorker(lock);
    }
}

void IndexWriter::Pipeline::Wait(const Slot& slot, Item& item) {
    const std::size_t at = static_cast<std::size_t>(&item - slot.files.data());
    if (at >= readyTo_) {
        std::unique_lock<std::mutex> lock(mutex_);
        frontAt_ = at;
        awaitedItem_ = &item;
        while (!item.ready) {
            // The files from here on may be read whatever is ahead: a worker
            // resting for want of room takes them.
            if (!item.taken && idleWorkers_ > 0)
                work_.notify_one();
            WaitForWorker(lock);
        }
        awaitedItem_ = nullptr;
        // The files after it that are read already were marked so under this
        // lock, and no worker touches them again: they are indexed without it.
        readyTo_ = at + 1;
        while (readyTo_ < slot.files.size() && slot.files[readyTo_].ready) ++readyTo_;
    }
    if (item.noMemory)
        throw std::bad_alloc();
}

void IndexWriter::Pipeline::WaitForWorker(std::unique_lock<std::mutex>& lock) {
    waiting_ = true;
    ready_.wait(lock);
    waiting_ = false;
}

void IndexWriter::Pipeline::Release(Item& item) {
    if (!item.taken)
        return;
    // Memory of the usual size goes back to the pool: files read one after
    // the other cost no fresh pages of the heap.
    if (item.whole.data && item.whole.capacity == kBuffer)
        freed_.push_back(std::move(item.whole.data));
    item.whole = WholeFile();
    if (++freedItems_ == kBatch) {
        const std::lock_guard<std::mutex> lock(mutex_);
        HandBack();
    }
}

void IndexWriter::Pipeline::HandBack() {
    const bool full = ahead_ >= kAheadBytes / 2;
    ahead_ -= freedItems_ * kBuffer;
    freedItems_ = 0;
    for (auto& data : freed_) buffers_.push_back(std::move(data));
    freed_.clear();
    if (full && ahead_ < kAheadBytes / 2 && idleWorkers_ > 0)
        work_.notify_all();
}

void IndexWriter::Pipeline::PopSlot() {
    const std::lock_guard<std::mutex> lock(mutex_);
    HandBack();
    slots_.pop_front();
    ++base_;
    frontAt_ = 0;
    readyTo_ = 0;
    if (listerWaiting_ && slots_.size() <= kAheadFolders / 2)
        room_.notify_one();
}

void IndexWriter::Pipeline::Stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        work_.notify_all();
        room_.notify_all();
    }
    if (lister_.joinable())
        lister_.join();
    for (std::thread& worker : workers_) {
        if (worker.joinable())
            worker.join();
    }
    workers_.clear();
}

}  // namespace torvane
