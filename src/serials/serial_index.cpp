#include "serials/serial_index.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/codepage.h"
#include "common/file_io.h"
#include "serials/shipment_scan.h"
#include "shipment/shipment_files.h"

namespace torvane {
namespace fs = std::filesystem;

struct SerialIndex::Impl {
    // capacity * 10 bytes, allocated once and left untouched until filled, so the
    // pages cost memory only as entries arrive.
    std::unique_ptr<char[]> table;
    // The entries [first, next run's first) came from file (0: no file). The
    // build adds one run per file, so this stays small.
    struct Run {
        std::size_t first;
        std::uint32_t file;
    };
    std::vector<Run> runs;
    // Registered paths, end to end; file id i ends at pathEnds[i - 1].
    NativeString paths;
    std::vector<std::size_t> pathEnds;
};

// The build's and the check's way into the index without the per-entry checks
// of the public interface.
struct IndexWriter {
    static std::uint32_t FileIdOf(const SerialIndex& index, std::size_t entry) {
        const auto& runs = index.impl_->runs;
        auto after = std::upper_bound(
            runs.begin(), runs.end(), entry,
            [](std::size_t e, const SerialIndex::Impl::Run& run) { return e < run.first; });
        return after == runs.begin() ? 0 : std::prev(after)->file;
    }

    static std::uint32_t RegisterPath(SerialIndex& index, NativeView path) {
        auto& impl = *index.impl_;
        impl.paths.append(path.data(), path.size());
        impl.pathEnds.push_back(impl.paths.size());
        return static_cast<std::uint32_t>(impl.pathEnds.size());
    }

    // Adds the entries of one file's bytes as stored (see BuildSerialIndex).
    static void AddFile(SerialIndex& index, std::string_view bytes, std::uint32_t fileId,
                        BuildReport& report) {
        char* const table = index.impl_->table.get();
        const std::size_t capacity = index.capacity_;
        std::size_t count = index.count_;
        bool runStarted = false;
        auto put = [&](const char* ten) {
            if (count >= capacity) {
                ++report.dropped;
                return;
            }
            if (!runStarted) {
                index.impl_->runs.push_back({count, fileId});
                runStarted = true;
            }
            std::memcpy(table + count * kSerialLength, ten, kSerialLength);
            ++count;
            ++report.indexed;
        };

        const char* p = bytes.data();
        const char* const end = p + bytes.size();
        const char* tab = Find(p, end, '\t');
        while (p < end) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
            const char* textEnd = lf ? lf : end;
            if (lf && lf > p && lf[-1] == '\r')
                --textEnd;  // text mode drops it
            const auto text = static_cast<std::size_t>(textEnd - p);
            const std::size_t total = text + (lf ? 1 : 0);  // with the LF
            for (std::size_t at = 0; at < total; at += kPieceLength) {
                ++report.lines;
                const std::size_t pieceEnd = std::min(at + kPieceLength, total);
                if (at + kSerialLength <= text) {
                    put(p + at);
                } else {
                    // Short piece: its bytes, the LF, then zeros; it never matches.
                    char entry[kSerialLength] = {};
                    const std::size_t n = std::min(kSerialLength, pieceEnd - at);
                    for (std::size_t i = 0; i < n; ++i) entry[i] = at + i < text ? p[at + i] : '\n';
                    put(entry);
                }
                const char* pieceText = p + at;
                const char* pieceTextEnd = p + std::min(pieceEnd, text);
                if (tab < pieceText)
                    tab = Find(pieceText, end, '\t');
                if (tab < pieceTextEnd &&
                    pieceTextEnd - (tab + 1) >= std::ptrdiff_t{kSerialLength}) {
                    put(tab + 1);
                }
            }
            p = lf ? lf + 1 : end;
        }
        index.count_ = count;
    }

    static const char* Find(const char* from, const char* end, char c) {
        const void* at = std::memchr(from, c, static_cast<std::size_t>(end - from));
        return at ? static_cast<const char*>(at) : end;
    }
};

SerialIndex::SerialIndex(std::size_t capacity) : impl_(new Impl), capacity_(capacity) {
    // Default-initialised: no byte is written here.
    impl_->table.reset(new char[capacity * kSerialLength]);
}

SerialIndex::~SerialIndex() = default;

void SerialIndex::Clear() {
    count_ = 0;
    impl_->runs.clear();
    impl_->paths.clear();
    impl_->pathEnds.clear();
}

bool SerialIndex::Add(std::string_view line, std::uint32_t fileId) {
    if (Full())
        return false;
    char* entry = impl_->table.get() + count_ * kSerialLength;
    const std::size_t n = std::min(line.size(), kSerialLength);
    std::memcpy(entry, line.data(), n);
    if (n < kSerialLength)
        std::memset(entry + n, 0, kSerialLength - n);
    auto& runs = impl_->runs;
    if (runs.empty() ? fileId != 0 : runs.back().file != fileId)
        runs.push_back({count_, fileId});
    ++count_;
    return true;
}

std::ptrdiff_t SerialIndex::Find(std::string_view serial, std::size_t from) const {
    if (serial.size() != kSerialLength)
        return -1;
    // Eight bytes at a time, four entries per round; the last two bytes are looked
    // at only when the first eight agree. The scan runs at the speed of memory.
    std::uint64_t head;
    std::uint16_t tail;
    std::memcpy(&head, serial.data(), sizeof head);
    std::memcpy(&tail, serial.data() + sizeof head, sizeof tail);
    const char* const table = impl_->table.get();
    auto at = [&](std::size_t i) {
        std::uint64_t v;
        std::memcpy(&v, table + i * kSerialLength, sizeof v);
        return v;
    };
    auto tailMatches = [&](std::size_t i) {
        std::uint16_t v;
        std::memcpy(&v, table + i * kSerialLength + sizeof head, sizeof v);
        return v == tail;
    };
    std::size_t i = from;
    for (; i + 4 <= count_; i += 4) {
        const std::uint64_t a = at(i), b = at(i + 1), c = at(i + 2), d = at(i + 3);
        if (((a == head) | (b == head) | (c == head) | (d == head)) == 0)
            continue;
        for (std::size_t k = i; k < i + 4; ++k) {
            if (at(k) == head && tailMatches(k))
                return static_cast<std::ptrdiff_t>(k);
        }
    }
    for (; i < count_; ++i) {
        if (at(i) == head && tailMatches(i))
            return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

std::string_view SerialIndex::Entry(std::size_t entry) const {
    return {impl_->table.get() + entry * kSerialLength, kSerialLength};
}

fs::path SerialIndex::FileOf(std::size_t entry) const {
    if (entry >= count_)
        return {};
    const std::uint32_t id = IndexWriter::FileIdOf(*this, entry);
    const auto& ends = impl_->pathEnds;
    if (id == 0 || id > ends.size())
        return {};
    const std::size_t begin = id == 1 ? 0 : ends[id - 2];
    return fs::path(impl_->paths.substr(begin, ends[id - 1] - begin));
}

std::uint32_t SerialIndex::RegisterFile(const fs::path& file) {
    return IndexWriter::RegisterPath(*this, file.native());
}

BuildReport BuildSerialIndex(SerialIndex& index, const fs::path& workFolder,
                             const std::function<void(const BuildProgress&)>& progress) {
    BuildReport report;
    ReadBuffer buffer;
    WalkShipmentFiles(workFolder, buffer, [&](NativeView path, std::string_view bytes) {
        const std::uint32_t id = IndexWriter::RegisterPath(index, path);
        ++report.files;
        IndexWriter::AddFile(index, bytes, id, report);
        if (progress)
            progress({report.files, report.lines});
        return false;
    });
    return report;
}

std::optional<SerialHit> FindSerialInFile(const fs::path& file, std::string_view serial) {
    ReadBuffer buffer;
    std::string_view bytes;
    if (!ReadWholeFile(file, buffer, bytes))
        return std::nullopt;
    if (auto piece = FindPieceContaining(bytes, serial))
        return SerialHit{Cp1252ToUtf8(*piece), file};
    return std::nullopt;
}

std::optional<SerialHit> FindSerialInTree(const fs::path& workFolder, std::string_view serial) {
    std::optional<SerialHit> hit;
    ReadBuffer buffer;
    WalkShipmentFiles(workFolder, buffer, [&](NativeView path, std::string_view bytes) {
        auto piece = FindPieceContaining(bytes, serial);
        if (piece)
            hit = SerialHit{Cp1252ToUtf8(*piece), fs::path(NativeString(path))};
        return piece.has_value();
    });
    return hit;
}

std::string FoundMessage(const SerialHit& hit) {
    return "Numero di serie " + hit.line + "\ntrovato in\n" + PathToUtf8(hit.file);
}

namespace {

// The file an entry was read from, searched before the whole tree. A shipment
// archived since the build is found under its ".spx" name.
std::optional<SerialHit> FindInRemembered(const fs::path& file, const fs::path& workFolder,
                                          std::string_view serial) {
    if (!IsShipmentPathIn(file, workFolder))
        return std::nullopt;
    if (auto hit = FindSerialInFile(file, serial))
        return hit;
    if (file.extension() != PathFromUtf8(kOpenExtension))
        return std::nullopt;
    fs::path archived = file;
    archived.replace_extension(PathFromUtf8(kArchivedExtension));
    return FindSerialInFile(archived, serial);
}

}  // namespace

CheckOutcome CheckSerial(SerialIndex& index, std::string_view serial, const fs::path& workFolder) {
    CheckOutcome out;
    std::ptrdiff_t entry = index.Find(serial);
    if (entry < 0) {
        if (!index.Add(serial))
            out.result = CheckResult::IndexFull;
        return out;
    }
    std::vector<std::uint32_t> tried;
    for (; entry >= 0; entry = index.Find(serial, static_cast<std::size_t>(entry) + 1)) {
        const std::uint32_t id = IndexWriter::FileIdOf(index, static_cast<std::size_t>(entry));
        if (id == 0 || std::find(tried.begin(), tried.end(), id) != tried.end())
            continue;
        tried.push_back(id);
        if (auto hit = FindInRemembered(index.FileOf(static_cast<std::size_t>(entry)), workFolder,
                                        serial)) {
            out.result = CheckResult::FoundInFile;
            out.hit = std::move(*hit);
            return out;
        }
    }
    if (auto hit = FindSerialInTree(workFolder, serial)) {
        out.result = CheckResult::FoundInFile;
        out.hit = std::move(*hit);
    }
    return out;
}

}  // namespace torvane
