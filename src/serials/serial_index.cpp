#include "serials/serial_index.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/codepage.h"
#include "common/file_io.h"
#include "serials/file_register.h"
#include "serials/reserved_memory.h"
#include "serials/shipment_scan.h"
#include "shipment/shipment_files.h"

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

// Whether ten bytes can be a serial: each a digit or an upper-case letter. Reads
// exactly the ten bytes (two overlapping words).
inline bool IsSerialTen(const char* p) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, p + 2, sizeof b);
    return (SerialByteBits(a) | SerialByteBits(b)) == 0;
}

const char* FindByte(const char* from, const char* end, char c) {
    const void* at = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return at ? static_cast<const char*>(at) : end;
}

}  // namespace

struct SerialIndex::Impl {
    explicit Impl(const std::size_t (&capacities)[kIndexTables])
        : tables{ReservedMemory(capacities[0] * kSerialLength + kWideStore),
                 ReservedMemory(capacities[1] * kSerialLength + kWideStore),
                 ReservedMemory(capacities[2] * kSerialLength + kWideStore)} {}
    // capacity * 10 bytes each (and room for one wide store past the last entry,
    // see Sink::PutWide), reserved once and left untouched until filled, so the
    // pages cost memory only as entries arrive.
    ReservedMemory tables[kIndexTables];
    FileRegister files;
    std::filesystem::path warehouse;  // the file the warehouse table was read from
};

namespace {

// Where the build puts one table's entries: straight into it while there is
// room. The run naming the file is started with the file's first entry.
struct Sink {
    char* table;
    std::size_t capacity;
    std::size_t count;
    FileRegister* files;  // null: no runs kept
    std::size_t runList;
    std::uint32_t fileId;
    bool runStarted;
    std::size_t indexed = 0;
    std::size_t dropped = 0;

    void StartRun() {
        runStarted = true;
        if (files)
            files->StartRun(runList, static_cast<std::uint32_t>(count), fileId);
    }

    void Put(const char* ten) {
        if (count < capacity) {
            if (!runStarted)
                StartRun();
            std::memcpy(table + count * kSerialLength, ten, kSerialLength);
            ++count;
            ++indexed;
        } else {
            ++dropped;
        }
    }

    // The same with one 16-byte copy: the six bytes past the entry land in the
    // next place, which the next entry overwrites. ten must have 16 readable
    // bytes (a read buffer keeps kReadSlack bytes after the data).
    void PutWide(const char* ten) {
        if (count < capacity) {
            if (!runStarted)
                StartRun();
            std::memcpy(table + count * kSerialLength, ten, kWideStore);
            ++count;
            ++indexed;
        } else {
            ++dropped;
        }
    }
};

}  // namespace

// The build's and the check's way into the index without the per-entry checks
// of the public interface.
struct IndexWriter {
    static std::uint32_t FileIdOf(const SerialIndex& index, IndexTable table, std::size_t entry) {
        const std::size_t list = RunListOf(table);
        return list == kNoRuns ? 0 : index.impl_->files.FileOf(list, entry);
    }

    static std::uint32_t RegisterPath(SerialIndex& index, NativeView folder, NativeView name) {
        return index.impl_->files.Register(folder, name);
    }

    static void SetWarehouse(SerialIndex& index, const fs::path& file) {
        index.impl_->warehouse = file;
    }

    // The state of one file's build across its chunks.
    struct FileBuild {
        std::uint32_t fileId = 0;
        IndexTable first = IndexTable::FirstColumn;
        IndexTable second = IndexTable::SecondColumn;
        bool runStarted[kIndexTables] = {};
    };

    static Sink SinkFor(SerialIndex& index, IndexTable table, FileBuild& file) {
        const std::size_t t = SerialIndex::Slot(table);
        const std::size_t list = RunListOf(table);
        return Sink{index.table_[t],
                    index.capacity_[t],
                    index.count_[t],
                    list == kNoRuns ? nullptr : &index.impl_->files,
                    list,
                    file.fileId,
                    file.runStarted[t]};
    }

    static void Keep(SerialIndex& index, IndexTable table, FileBuild& file, const Sink& sink,
                     BuildReport& report) {
        const std::size_t t = SerialIndex::Slot(table);
        index.count_[t] = sink.count;
        file.runStarted[t] = sink.runStarted;
        report.indexed += sink.indexed;
        report.dropped += sink.dropped;
    }

    // Adds the entries of one chunk of a file as stored (see BuildSerialIndex).
    static void AddChunk(SerialIndex& index, std::string_view bytes, FileBuild& file,
                         BuildReport& report) {
        if (bytes.empty())
            return;
        Sink firstSink = SinkFor(index, file.first, file);
        Sink secondSink = SinkFor(index, file.second, file);
        // The warehouse puts both columns in one table.
        const bool oneTable = file.first == file.second;
        Sink& first = firstSink;
        Sink& second = oneTable ? firstSink : secondSink;
        std::size_t lines = 0;
        const char* p = bytes.data();
        const char* const end = p + bytes.size();
        const char* tab = nullptr;  // the next TAB, found when first needed
        while (p < end) {
            // The lines this program writes: one serial, or two and a TAB, then
            // CR LF. Each is one piece.
            const auto left = static_cast<std::size_t>(end - p);
            if (left >= 12 && p[10] == '\r' && p[11] == '\n' && IsSerialTen(p)) {
                ++lines;
                first.PutWide(p);
                p += 12;
                continue;
            }
            if (left >= 23 && p[10] == '\t' && p[21] == '\r' && p[22] == '\n' &&
                IsSerialTen(p) && IsSerialTen(p + 11)) {
                ++lines;
                first.PutWide(p);
                second.PutWide(p + 11);
                p += 23;
                continue;
            }
            // Any other line, piece by piece.
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', left));
            const char* textEnd = lf ? lf : end;
            if (lf && lf > p && lf[-1] == '\r')
                --textEnd;  // text mode drops it
            const auto text = static_cast<std::size_t>(textEnd - p);
            const std::size_t total = text + (lf ? 1 : 0);  // with the LF
            for (std::size_t at = 0; at < total; at += kPieceLength) {
                ++lines;
                const std::size_t pieceEnd = std::min(at + kPieceLength, total);
                // A piece shorter than ten bytes never holds a serial.
                if (at + kSerialLength <= text && IsSerialTen(p + at))
                    first.Put(p + at);
                const char* pieceText = p + at;
                const char* pieceTextEnd = p + std::min(pieceEnd, text);
                if (!tab || tab < pieceText)
                    tab = FindByte(pieceText, end, '\t');
                if (tab < pieceTextEnd &&
                    pieceTextEnd - (tab + 1) >= std::ptrdiff_t{kSerialLength} &&
                    IsSerialTen(tab + 1)) {
                    second.Put(tab + 1);
                }
            }
            p = lf ? lf + 1 : end;
        }
        report.lines += lines;
        Keep(index, file.first, file, firstSink, report);
        if (!oneTable)
            Keep(index, file.second, file, secondSink, report);
    }
};

namespace {

std::size_t CheckedCapacity(std::size_t capacity) {
    // Entry numbers are kept in 32 bits beside the tables.
    if (capacity > std::numeric_limits<std::uint32_t>::max())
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
    for (std::size_t t = 0; t < kIndexTables; ++t) table_[t] = impl_->tables[t].Data();
}

SerialIndex::~SerialIndex() = default;

std::size_t SerialIndex::Count() const {
    std::size_t n = 0;
    for (const std::size_t c : count_) n += c;
    return n;
}

void SerialIndex::Clear() {
    for (std::size_t& c : count_) c = 0;
    impl_->files.Clear();
    impl_->warehouse.clear();
}

bool SerialIndex::Add(std::string_view serial, IndexTable table, std::uint32_t fileId) {
    if (serial.size() != kSerialLength || !IsSerialTen(serial.data()))
        return true;  // never matched: no room needed
    if (Full(table))
        return false;
    const std::size_t t = Slot(table);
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

fs::path WarehouseOf(const fs::path& workFolder) {
    return WarehousePath(PathToUtf8(workFolder));
}

void Unreadable(BuildReport& report, const fs::path& what) {
    if (report.unreadable++ == 0)
        report.firstUnreadable = what;
}

}  // namespace

BuildReport BuildSerialIndex(SerialIndex& index, const fs::path& workFolder,
                             const std::function<void(const BuildProgress&)>& progress,
                             std::size_t bufferSize) {
    BuildReport report;
    ReadBuffer buffer(bufferSize);
    IndexWriter::FileBuild file;
    const WalkReport walk = WalkShipmentFiles(workFolder, buffer, [&](const ShipmentChunk& c) {
        if (c.chunk.first) {
            file = {};
            file.fileId = IndexWriter::RegisterPath(index, c.folder, c.name);
            ++report.files;
        }
        IndexWriter::AddChunk(index, c.chunk.bytes, file, report);
        if (c.chunk.last && progress)
            progress({report.files, report.lines});
        return false;
    });
    report.workFolderMissing = walk.workFolderMissing;
    report.unreadable = walk.unreadable;
    if (walk.unreadable > 0)
        report.firstUnreadable = fs::path(walk.firstUnreadable);
    if (walk.workFolderMissing)
        return report;

    // The warehouse: both columns in a table of its own. A warehouse not made yet
    // is no fault; one that is there but cannot be read is.
    const fs::path warehouse = WarehouseOf(workFolder);
    IndexWriter::SetWarehouse(index, warehouse);
    file = {};
    file.first = file.second = IndexTable::Warehouse;
    const ReadResult read = ReadFileChunks(warehouse, buffer, [&](const FileChunk& chunk) {
        IndexWriter::AddChunk(index, chunk.bytes, file, report);
        return false;
    });
    report.warehouse = read == ReadResult::Read;
    if (read == ReadResult::Failed || read == ReadResult::NotAFile)
        Unreadable(report, warehouse);
    return report;
}

namespace {

std::optional<SerialHit> FindInFile(const fs::path& file, std::string_view serial,
                                    ReadBuffer& buffer) {
    std::optional<SerialHit> hit;
    ReadFileChunks(file, buffer, [&](const FileChunk& chunk) {
        if (auto piece = FindPieceContaining(chunk.bytes, serial))
            hit = SerialHit{Cp1252ToUtf8(*piece), file};
        return hit.has_value();
    });
    return hit;
}

std::optional<SerialHit> FindInTree(const fs::path& workFolder, std::string_view serial,
                                    ReadBuffer& buffer) {
    std::optional<SerialHit> hit;
    WalkShipmentFiles(workFolder, buffer, [&](const ShipmentChunk& c) {
        auto piece = FindPieceContaining(c.chunk.bytes, serial);
        if (piece)
            hit = SerialHit{Cp1252ToUtf8(*piece), fs::path(NativeString(c.folder) += c.name)};
        return piece.has_value();
    });
    return hit;
}

}  // namespace

std::optional<SerialHit> FindSerialInFile(const fs::path& file, std::string_view serial,
                                          std::size_t bufferSize) {
    ReadBuffer buffer(bufferSize);
    return FindInFile(file, serial, buffer);
}

std::optional<SerialHit> FindSerialInTree(const fs::path& workFolder, std::string_view serial,
                                          std::size_t bufferSize) {
    ReadBuffer buffer(bufferSize);
    return FindInTree(workFolder, serial, buffer);
}

std::optional<SerialHit> FindSerialInWarehouse(const fs::path& workFolder,
                                               std::string_view serial) {
    ReadBuffer buffer;
    return FindInFile(WarehouseOf(workFolder), serial, buffer);
}

std::string FoundMessage(const SerialHit& hit) {
    return "Numero di serie " + hit.line + "\ntrovato in\n" + PathToUtf8(hit.file);
}

namespace {

// The file an entry was read from, searched before the whole tree. A shipment
// archived since the build is found under its ".spx" name.
std::optional<SerialHit> FindInRemembered(const fs::path& file, const fs::path& workFolder,
                                          std::string_view serial, ReadBuffer& buffer) {
    if (!IsShipmentPathIn(file, workFolder))
        return std::nullopt;
    if (auto hit = FindInFile(file, serial, buffer))
        return hit;
    if (file.extension() != PathFromUtf8(kOpenExtension))
        return std::nullopt;
    fs::path archived = file;
    archived.replace_extension(PathFromUtf8(kArchivedExtension));
    return FindInFile(archived, serial, buffer);
}

}  // namespace

CheckOutcome CheckSerial(SerialIndex& index, std::string_view serial, const fs::path& workFolder,
                         IndexTable table) {
    CheckOutcome out;
    const std::ptrdiff_t first = index.Find(IndexTable::FirstColumn, serial);
    const std::ptrdiff_t second = index.Find(IndexTable::SecondColumn, serial);
    const bool inWarehouse = index.Find(IndexTable::Warehouse, serial) >= 0;
    if (first < 0 && second < 0 && !inWarehouse) {
        if (!index.Add(serial, table))
            out.result = CheckResult::IndexFull;
        return out;
    }
    auto found = [&out](std::optional<SerialHit>& hit) {
        if (!hit)
            return false;
        out.result = CheckResult::FoundInFile;
        out.hit = std::move(*hit);
        return true;
    };
    ReadBuffer buffer;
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
            auto hit = FindInRemembered(index.FileOf(column, at), workFolder, serial, buffer);
            if (found(hit))
                return out;
        }
    }
    const fs::path warehouse = WarehouseOf(workFolder);
    if (inWarehouse) {
        auto hit = FindInFile(warehouse, serial, buffer);
        if (found(hit))
            return out;
    }
    auto hit = FindInTree(workFolder, serial, buffer);
    if (found(hit))
        return out;
    if (!inWarehouse) {
        hit = FindInFile(warehouse, serial, buffer);
        found(hit);
    }
    return out;
}

}  // namespace torvane
