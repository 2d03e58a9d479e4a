#pragma once
// The registry's inside, shared by its files (serial_index.cpp: the tables and
// the parse of read bytes into them; build_pipeline.cpp and index_build.cpp: the
// build; serial_check.cpp: the check; saved_index.cpp: the save of a build's
// record): the tables' memory and the register of the files their entries came
// from, the build's and the check's way into them (IndexWriter), and what a
// build records for the kept index. Nothing outside src/serials includes it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string_view>
#include <vector>

#include "common/native_path.h"
#include "serials/file_register.h"
#include "serials/reserved_memory.h"
#include "serials/saved_index.h"
#include "serials/serial_index.h"
#include "serials/shipment_walk.h"

namespace torvane {

// The bytes an entry is written with: one 16-byte store, whose last six bytes
// the next entry overwrites (a table keeps room for them past its end).
inline constexpr std::size_t kWideStore = 16;
static_assert(kWideStore <= kReadSlack);

// Whether the text is ten bytes that a serial can be (digits and upper-case
// letters), as the build and the check take them.
bool CanBeSerial(std::string_view text);

// The run list of each table's files (the warehouse table needs none).
inline constexpr std::size_t kNoRuns = FileRegister::kRunLists;
constexpr std::size_t RunListOf(IndexTable table) {
    return table == IndexTable::Warehouse ? kNoRuns : static_cast<std::size_t>(table);
}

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

    // What the search window may answer from without walking the tree (see
    // SearchSerial): the work folder the last build read (empty: none), whether
    // it read every file of it and indexed every entry, the files holding a
    // piece with more than its serials (a piece that is not a serial, or a
    // serial, a TAB and a serial), how many such pieces it read (the
    // warehouse's included), and WrittenFilesMark() at the build's start.
    NativeString builtFor;
    bool builtWhole = false;
    std::vector<std::uint32_t> foreignFiles;
    std::size_t foreignPieces = 0;
    std::size_t warehouseForeign = 0;  // of those, the warehouse's
    std::uint64_t writtenMark = 0;
};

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

// The build's and the check's way into the index without the per-entry checks
// of the public interface.
struct IndexWriter {
    // Where the build puts one table's entries: the next free place and the end of
    // the room.
    struct Cursor {
        char* at;
        char* end;
        std::size_t dropped = 0;
        std::size_t foreign = 0;  // pieces with more than their serials
    };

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

    // The index's inside, read by the search window (serial_search.cpp).
    static const SerialIndex::Impl& Inside(const SerialIndex& index) { return *index.impl_; }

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
        report.foreignPieces += cursor.foreign;
        index.dropped_ = index.dropped_ || cursor.dropped > 0;
        index.count_[t] = count;
    }

    // A build that could not read everything: the index may miss serials that
    // the files hold (see SerialIndex::Unread).
    static void MarkUnread(SerialIndex& index) { index.unread_ = true; }

    // Adds the entries of one chunk of a file as stored (see BuildSerialIndex).
    static void AddChunk(SerialIndex& index, std::string_view bytes, const FileBuild& file,
                         BuildReport& report);

    // Where a chunk's entries go while it is read.
    struct LineState {
        char* firstAt;
        char* firstEnd;
        char* secondAt;  // the same as firstAt's table when both columns share one
        char* secondEnd;
        std::size_t dropped;
        std::size_t lines;
        const char* tab;  // the next TAB, found when first needed
        std::size_t foreign;
    };

    // Puts the first column of each piece into the first table, the ten bytes
    // after its first TAB into the second (the same table when oneTable); returns
    // the number of pieces. The lines this program writes take a short path whose
    // state stays in registers; any other line goes through AddLine.
    template <bool oneTable>
    static std::size_t AddLines(std::string_view bytes, Cursor& firstOut, Cursor& secondOut);

    // Any line, piece by piece; returns where the next line begins. Kept out of
    // AddLines, whose short path then has the registers to itself.
    static const char* AddLine(const char* p, const char* end, LineState& s,
                                                bool oneTable);
};

}  // namespace torvane
