#pragma once
// The page toucher, the build's one means of speed kept behind a switch
// (BuildOptions::speedups): a thread that makes the shipment tables' fresh
// pages present a little ahead of the build's writes, and the build's use of it
// (IndexWriter::Touch).

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "serials/index_writer.h"
#include "serials/reserved_memory.h"

namespace torvane {

// Makes the pages of the shipment tables present on the other core, a little
// ahead of the build's writes. A table's fresh page costs its first write a
// fault and the zeroing of the page (and, on a virtual machine that hands freed
// memory back to its host, the host's own fault): done here, the build's thread
// pays only for reading and indexing. The pages are made present by the system
// (ReservedMemory::Populate), never written from this thread, so the two threads
// share no bytes. It stays at most kLead bytes ahead of the writes (the system
// rounds up to its page, a huge page at most), so the tables still cost what
// they hold. Where the system cannot populate pages it stops at once and the
// writes fault the pages in as before. The warehouse's table, small as a rule,
// is left to its writes.
class PageToucher {
public:
    static constexpr std::size_t kTables = 2;  // the two shipment columns
    static constexpr std::size_t kLead = std::size_t{1} << 20;
    using Offsets = std::array<std::size_t, kTables>;

    PageToucher(ReservedMemory* const (&tables)[kTables], const std::size_t (&at)[kTables]) {
        for (std::size_t t = 0; t < kTables; ++t) {
            tables_[t] = tables[t];
            asked_[t] = want_[t] = at[t];
        }
        thread_ = std::thread([this] { Run(); });
    }

    ~PageToucher() { Join(); }

    // Ends the thread, then gives back the pages it made ready past the writes'
    // ends (at most one page a table: the build ended before reaching them).
    void Stop(const Offsets& at) {
        Join();
        for (std::size_t t = 0; t < kTables; ++t) tables_[t]->Trim(at[t] + kWideStore, done_[t]);
    }

    PageToucher(const PageToucher&) = delete;
    PageToucher& operator=(const PageToucher&) = delete;

    // The writes have reached these byte offsets of the tables, whose usable
    // parts end at limit. Asks for more pages once the writes come within half
    // the lead of what was asked.
    void Follow(const Offsets& at, const Offsets& limit) {
        bool ask = false;
        for (std::size_t t = 0; t < kTables; ++t) {
            if (at[t] + kLead / 2 > asked_[t] && asked_[t] < limit[t]) {
                asked_[t] = std::min(at[t] + kLead, limit[t]);
                ask = true;
            }
        }
        if (!ask || failed_.load(std::memory_order_relaxed))
            return;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (std::size_t t = 0; t < kTables; ++t) want_[t] = asked_[t];
        }
        wake_.notify_one();
    }

private:
    void Join() {
        if (!thread_.joinable())
            return;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void Run() {
        std::size_t* const done = done_;
        std::unique_lock<std::mutex> lock(mutex_);
        for (std::size_t t = 0; t < kTables; ++t) done[t] = want_[t];
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || want_[0] > done[0] || want_[1] > done[1]; });
            if (stop_)
                return;
            std::size_t want[kTables];
            for (std::size_t t = 0; t < kTables; ++t) want[t] = want_[t];
            lock.unlock();
            for (std::size_t t = 0; t < kTables; ++t) {
                if (want[t] <= done[t])
                    continue;
                if (!tables_[t]->Populate(done[t], want[t] - done[t])) {
                    failed_.store(true, std::memory_order_relaxed);
                    return;
                }
                done[t] = want[t];
            }
            lock.lock();
        }
    }

    ReservedMemory* tables_[kTables] = {};
    std::size_t asked_[kTables] = {};  // the writer's own: what it last asked for
    std::mutex mutex_;
    std::condition_variable wake_;
    std::size_t want_[kTables] = {};  // under mutex_
    bool stop_ = false;               // under mutex_
    std::atomic<bool> failed_{false};
    std::size_t done_[kTables] = {};  // the thread's own: how far the pages are ready
    std::thread thread_;
};

// The build's use of the page toucher: which tables, and where the writes are.
struct IndexWriter::Touch {
    static constexpr std::size_t kTables = PageToucher::kTables;

    static std::unique_ptr<PageToucher> Start(SerialIndex& index) {
        ReservedMemory* const tables[kTables] = {&index.impl_->tables[0], &index.impl_->tables[1]};
        std::size_t at[kTables];
        for (std::size_t t = 0; t < kTables; ++t) at[t] = index.count_[t] * kSerialLength;
        return std::make_unique<PageToucher>(tables, at);
    }

    // Never past the part of a table that is usable now (the writes grow it
    // on this thread before they reach it).
    static void Follow(const SerialIndex& index, PageToucher& toucher) {
        toucher.Follow(At(index),
                       {index.impl_->tables[0].Usable(), index.impl_->tables[1].Usable()});
    }

    static void Stop(const SerialIndex& index, PageToucher& toucher) { toucher.Stop(At(index)); }

private:
    // Where the writes of the two shipment tables are.
    static PageToucher::Offsets At(const SerialIndex& index) {
        return {index.count_[0] * kSerialLength, index.count_[1] * kSerialLength};
    }
};

}  // namespace torvane
