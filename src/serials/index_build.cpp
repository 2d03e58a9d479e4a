// The build of the index (BuildSerialIndex): the indexing of every file in the
// walk's order on the calling thread, with the pipeline's threads or inline,
// and the warehouse read last.
#include "serials/build_pipeline.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <new>
#include <thread>

#include "serials/serial_index.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace torvane {
namespace fs = std::filesystem;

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
        CountUnreadable(report, warehouse);
}

std::optional<BuildReport> IndexWriter::Pipeline::Run(const WorkFolder& workFolder) {
    auto record = std::make_shared<BuildRecord>();
    record->workFolder = root_;
    record->prefix = prefix_;
    for (std::size_t t = 0; t < 2; ++t)
        record->tables[t] = index_.table_[t] + index_.count_[t] * kSerialLength;
    record_ = record.get();
    index_.impl_->writtenMark = WrittenFilesMark();
    ReadBuffer buffer(options_.bufferSize);
    if (!(inline_ ? IndexInline(buffer) : IndexFromThreads(buffer)))
        return std::nullopt;
    Stop();
    bothNames_.RemoveOpenNames();
    report_.workFolderMissing = listed_.workFolderMissing;
    if (!report_.workFolderMissing) {
        const std::size_t foreign = report_.foreignPieces;
        ReadWarehouse(index_, workFolder, buffer, report_);
        index_.impl_->warehouseForeign = report_.foreignPieces - foreign;
    }
    report_.savedIndexUsed = Saved() != nullptr;
    index_.impl_->builtFor = root_;
    index_.impl_->builtWhole =
        !report_.workFolderMissing && report_.unreadable == 0 && report_.dropped == 0;
    index_.impl_->foreignPieces = report_.foreignPieces;
    record->index = &index_;
    report_.record = std::move(record);
    return std::move(report_);
}

bool IndexWriter::Pipeline::IndexInline(ReadBuffer& buffer) {
    bool damaged = false;
    WholeFile spare;  // the memory files are read into, from one to the next
    listed_ = ListShipmentFolders(root_, [&](const ListedFolder& f) {
        Slot slot(NativeString(f.path), f.unreadable, f.fd);
        if (damaged)
            return;
        if (slot.unreadable) {
            CountUnreadable(report_, fs::path(slot.path));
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

bool IndexWriter::Pipeline::Index(const Slot& slot, Item& item, ReadBuffer& buffer) {
    if (item.unreadable) {
        CountUnreadable(report_, fs::path(item.name));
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
    const std::size_t foreign = report_.foreignPieces;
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
        CountUnreadable(report_, fs::path(path));
    }
    if (!started)
        return true;
    // Kept for the next start when it may be trusted then: read to its end,
    // every entry had room, and its times already far enough behind.
    const bool trusted = result == ReadResult::Read && item.stamped &&
                         report_.dropped == dropped && item.stamp.modified < settled_ &&
                         item.stamp.changed < settled_;
    Keep(id, trusted ? StampKey(item.stamp) : 0, report_.lines - lines, first, second,
         static_cast<std::uint32_t>(report_.foreignPieces - foreign));
    if (result == ReadResult::Read && options_.progress)
        options_.progress({report_.files, report_.lines});
    return true;
}

void IndexWriter::Pipeline::Keep(std::uint32_t id, std::uint64_t stamp, std::uint64_t lines,
                                 std::size_t first, std::size_t second, std::uint32_t foreign) {
    if (record_->files.empty())
        record_->firstId = id;
    if (foreign > 0)
        index_.impl_->foreignFiles.push_back(id);
    KeptFile kept;
    kept.foreign = foreign;
    kept.stamp = stamp;
    kept.lines = lines;
    kept.firstCount = static_cast<std::uint32_t>(index_.count_[0] - first);
    kept.secondCount = static_cast<std::uint32_t>(index_.count_[1] - second);
    record_->files.push_back(kept);
}

bool IndexWriter::Pipeline::FromSaved(Item& item, NativeView folder, NativeView name) {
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
    report_.foreignPieces += saved.foreign;
    report_.indexed += counts[0] + counts[1];
    if (options_.progress)
        options_.progress({report_.files, report_.lines});
    Keep(id, saved.stamp, saved.lines, at[0], at[1], saved.foreign);
    return true;
}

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

namespace {

// A file or folder the build could not read may hold any serial: until the
// next build, a serial in no table is searched for in the files before it is
// taken for new (CheckSerial), rather than accepted on the index's word.
BuildReport Finished(SerialIndex& index, BuildReport report) {
    if (report.unreadable > 0 || report.workFolderMissing)
        IndexWriter::MarkUnread(index);
    return report;
}

}  // namespace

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
            return Finished(index, std::move(*report));
        }
        // The saved entries of a file were not what was saved: all is read again.
        index.Clear();
    }
    auto report = IndexWriter::Build(index, workFolder, options, {}, inlineBuild);
    GiveBackReadMemory();
    return Finished(index, std::move(*report));
}

}  // namespace torvane
