// The tables of the index (SerialIndex: their room, growth, appends and scans)
// and the parse of read bytes into them (IndexWriter::AddChunk): the pieces of
// each line, their first column and the ten bytes after their first TAB.
#include "serials/serial_index.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "common/line_format.h"
#include "serials/index_writer.h"

#if defined(_MSC_VER)
#define TORVANE_NOINLINE __declspec(noinline)
#else
#define TORVANE_NOINLINE __attribute__((noinline))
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

const char* FindByte(const char* from, const char* end, char c) {
    const void* at = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return at ? static_cast<const char*>(at) : end;
}

}  // namespace

// Whether ten bytes can be a serial, for a text of any length (it needs no
// readable bytes past it).
bool CanBeSerial(std::string_view text) {
    if (text.size() != kSerialLength)
        return false;
    char ten[kSerialLength + kReadSlack] = {};
    std::memcpy(ten, text.data(), kSerialLength);
    return IsSerialTen(ten);
}

template <bool oneTable>
std::size_t IndexWriter::AddLines(std::string_view bytes, Cursor& firstOut, Cursor& secondOut) {
    char* firstAt = firstOut.at;
    char* const firstEnd = firstOut.end;
    char* secondAt = secondOut.at;
    char* const secondEnd = secondOut.end;
    std::size_t dropped = 0;
    std::size_t lines = 0;
    std::size_t foreign = 0;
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
                        tab,
                        foreign};
        p = AddLine(p, end, state, oneTable);
        firstAt = state.firstAt;
        if constexpr (!oneTable)
            secondAt = state.secondAt;
        dropped = state.dropped;
        lines = state.lines;
        tab = state.tab;
        foreign = state.foreign;
    }
    firstOut.at = firstAt;
    firstOut.dropped += dropped;
    firstOut.foreign += foreign;
    if constexpr (!oneTable)
        secondOut.at = secondAt;
    return lines;
}

TORVANE_NOINLINE const char* IndexWriter::AddLine(const char* p, const char* end, LineState& s,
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
        const bool first = at + kSerialLength <= text && IsSerialTen(p + at);
        if (first)
            put(s.firstAt, s.firstEnd, p + at);
        const char* pieceText = p + at;
        const char* pieceTextEnd = p + std::min(pieceEnd, text);
        if (!s.tab || s.tab < pieceText)
            s.tab = FindByte(pieceText, end, '\t');
        const bool second = s.tab < pieceTextEnd &&
                            pieceTextEnd - (s.tab + 1) >= std::ptrdiff_t{kSerialLength} &&
                            IsSerialTen(s.tab + 1);
        if (second) {
            if (oneTable) {
                put(s.firstAt, s.firstEnd, s.tab + 1);
            } else {
                put(s.secondAt, s.secondEnd, s.tab + 1);
            }
        }
        // Every byte of the piece one of its serials (or the TAB between), or
        // no byte at all: a text of serial bytes is in it only inside them.
        const std::ptrdiff_t length = pieceTextEnd - pieceText;
        const bool plain =
            length <= 0 || (first && length == std::ptrdiff_t{kSerialLength}) ||
            (first && second && s.tab == pieceText + kSerialLength &&
             length == std::ptrdiff_t{2 * kSerialLength + 1});
        if (!plain)
            ++s.foreign;
    }
    return lf ? lf + 1 : end;
}

void IndexWriter::AddChunk(SerialIndex& index, std::string_view bytes, const FileBuild& file,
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
    unread_ = false;
    impl_->files.Clear();
    impl_->warehouse.clear();
    impl_->builtFor.clear();
    impl_->builtWhole = false;
    impl_->foreignFiles.clear();
    impl_->foreignPieces = 0;
    impl_->warehouseForeign = 0;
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

}  // namespace torvane
