#include "serials/serial_index.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/codepage.h"
#include "common/file_io.h"
#include "common/texts.h"
#include "serials/file_register.h"
#include "serials/piece_search.h"
#include "serials/reserved_memory.h"
#include "serials/saved_index.h"
#include "serials/shipment_walk.h"
#include "workfolder/work_folder.h"

#if defined(_MSC_VER)
#define TORVANE_NOINLINE __declspec(noinline)
#else
#define TORVANE_NOINLINE __attribute__((noinline))
#endif

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define TORVANE_SSE2 1
#else
#define TORVANE_SSE2 0
#endif

namespace torvane {
namespace fs = std::filesystem;

namespace {
constexpr std::size_t kWideStore = 16;
static_assert(kWideStore <= kReadSlack);

// The run list of each table's files (the warehouse table needs none).
constexpr std::size_t kNoRuns = FileRegister::kRunLists;
constexpr std::size_t RunListOf(IndexTable table) {
    return table == IndexTable::Warehouse ? kNoRuns : static_cast<std::size_t>(table);
}

// The bytes of a serial: digits and upper-case letters. The build tests them
// sixteen bytes at a time where SSE2 is there (every x86-64), eight elsewhere.
#if TORVANE_SSE2

// Bit i set when byte i of the sixteen at p is a digit or an upper-case letter.
inline unsigned SerialByteMask(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i u = _mm_sub_epi8(v, _mm_set1_epi8('A'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    const __m128i upper = _mm_cmpeq_epi8(_mm_min_epu8(u, _mm_set1_epi8(25)), u);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, upper)));
}

// Bit i set when byte i of the sixteen at p equals byte i of the pattern.
inline unsigned EqualMask(const char* p, const __m128i& pattern) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, pattern)));
}

constexpr unsigned kTenBits = 0x3FF;

// Whether ten bytes can be a serial. p must have sixteen readable bytes.
inline bool IsSerialTen(const char* p) {
    return (SerialByteMask(p) & kTenBits) == kTenBits;
}

// Whether the sixteen bytes at p are a serial, then CR LF.
inline bool IsSerialLine(const char* p) {
    const __m128i pattern = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '\r', '\n', 0, 0, 0, 0);
    return ((SerialByteMask(p) & kTenBits) | (EqualMask(p, pattern) & 0xC00)) == 0xFFF;
}

// Whether the sixteen bytes at p are a serial, then a TAB.
inline bool IsSerialTab(const char* p) {
    const __m128i pattern = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '\t', 0, 0, 0, 0, 0);
    return ((SerialByteMask(p) & kTenBits) | (EqualMask(p, pattern) & 0x400)) == 0x7FF;
}

#else

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = kOnes * 0x80;

// Zero exactly when each of the eight bytes is a digit or an upper-case letter:
// the high bit of every byte that is neither, and of every byte that has it set.
inline std::uint64_t SerialByteBits(std::uint64_t x) {
    const std::uint64_t y = x & ~kHighs;  // seven bits a byte: no carry below
    const std::uint64_t ge0 = y + kOnes * (0x80 - '0');
    const std::uint64_t gt9 = y + kOnes * (0x7F - '9');
    const std::uint64_t geA = y + kOnes * (0x80 - 'A');
    const std::uint64_t gtZ = y + kOnes * (0x7F - 'Z');
    return ((((ge0 & ~gt9) | (geA & ~gtZ)) & kHighs) ^ kHighs) | (x & kHighs);
}

// Whether ten bytes can be a serial (two overlapping words of the ten).
inline bool IsSerialTen(const char* p) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, p + 2, sizeof b);
    return (SerialByteBits(a) | SerialByteBits(b)) == 0;
}

inline bool IsSerialLine(const char* p) {
    return p[10] == '\r' && p[11] == '\n' && IsSerialTen(p);
}

inline bool IsSerialTab(const char* p) {
    return p[10] == '\t' && IsSerialTen(p);
}

#endif

// The same for a text of any length, which needs no readable bytes past it.
bool CanBeSerial(std::string_view text) {
    if (text.size() != kSerialLength)
        return false;
    char ten[kSerialLength + kReadSlack] = {};
    std::memcpy(ten, text.data(), kSerialLength);
    return IsSerialTen(ten);
}

const char* FindByte(const char* from, const char* end, char c) {
    const void* at = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return at ? static_cast<const char*>(at) : end;
}

}  // namespace

struct SerialIndex::Impl {
    explicit Impl(const std::size_t (&capacities)[kIndexTables])
        : tables{{Bytes(capacities[0]), First(capacities[0]), ReservedMemory::Pages::Huge},
                 {Bytes(capacities[1]), First(capacities[1]), ReservedMemory::Pages::Huge},
                 {Bytes(capacities[2]), First(capacities[2]), ReservedMemory::Pages::SmallFirst}} {}
    // capacity * 10 bytes each (and room for one wide store past the last entry,
    // see IndexWriter::AddLines) of address space, reserved once, made usable
    // as entries come (SerialIndex::Room) and left untouched until filled, so
    // the pages cost memory only as entries arrive. The warehouse's table, small
    // as a rule, starts in small pages.
    ReservedMemory tables[kIndexTables];

    // Entries usable at once, and the least room a table must have (less
    // address space than that, and the program cannot start): ten million, as
    // many as most work folders ever hold. Usable is not used: the pages cost
    // memory only once written.
    static constexpr std::size_t kFirstRoom = 10'000'000;
    static std::size_t Bytes(std::size_t capacity) {
        return capacity * kSerialLength + kWideStore;
    }
    static std::size_t First(std::size_t capacity) {
        return Bytes(std::min(capacity, kFirstRoom));
    }
    FileRegister files;
    std::filesystem::path warehouse;  // the file the warehouse table was read from
};

namespace {

// Where the build puts one table's entries: the next free place and the end of
// the room.
struct Cursor {
    char* at;
    char* end;
    std::size_t dropped = 0;
};

}  // namespace

// The build's and the check's way into the index without the per-entry checks
// of the public interface.
struct IndexWriter {
    struct Touch;
    class Pipeline;

    // The build with the files read on other threads (see BuildSerialIndex);
    // nothing when the saved index proved damaged part-way (the index is then
    // half-built and must be cleared).
    static std::optional<BuildReport> Build(SerialIndex& index, const WorkFolder& workFolder,
                                            const BuildOptions& options,
                                            const std::shared_future<SavedIndexReader*>& saved,
                                            bool inlineBuild);

    // The path registered under id, read from a thread other than the index's.
    static NativeString SharedPathOf(const SerialIndex& index, std::uint32_t id) {
        return index.impl_->files.SharedPathOf(id);
    }

    static std::uint32_t FileIdOf(const SerialIndex& index, IndexTable table, std::size_t entry) {
        const std::size_t list = RunListOf(table);
        return list == kNoRuns ? 0 : index.impl_->files.FileOf(list, entry);
    }

    static std::uint32_t RegisterPath(SerialIndex& index, NativeView folder, NativeView name) {
        return index.impl_->files.Register(folder, name);
    }

    // Reads the warehouse into its table (both columns) for a build. A warehouse
    // not made yet is no fault; one that is there but cannot be read is.
    static void ReadWarehouse(SerialIndex& index, const WorkFolder& workFolder,
                              ReadBuffer& buffer, BuildReport& report);

    // Where the entries of one file go: the tables of its two columns (the same
    // one for the warehouse).
    struct FileBuild {
        IndexTable first = IndexTable::FirstColumn;
        IndexTable second = IndexTable::SecondColumn;
    };

    // A new file's entries follow: the runs of its tables name it from here on.
    static void StartFile(SerialIndex& index, std::uint32_t fileId) {
        for (const IndexTable table : {IndexTable::FirstColumn, IndexTable::SecondColumn}) {
            const std::size_t t = SerialIndex::Slot(table);
            if (index.count_[t] < index.capacity_[t]) {
                index.impl_->files.StartRun(RunListOf(table),
                                            static_cast<std::uint32_t>(index.count_[t]), fileId);
            }
        }
    }

    // Where the table's next entries go, with room for `more` of them when
    // memory allows.
    static Cursor CursorOf(SerialIndex& index, IndexTable table, std::size_t more) {
        const std::size_t t = SerialIndex::Slot(table);
        return {index.table_[t] + index.count_[t] * kSerialLength, index.Room(t, more)};
    }

    static void Keep(SerialIndex& index, IndexTable table, const Cursor& cursor,
                     BuildReport& report) {
        const std::size_t t = SerialIndex::Slot(table);
        const auto count = static_cast<std::size_t>(cursor.at - index.table_[t]) / kSerialLength;
        report.indexed += count - index.count_[t];
        report.dropped += cursor.dropped;
        index.dropped_ = index.dropped_ || cursor.dropped > 0;
        index.count_[t] = count;
    }

    // Adds the entries of one chunk of a file as stored (see BuildSerialIndex).
    static void AddChunk(SerialIndex& index, std::string_view bytes, const FileBuild& file,
                         BuildReport& report) {
        if (bytes.empty())
            return;
        // The most entries the bytes can give a table: a piece gives at most one
        // for each column, and a piece that gives any takes eleven bytes at least
        // with its line end (but the last piece, without one).
        const std::size_t most = bytes.size() / 11 * 2 + 2;
        // The warehouse puts both columns in one table.
        if (file.first == file.second) {
            Cursor cursor = CursorOf(index, file.first, most);
            report.lines += AddLines<true>(bytes, cursor, cursor);
            Keep(index, file.first, cursor, report);
        } else {
            Cursor first = CursorOf(index, file.first, most);
            Cursor second = CursorOf(index, file.second, most);
            report.lines += AddLines<false>(bytes, first, second);
            Keep(index, file.first, first, report);
            Keep(index, file.second, second, report);
        }
    }

    // Where a chunk's entries go while it is read.
    struct LineState {
        char* firstAt;
        char* firstEnd;
        char* secondAt;  // the same as firstAt's table when both columns share one
        char* secondEnd;
        std::size_t dropped;
        std::size_t lines;
        const char* tab;  // the next TAB, found when first needed
    };

    // Puts the first column of each piece into the first table, the ten bytes
    // after its first TAB into the second (the same table when oneTable); returns
    // the number of pieces. The lines this program writes take a short path whose
    // state stays in registers; any other line goes through AddLine.
    template <bool oneTable>
    static std::size_t AddLines(std::string_view bytes, Cursor& firstOut, Cursor& secondOut) {
        char* firstAt = firstOut.at;
        char* const firstEnd = firstOut.end;
        char* secondAt = secondOut.at;
        char* const secondEnd = secondOut.end;
        std::size_t dropped = 0;
        std::size_t lines = 0;
        const char* tab = nullptr;
        // One 16-byte copy: the six bytes past the entry land in the next place,
        // which the next entry overwrites (the table has room for them past its
        // end). ten has 16 readable bytes (a read buffer keeps kReadSlack bytes
        // after the data).
        auto putWide = [&dropped](char*& at, char* limit, const char* ten) {
            if (at < limit) {
                std::memcpy(at, ten, kWideStore);
                at += kSerialLength;
            } else {
                ++dropped;
            }
        };
        const char* p = bytes.data();
        const char* const end = p + bytes.size();
        while (p < end) {
            // The lines this program writes: one serial, or two and a TAB, then
            // CR LF. Each is one piece.
            const auto left = static_cast<std::size_t>(end - p);
            if (left >= 12 && IsSerialLine(p)) {
                ++lines;
                putWide(firstAt, firstEnd, p);
                p += 12;
                continue;
            }
            if (left >= 23 && IsSerialTab(p) && IsSerialLine(p + 11)) {
                ++lines;
                putWide(firstAt, firstEnd, p);
                if constexpr (oneTable) {
                    putWide(firstAt, firstEnd, p + 11);
                } else {
                    putWide(secondAt, secondEnd, p + 11);
                }
                p += 23;
                continue;
            }
            LineState state{firstAt,
                            firstEnd,
                            oneTable ? firstAt : secondAt,
                            oneTable ? firstEnd : secondEnd,
                            dropped,
                            lines,
                            tab};
            p = AddLine(p, end, state, oneTable);
            firstAt = state.firstAt;
            if constexpr (!oneTable)
                secondAt = state.secondAt;
            dropped = state.dropped;
            lines = state.lines;
            tab = state.tab;
        }
        firstOut.at = firstAt;
        firstOut.dropped += dropped;
        if constexpr (!oneTable)
            secondOut.at = secondAt;
        return lines;
    }

    // Any line, piece by piece; returns where the next line begins. Kept out of
    // AddLines, whose short path then has the registers to itself.
    TORVANE_NOINLINE static const char* AddLine(const char* p, const char* end, LineState& s,
                                                bool oneTable) {
        auto put = [&s](char*& at, char* limit, const char* ten) {
            if (at < limit) {
                std::memcpy(at, ten, kSerialLength);
                at += kSerialLength;
            } else {
                ++s.dropped;
            }
        };
        const auto left = static_cast<std::size_t>(end - p);
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', left));
        const char* textEnd = lf ? lf : end;
        if (lf && lf > p && lf[-1] == '\r')
            --textEnd;  // text mode drops it
        const auto text = static_cast<std::size_t>(textEnd - p);
        const std::size_t total = text + (lf ? 1 : 0);  // with the LF
        for (std::size_t at = 0; at < total; at += kPieceLength) {
            ++s.lines;
            const std::size_t pieceEnd = std::min(at + kPieceLength, total);
            // A piece shorter than ten bytes never holds a serial.
            if (at + kSerialLength <= text && IsSerialTen(p + at))
                put(s.firstAt, s.firstEnd, p + at);
            const char* pieceText = p + at;
            const char* pieceTextEnd = p + std::min(pieceEnd, text);
            if (!s.tab || s.tab < pieceText)
                s.tab = FindByte(pieceText, end, '\t');
            if (s.tab < pieceTextEnd &&
                pieceTextEnd - (s.tab + 1) >= std::ptrdiff_t{kSerialLength} &&
                IsSerialTen(s.tab + 1)) {
                if (oneTable) {
                    put(s.firstAt, s.firstEnd, s.tab + 1);
                } else {
                    put(s.secondAt, s.secondEnd, s.tab + 1);
                }
            }
        }
        return lf ? lf + 1 : end;
    }
};

namespace {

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

}  // namespace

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

namespace {

std::size_t CheckedCapacity(std::size_t capacity) {
    // Entry numbers are kept in 32 bits beside the tables.
    if (capacity > SerialIndex::kMostEntries)
        throw std::length_error("SerialIndex");
    return capacity;
}

}  // namespace

SerialIndex::SerialIndex(std::size_t capacity)
    : SerialIndex(Capacities{capacity, capacity, capacity}) {}

SerialIndex::SerialIndex(const Capacities& capacities)
    : capacity_{CheckedCapacity(capacities.firstColumn), CheckedCapacity(capacities.secondColumn),
                CheckedCapacity(capacities.warehouse)} {
    impl_ = std::make_unique<Impl>(capacity_);
    for (std::size_t t = 0; t < kIndexTables; ++t) {
        table_[t] = impl_->tables[t].Data();
        // Less address space than asked for (a system that limits it): the room
        // it has.
        capacity_[t] =
            std::min(capacity_[t], (impl_->tables[t].Reserved() - kWideStore) / kSerialLength);
    }
}

char* SerialIndex::Room(std::size_t t, std::size_t more) {
    ReservedMemory& table = impl_->tables[t];
    const std::size_t want = std::min(count_[t] + more, capacity_[t]);
    const std::size_t need = want * kSerialLength + kWideStore;
    if (table.Usable() < need) {
        // Half as much again at least, so that a growing table asks seldom;
        // exactly what is needed when the system will not commit that much.
        const std::size_t ahead = std::min(std::max(need, table.Usable() / 2 * 3),
                                           capacity_[t] * kSerialLength + kWideStore);
        if (!table.Grow(ahead))
            table.Grow(need);
    }
    const std::size_t fits = (table.Usable() - kWideStore) / kSerialLength;
    return table_[t] + std::min(fits, capacity_[t]) * kSerialLength;
}

SerialIndex::~SerialIndex() = default;

std::size_t SerialIndex::Count() const {
    std::size_t n = 0;
    for (const std::size_t c : count_) n += c;
    return n;
}

void SerialIndex::Clear() {
    for (std::size_t& c : count_) c = 0;
    dropped_ = false;
    impl_->files.Clear();
    impl_->warehouse.clear();
}

bool SerialIndex::Add(std::string_view serial, IndexTable table, std::uint32_t fileId) {
    if (!CanBeSerial(serial))
        return true;  // never matched: no room needed
    const std::size_t t = Slot(table);
    if (Room(t, 1) == table_[t] + count_[t] * kSerialLength) {
        dropped_ = true;
        return false;
    }
    std::memcpy(table_[t] + count_[t] * kSerialLength, serial.data(), kSerialLength);
    const std::size_t list = RunListOf(table);
    if (list != kNoRuns && impl_->files.LastRunFile(list) != fileId) {
        impl_->files.StartRun(list, static_cast<std::uint32_t>(count_[t]), fileId);
    }
    ++count_[t];
    return true;
}

namespace {

// Index of the first of the ten-byte entries from `from` on that equals the
// serial, or -1. The first eight bytes of eight entries per round, each compared
// and branched on by itself (a compare fused with a branch that is almost never
// taken); the last two bytes are looked at only when the first eight agree. The
// scan runs at the speed of memory.
std::ptrdiff_t ScanTable(const char* table, std::size_t count, std::string_view serial,
                         std::size_t from) {
    std::uint64_t head;
    std::uint16_t tail;
    std::memcpy(&head, serial.data(), sizeof head);
    std::memcpy(&tail, serial.data() + sizeof head, sizeof tail);
    auto headAt = [](const char* p) {
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    auto matches = [&](std::size_t i) {
        const char* p = table + i * kSerialLength;
        std::uint16_t v;
        std::memcpy(&v, p + sizeof head, sizeof v);
        return headAt(p) == head && v == tail;
    };
    std::size_t i = from;
    for (; i + 8 <= count; i += 8) {
        const char* p = table + i * kSerialLength;
        if (headAt(p) == head || headAt(p + 10) == head || headAt(p + 20) == head ||
            headAt(p + 30) == head || headAt(p + 40) == head || headAt(p + 50) == head ||
            headAt(p + 60) == head || headAt(p + 70) == head) {
            for (std::size_t k = i; k < i + 8; ++k) {
                if (matches(k))
                    return static_cast<std::ptrdiff_t>(k);
            }
        }
    }
    for (; i < count; ++i) {
        if (matches(i))
            return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

}  // namespace

std::ptrdiff_t SerialIndex::Find(IndexTable table, std::string_view serial,
                                 std::size_t from) const {
    if (serial.size() != kSerialLength)
        return -1;
    const std::size_t t = Slot(table);
    return ScanTable(table_[t], count_[t], serial, from);
}

bool SerialIndex::Contains(std::string_view serial) const {
    for (std::size_t t = 0; t < kIndexTables; ++t) {
        if (Find(static_cast<IndexTable>(t), serial) >= 0)
            return true;
    }
    return false;
}

std::string_view SerialIndex::Entry(IndexTable table, std::size_t entry) const {
    return {table_[Slot(table)] + entry * kSerialLength, kSerialLength};
}

fs::path SerialIndex::FileOf(IndexTable table, std::size_t entry) const {
    if (entry >= Count(table))
        return {};
    if (table == IndexTable::Warehouse)
        return impl_->warehouse;
    return fs::path(impl_->files.PathOf(IndexWriter::FileIdOf(*this, table, entry)));
}

std::uint32_t SerialIndex::RegisterFile(const fs::path& file) {
    return impl_->files.Register(file.native());
}

namespace {

void Unreadable(BuildReport& report, const fs::path& what) {
    if (report.unreadable++ == 0)
        report.firstUnreadable = what;
}

}  // namespace

void IndexWriter::ReadWarehouse(SerialIndex& index, const WorkFolder& workFolder,
                                ReadBuffer& buffer, BuildReport& report) {
    const fs::path warehouse = workFolder.Warehouse();
    index.impl_->warehouse = warehouse;
    const FileBuild file{IndexTable::Warehouse, IndexTable::Warehouse};
    const ReadResult read = ReadFileChunks(warehouse, buffer, [&](const FileChunk& chunk) {
        AddChunk(index, chunk.bytes, file, report);
        return false;
    });
    report.warehouse = read == ReadResult::Read;
    if (read == ReadResult::Failed || read == ReadResult::NotAFile)
        Unreadable(report, warehouse);
}

namespace {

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
        const fs::path openPath(folder_ + NativeString(stem) + open);
        const fs::path archivedPath(folder_ + NativeString(stem) + archived);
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
    std::vector<std::pair<fs::path, fs::path>> pending_;  // open name, archive
};

}  // namespace

// What a build read, for the saved index: every file it registered, in that
// order, with its stamp (0: not to be trusted next time) and its entries' counts;
// the entries of one file follow those of the one before in the two tables.
class BuildRecord {
public:
    NativeString workFolder;
    std::size_t prefix = 0;  // of a registered path: the work folder and its separator
    std::vector<KeptFile> files;  // registered one after the other from firstId on
    std::uint32_t firstId = 0;
    const SerialIndex* index = nullptr;
    const char* tables[2] = {};  // where the build's entries begin in the two tables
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

    std::optional<BuildReport> Run(const WorkFolder& workFolder) {
        auto record = std::make_shared<BuildRecord>();
        record->workFolder = root_;
        record->prefix = prefix_;
        for (std::size_t t = 0; t < 2; ++t)
            record->tables[t] = index_.table_[t] + index_.count_[t] * kSerialLength;
        record_ = record.get();
        if (options_.speedups.pageToucher)
            toucher_ = Touch::Start(index_);
        ReadBuffer buffer(options_.bufferSize);
        if (!(inline_ ? IndexInline(buffer) : IndexFromThreads(buffer)))
            return std::nullopt;
        if (toucher_)
            Touch::Stop(index_, *toucher_);
        Stop();
        bothNames_.RemoveOpenNames();
        report_.workFolderMissing = listed_.workFolderMissing;
        if (!report_.workFolderMissing) {
            ReadWarehouse(index_, workFolder, buffer, report_);
        }
        report_.savedIndexUsed = Saved() != nullptr;
        record->index = &index_;
        report_.record = std::move(record);
        return std::move(report_);
    }

private:
    // The files as the threads list and read them, indexed in the walk's order;
    // false when saved entries proved damaged.
    bool IndexFromThreads(ReadBuffer& buffer) {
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
                Unreadable(report_, fs::path(slot->path));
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

    // The same with no thread: every call on this one, in the walk's order, so
    // that a test's fault hook sees them in the order it counts. Each folder is
    // listed and each file read as a worker lists and reads it, then indexed.
    bool IndexInline(ReadBuffer& buffer) {
        bool damaged = false;
        WholeFile spare;  // the memory files are read into, from one to the next
        listed_ = ListShipmentFolders(root_, [&](const ListedFolder& f) {
            Slot slot(NativeString(f.path), f.unreadable, f.fd);
            if (damaged)
                return;
            if (slot.unreadable) {
                Unreadable(report_, fs::path(slot.path));
                return;
            }
            List(slot);
            if (slot.noMemory)
                throw std::bad_alloc();
            for (Item& item : slot.files) {
                if (!item.saved && !item.unreadable) {
                    item.taken = true;
                    item.whole = std::move(spare);
                    Read(slot, item);
                    if (item.noMemory)
                        throw std::bad_alloc();
                }
                if (!Index(slot, item, buffer)) {
                    damaged = true;
                    return;
                }
                if (item.whole.capacity == kBuffer)
                    spare = std::move(item.whole);
                item.whole = WholeFile();
            }
        });
        return !damaged;
    }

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

    static void CloseFolder(int fd) {
#ifndef _WIN32
        if (fd >= 0)
            ::close(fd);
#else
        (void)fd;
#endif
    }

    ListedFile Listed(const Slot& slot, const Item& item) const {
        ListedFile file;
        file.folder = slot.filesFolder;
        file.name = item.name;
        file.regular = item.regular;
        file.folderFd = slot.fd;
        return file;
    }

    // The listing thread: the folders, a bounded way ahead of the indexing.
    void ListFolders() {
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

    // Under mutex_: once every folder is listed, no path is looked up in the
    // saved index again, and the memory of its paths goes before the tables
    // are full.
    void ForgetSavedPaths() {
        if (!listingDone_ || unlisted_ > 0 || savedPathsForgotten_ || !SavedOpened())
            return;
        savedPathsForgotten_ = true;
        if (SavedIndexReader* saved = saved_.get())
            saved->ForgetPaths();
    }

    // Whether a file of the slot (the s-th) may be read now: while the memory
    // read ahead stays within its bound, and always the few the indexing is at
    // (in the front folder), which it waits for.
    bool Room(std::size_t s, const Slot& slot) const {
        return ahead_ < kAheadBytes || (s == 0 && slot.nextRead < frontAt_ + kBatch);
    }

    // What a worker does next: list a folder, or read a few files.
    struct Task {
        Slot* list = nullptr;
        std::vector<std::pair<Slot*, Item*>> reads;
    };

    // The earliest work there is (under mutex_); false when there is none now.
    bool Take(Task& task) {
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

    // A worker thread.
    void Work() {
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

    // Lists a folder's files; those unchanged since the saved index are not read.
    void List(Slot& slot) {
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

    // An item not given a pooled buffer when it was taken gets a new one.
    static void GiveBuffer(Item& item) {
        if (!item.whole.data) {
            item.whole.data.reset(new char[kBuffer]);
            item.whole.capacity = kBuffer;
        }
    }

    void Read(const Slot& slot, Item& item) {
        try {
            GiveBuffer(item);
            item.result =
                ReadListedWhole(Listed(slot, item), options_.bufferSize, item.whole, &item.stamp);
            item.stamped = item.result == ReadResult::Read;
        } catch (const std::bad_alloc&) {
            item.noMemory = true;
        }
    }

    // The front slot, once listed; null at the end.
    Slot* NextSlot() {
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

    // Waits until the item (of the front slot) has been read.
    void Wait(const Slot& slot, Item& item) {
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

    // Waits for a worker to hand over what the indexing waits for.
    void WaitForWorker(std::unique_lock<std::mutex>& lock) {
        waiting_ = true;
        ready_.wait(lock);
        waiting_ = false;
    }

    // The item is indexed: its memory goes, handed back a batch at a time.
    void Release(Item& item) {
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

    // Under mutex_: what Release kept back. Workers resting for want of room
    // start again once half of the room is free, so that each takes several
    // batches in a row rather than one file per wake.
    void HandBack() {
        const bool full = ahead_ >= kAheadBytes / 2;
        ahead_ -= freedItems_ * kBuffer;
        freedItems_ = 0;
        for (auto& data : freed_) buffers_.push_back(std::move(data));
        freed_.clear();
        if (full && ahead_ < kAheadBytes / 2 && idleWorkers_ > 0)
            work_.notify_all();
    }

    void PopSlot() {
        const std::lock_guard<std::mutex> lock(mutex_);
        HandBack();
        slots_.pop_front();
        ++base_;
        frontAt_ = 0;
        readyTo_ = 0;
        if (listerWaiting_ && slots_.size() <= kAheadFolders / 2)
            room_.notify_one();
    }

    void Stop() {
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

    // Indexes one item; false when its saved entries proved damaged.
    bool Index(const Slot& slot, Item& item, ReadBuffer& buffer) {
        if (item.unreadable) {
            Unreadable(report_, fs::path(item.name));
            return true;
        }
        const NativeView folder(slot.filesFolder);
        const NativeView name(item.name);
        if (item.saved && !FromSaved(item, folder, name))
            return false;
        if (item.saved)
            return true;
        const std::size_t first = index_.count_[0];
        const std::size_t second = index_.count_[1];
        const std::size_t dropped = report_.dropped;
        const std::size_t lines = report_.lines;
        bool secondName = false;
        bool started = false;
        std::uint32_t id = 0;
        auto chunk = [&](std::string_view bytes, bool firstChunk) {
            if (firstChunk) {
                secondName = bothNames_.SecondName(folder, name);
                if (!secondName) {
                    id = RegisterPath(index_, folder, name);
                    StartFile(index_, id);
                    ++report_.files;
                    started = true;
                }
            }
            if (!secondName) {
                AddChunk(index_, bytes, FileBuild{}, report_);
                if (toucher_)
                    Touch::Follow(index_, *toucher_);
            }
        };
        ReadResult result = item.result;
        if (!item.taken || result == ReadResult::Stopped) {
            // Not read ahead (no room left for the saved entries), or too big for
            // one read: read here, in chunks.
            result = ReadListedFile(
                Listed(slot, item), buffer,
                [&](const FileChunk& c) {
                    chunk(c.bytes, c.first);
                    return secondName;
                },
                &item.stamp);
            if (result == ReadResult::Stopped)
                result = ReadResult::Read;
            item.stamped = result == ReadResult::Read;
        } else if (result == ReadResult::Read) {
            chunk(std::string_view(item.whole.data.get(), item.whole.size), true);
        }
        if (result == ReadResult::Failed) {
            NativeString path(folder);
            path += name;
            Unreadable(report_, fs::path(path));
        }
        if (!started)
            return true;
        // Kept for the next start when it may be trusted then: read to its end,
        // every entry had room, and its times already far enough behind.
        const bool trusted = result == ReadResult::Read && item.stamped &&
                             report_.dropped == dropped && item.stamp.modified < settled_ &&
                             item.stamp.changed < settled_;
        Keep(id, trusted ? StampKey(item.stamp) : 0, report_.lines - lines, first, second);
        if (result == ReadResult::Read && options_.progress)
            options_.progress({report_.files, report_.lines});
        return true;
    }

    void Keep(std::uint32_t id, std::uint64_t stamp, std::uint64_t lines, std::size_t first,
              std::size_t second) {
        if (record_->files.empty())
            record_->firstId = id;
        KeptFile kept;
        kept.stamp = stamp;
        kept.lines = lines;
        kept.firstCount = static_cast<std::uint32_t>(index_.count_[0] - first);
        kept.secondCount = static_cast<std::uint32_t>(index_.count_[1] - second);
        record_->files.push_back(kept);
    }

    // A file unchanged since the saved index: its entries copied from there.
    bool FromSaved(Item& item, NativeView folder, NativeView name) {
        const SavedFile& saved = *item.saved;
        if (bothNames_.SecondName(folder, name))
            return true;
        const std::size_t at[2] = {index_.count_[0], index_.count_[1]};
        const std::uint32_t counts[2] = {saved.firstCount, saved.secondCount};
        for (std::size_t t = 0; t < 2; ++t) {
            const char* end = index_.Room(t, counts[t]);
            if (static_cast<std::size_t>(end - index_.table_[t]) / kSerialLength - at[t] <
                counts[t]) {
                item.saved = nullptr;  // no room for all: read, so that the same ones drop
                return true;
            }
        }
        const std::uint32_t id = RegisterPath(index_, folder, name);
        StartFile(index_, id);
        if (!Saved()->ReadEntries(saved, index_.table_[0] + at[0] * kSerialLength,
                                 index_.table_[1] + at[1] * kSerialLength)) {
            return false;
        }
        index_.count_[0] += counts[0];
        index_.count_[1] += counts[1];
        ++report_.files;
        ++report_.fromSaved;
        report_.lines += saved.lines;
        report_.indexed += counts[0] + counts[1];
        if (toucher_)
            Touch::Follow(index_, *toucher_);
        if (options_.progress)
            options_.progress({report_.files, report_.lines});
        Keep(id, saved.stamp, saved.lines, at[0], at[1]);
        return true;
    }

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
    std::unique_ptr<PageToucher> toucher_;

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

std::optional<BuildReport> IndexWriter::Build(SerialIndex& index, const WorkFolder& workFolder,
                                              const BuildOptions& options,
                                              const std::shared_future<SavedIndexReader*>& saved,
                                              bool inlineBuild) {
    Pipeline pipeline(index, workFolder, options, saved, inlineBuild);
    return pipeline.Run(workFolder);
}

namespace {

// The memory files were read into is free once the build has ended, but the
// allocator keeps it for the threads that used it (which have ended too): it
// goes back to the system, so that a running program keeps only its index.
void GiveBackReadMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace

BuildReport BuildSerialIndex(SerialIndex& index, const WorkFolder& workFolder,
                             const std::function<void(const BuildProgress&)>& progress,
                             std::size_t bufferSize) {
    BuildOptions options;
    options.progress = progress;
    options.bufferSize = bufferSize;
    return BuildSerialIndex(index, workFolder, options);
}

BuildReport BuildSerialIndex(SerialIndex& index, const WorkFolder& workFolder,
                             const BuildOptions& options) {
    const bool inlineBuild = options.inlineBuild.value_or(HasFileCallHook());
    if (!options.savedIndex.empty()) {
        SavedIndexReader reader;
        auto open = [&]() -> SavedIndexReader* {
            try {
                return reader.Open(options.savedIndex, workFolder.Root().native()) ? &reader
                                                                                   : nullptr;
            } catch (const std::bad_alloc&) {
                return nullptr;  // no memory for it: every file is read
            }
        };
        // Opened (its directory read and checked) while the listing begins; in
        // an inline build, first.
        std::shared_future<SavedIndexReader*> saved;
        if (inlineBuild) {
            std::promise<SavedIndexReader*> opened;
            opened.set_value(open());
            saved = opened.get_future().share();
        } else {
            saved = std::async(std::launch::async, open).share();
        }
        if (auto report = IndexWriter::Build(index, workFolder, options, saved, inlineBuild)) {
            GiveBackReadMemory();
            return std::move(*report);
        }
        // The saved entries of a file were not what was saved: all is read again.
        index.Clear();
    }
    auto report = IndexWriter::Build(index, workFolder, options, {}, inlineBuild);
    GiveBackReadMemory();
    return std::move(*report);
}

namespace {

// Reads one file for the serial: hit is set when a piece holds it.
ReadResult SearchFile(const fs::path& file, std::string_view serial, ReadBuffer& buffer,
                      std::optional<SerialHit>& hit) {
    return ReadFileChunks(file, buffer, [&](const FileChunk& chunk) {
        if (auto piece = FindPieceContaining(chunk.bytes, serial))
            hit = SerialHit{Cp1252ToUtf8(*piece), file};
        return hit.has_value();
    });
}

// Walks the tree for the serial: hit is set at the first piece that holds it.
WalkReport SearchTree(const WorkFolder& workFolder, std::string_view serial, ReadBuffer& buffer,
                      std::optional<SerialHit>& hit) {
    return WalkShipmentFiles(workFolder.Root(), buffer, [&](const ShipmentChunk& c) {
        if (auto piece = FindPieceContaining(c.chunk.bytes, serial))
            hit = SerialHit{Cp1252ToUtf8(*piece), fs::path(NativeString(c.folder) += c.name)};
        return hit.has_value();
    });
}

std::optional<SerialHit> FindInFile(const fs::path& file, std::string_view serial,
                                    ReadBuffer& buffer) {
    std::optional<SerialHit> hit;
    SearchFile(file, serial, buffer, hit);
    return hit;
}

}  // namespace

std::optional<SerialHit> FindSerialInFile(const fs::path& file, std::string_view serial,
                                          std::size_t bufferSize) {
    ReadBuffer buffer(bufferSize);
    return FindInFile(file, serial, buffer);
}

std::optional<SerialHit> FindSerialInTree(const WorkFolder& workFolder, std::string_view serial,
                                          std::size_t bufferSize) {
    ReadBuffer buffer(bufferSize);
    std::optional<SerialHit> hit;
    SearchTree(workFolder, serial, buffer, hit);
    return hit;
}

std::optional<SerialHit> FindSerialInWarehouse(const WorkFolder& workFolder,
                                               std::string_view serial) {
    ReadBuffer buffer;
    return FindInFile(workFolder.Warehouse(), serial, buffer);
}

std::string FoundMessage(const SerialHit& hit) {
    return text::SerialFoundIn(hit.line, PathToUtf8(hit.file));
}

namespace {

// The confirming search of one serial: every file it reads, and the first file
// it could not read, so that a serial no file was seen to hold is accepted only
// when every file it may be in was read to its end.
class Confirmation {
public:
    Confirmation(const WorkFolder& workFolder, std::string_view serial)
        : workFolder_(workFolder), serial_(serial) {}

    std::optional<SerialHit> hit;
    std::optional<fs::path> unread;

    // Reads one file; true when it holds the serial. A file that fails part-way
    // or cannot be opened (an I/O error, no access, on Windows another program
    // holding it without sharing) is read once more before it counts as unread.
    bool InFile(const fs::path& file) {
        ReadResult read = ReadResult::Failed;
        for (int attempt = 0; attempt < 2 && read == ReadResult::Failed; ++attempt) {
            read = SearchFile(file, serial_, buffer_, hit);
        }
        if (read == ReadResult::Failed)
            NoteUnread(file);
        return hit.has_value();
    }

    // The file an entry was read from, searched before the whole tree. A
    // shipment archived since the build is found under its ".spx" name.
    bool InRemembered(const fs::path& file) {
        if (!IsShipmentPathIn(file, workFolder_.Root()))
            return false;
        if (InFile(file))
            return true;
        if (file.extension() != PathFromUtf8(kOpenExtension))
            return false;
        fs::path archived = file;
        archived.replace_extension(PathFromUtf8(kArchivedExtension));
        return InFile(archived);
    }

    bool InTree() {
        const WalkReport walk = SearchTree(workFolder_, serial_, buffer_, hit);
        if (hit)
            return true;
        if (walk.workFolderMissing) {
            // A share not mounted, a folder renamed: the serial's files were not seen.
            NoteUnread(workFolder_.Root());
        } else if (walk.unreadable == 1) {
            // One file or folder the walk could not read: tried once more alone.
            // A file that reads now is searched; anything else stays unread.
            const fs::path what(walk.firstUnreadable);
            std::error_code ec;
            const fs::file_status status = fs::symlink_status(what, ec);
            if (ec && ec == std::errc::no_such_file_or_directory)
                return false;  // gone since: nothing of it to read
            if (!ec && fs::is_regular_file(status))
                return InFile(what);
            NoteUnread(what);
        } else if (walk.unreadable > 1) {
            NoteUnread(fs::path(walk.firstUnreadable));
        }
        return false;
    }

private:
    void NoteUnread(const fs::path& file) {
        if (!unread)
            unread = file;
    }

    const WorkFolder& workFolder_;
    std::string_view serial_;
    ReadBuffer buffer_;
};

}  // namespace

CheckOutcome CheckSerial(SerialIndex& index, std::string_view serial, const WorkFolder& workFolder,
                         IndexTable table, SearchGate* gate) {
    CheckOutcome out;
    const std::ptrdiff_t first = index.Find(IndexTable::FirstColumn, serial);
    const std::ptrdiff_t second = index.Find(IndexTable::SecondColumn, serial);
    const bool inWarehouse = index.Find(IndexTable::Warehouse, serial) >= 0;
    const bool known = first >= 0 || second >= 0 || inWarehouse;
    // A serial in no table is new, unless some serial found no room: then it is
    // searched for as a known one is, and added only when no file holds it.
    if (!known && !index.Dropped()) {
        if (!index.Add(serial, table))
            out.result = CheckResult::IndexFull;
        return out;
    }
    if (gate && !gate->Enter()) {
        out.result = CheckResult::Busy;
        return out;
    }
    struct Exit {
        SearchGate* gate;
        ~Exit() {
            if (gate)
                gate->Exit();
        }
    } exit{gate};
    Confirmation search(workFolder, serial);
    auto found = [&]() {
        if (search.hit) {
            out.result = CheckResult::FoundInFile;
            out.hit = std::move(*search.hit);
            return true;
        }
        return false;
    };
    std::vector<std::uint32_t> tried;
    const std::pair<IndexTable, std::ptrdiff_t> columns[] = {{IndexTable::FirstColumn, first},
                                                             {IndexTable::SecondColumn, second}};
    for (const auto& [column, start] : columns) {
        for (std::ptrdiff_t entry = start; entry >= 0;
             entry = index.Find(column, serial, static_cast<std::size_t>(entry) + 1)) {
            const auto at = static_cast<std::size_t>(entry);
            const std::uint32_t id = IndexWriter::FileIdOf(index, column, at);
            if (id == 0 || std::find(tried.begin(), tried.end(), id) != tried.end())
                continue;
            tried.push_back(id);
            search.InRemembered(index.FileOf(column, at));
            if (found())
                return out;
        }
    }
    const fs::path warehouse = workFolder.Warehouse();
    if (inWarehouse) {
        search.InFile(warehouse);
        if (found())
            return out;
    }
    search.InTree();
    if (found())
        return out;
    if (!inWarehouse) {
        search.InFile(warehouse);
        if (found())
            return out;
    }
    // No file was seen to hold it, but one it may be in was not read: refused.
    if (search.unread) {
        out.result = CheckResult::Unreadable;
        out.unread = std::move(*search.unread);
        return out;
    }
    if (!known && !index.Add(serial, table))
        out.result = CheckResult::IndexFull;
    return out;
}

bool SaveSerialIndex(const SerialIndex& index, const BuildReport& report, const fs::path& file) {
    // Only the build's own entries are read, which nothing writes again until
    // the index is cleared: entries added since may be added meanwhile.
    if (!report.record || report.record->index != &index)
        return false;
    const BuildRecord& record = *report.record;
    return WriteSavedIndex(
        file, record.workFolder, record.files,
        [&](std::size_t i) {
            NativeString path = IndexWriter::SharedPathOf(
                index, record.firstId + static_cast<std::uint32_t>(i));
            return path.substr(std::min(record.prefix, path.size()));
        },
        record.tables[0], record.tables[1]);
}

IndexSaver::~IndexSaver() {
    Wait();
}

void IndexSaver::Start(const SerialIndex& index, const BuildReport& report, const fs::path& file) {
    Wait();
    saved_ = false;
    thread_ = std::thread([this, &index, record = report.record, file] {
        BuildReport kept;
        kept.record = record;
        try {
            saved_ = SaveSerialIndex(index, kept, file);
        } catch (const std::exception&) {
            saved_ = false;  // no memory for it: the next start reads every file
        }
    });
}

bool IndexSaver::Wait() {
    if (thread_.joinable())
        thread_.join();
    return saved_;
}

}  // namespace torvane
