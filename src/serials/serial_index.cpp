#include "serials/serial_index.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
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
}  // namespace

struct SerialIndex::Impl {
    // Room for one wide store past the last entry (see EntrySink::PutWide).
    explicit Impl(std::size_t bytes) : memory(bytes + kWideStore), table(memory.Data()) {}
    // capacity * 10 bytes, reserved once and left untouched until filled, so the
    // pages cost memory only as entries arrive.
    ReservedMemory memory;
    char* const table;
    FileRegister files;
};

namespace {

// Where the build puts entries: straight into the table while there is room.
struct EntrySink {
    char* table;
    std::size_t capacity;
    std::size_t count;
    std::size_t indexed = 0;
    std::size_t dropped = 0;

    void Put(const char* ten) {
        if (count < capacity) {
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
            std::memcpy(table + count * kSerialLength, ten, kWideStore);
            ++count;
            ++indexed;
        } else {
            ++dropped;
        }
    }
};

constexpr std::uint64_t kOnes = 0x0101010101010101ull;

bool HasByte(std::uint64_t word, unsigned char byte) {
    const std::uint64_t x = word ^ (kOnes * byte);
    return ((x - kOnes) & ~x & (kOnes << 7)) != 0;
}

// Whether ten bytes hold no LF (and, when noTab, no TAB either).
bool IsPlainTen(const char* p, bool noTab) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (HasByte(word, '\n') || p[8] == '\n' || p[9] == '\n')
        return false;
    return !noTab || !(HasByte(word, '\t') || p[8] == '\t' || p[9] == '\t');
}

const char* FindByte(const char* from, const char* end, char c) {
    const void* at = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return at ? static_cast<const char*>(at) : end;
}

}  // namespace

// The build's and the check's way into the index without the per-entry checks
// of the public interface.
struct IndexWriter {
    static std::uint32_t FileIdOf(const SerialIndex& index, std::size_t entry) {
        return index.impl_->files.FileOf(entry);
    }

    static std::uint32_t RegisterPath(SerialIndex& index, NativeView folder, NativeView name) {
        return index.impl_->files.Register(folder, name);
    }

    // Adds the entries of one file's bytes as stored (see BuildSerialIndex).
    static void AddFile(SerialIndex& index, std::string_view bytes, std::uint32_t fileId,
                        BuildReport& report) {
        if (bytes.empty())
            return;
        EntrySink sink{index.impl_->table, index.capacity_, index.count_};
        if (sink.count < sink.capacity) {
            index.impl_->files.StartRun(static_cast<std::uint32_t>(sink.count), fileId);
        }
        std::size_t lines = 0;
        const char* p = bytes.data();
        const char* const end = p + bytes.size();
        const char* tab = nullptr;  // the next TAB, found when first needed
        while (p < end) {
            // The lines this program writes: one serial, or two and a TAB, then
            // CR LF. Each is one piece.
            const auto left = static_cast<std::size_t>(end - p);
            if (left >= 12 && p[10] == '\r' && p[11] == '\n' && IsPlainTen(p, false)) {
                ++lines;
                sink.PutWide(p);
                p += 12;
                continue;
            }
            if (left >= 23 && p[10] == '\t' && p[21] == '\r' && p[22] == '\n' &&
                IsPlainTen(p, true) && IsPlainTen(p + 11, false)) {
                ++lines;
                sink.PutWide(p);
                sink.PutWide(p + 11);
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
                if (at + kSerialLength <= text) {
                    sink.Put(p + at);
                } else {
                    // Short piece: its bytes, the LF, then zeros; it never matches.
                    char entry[kSerialLength] = {};
                    const std::size_t n = std::min(kSerialLength, pieceEnd - at);
                    for (std::size_t i = 0; i < n; ++i) entry[i] = at + i < text ? p[at + i] : '\n';
                    sink.Put(entry);
                }
                const char* pieceText = p + at;
                const char* pieceTextEnd = p + std::min(pieceEnd, text);
                if (!tab || tab < pieceText)
                    tab = FindByte(pieceText, end, '\t');
                if (tab < pieceTextEnd &&
                    pieceTextEnd - (tab + 1) >= std::ptrdiff_t{kSerialLength}) {
                    sink.Put(tab + 1);
                }
            }
            p = lf ? lf + 1 : end;
        }
        index.count_ = sink.count;
        report.lines += lines;
        report.indexed += sink.indexed;
        report.dropped += sink.dropped;
    }
};

SerialIndex::SerialIndex(std::size_t capacity) : capacity_(capacity) {
    // Entry numbers are kept in 32 bits beside the table.
    if (capacity > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("SerialIndex");
    impl_.reset(new Impl(capacity * kSerialLength));
}

SerialIndex::~SerialIndex() = default;

void SerialIndex::Clear() {
    count_ = 0;
    impl_->files.Clear();
}

bool SerialIndex::Add(std::string_view line, std::uint32_t fileId) {
    if (Full())
        return false;
    char* entry = impl_->table + count_ * kSerialLength;
    const std::size_t n = std::min(line.size(), kSerialLength);
    std::memcpy(entry, line.data(), n);
    if (n < kSerialLength)
        std::memset(entry + n, 0, kSerialLength - n);
    if (impl_->files.LastRunFile() != fileId) {
        impl_->files.StartRun(static_cast<std::uint32_t>(count_), fileId);
    }
    ++count_;
    return true;
}

std::ptrdiff_t SerialIndex::Find(std::string_view serial, std::size_t from) const {
    if (serial.size() != kSerialLength)
        return -1;
    // The first eight bytes of eight entries per round, each compared and branched
    // on by itself (a compare fused with a branch that is almost never taken);
    // the last two bytes are looked at only when the first eight agree. The scan
    // runs at the speed of memory.
    std::uint64_t head;
    std::uint16_t tail;
    std::memcpy(&head, serial.data(), sizeof head);
    std::memcpy(&tail, serial.data() + sizeof head, sizeof tail);
    const char* const table = impl_->table;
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
    for (; i + 8 <= count_; i += 8) {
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
    for (; i < count_; ++i) {
        if (matches(i))
            return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

std::string_view SerialIndex::Entry(std::size_t entry) const {
    return {impl_->table + entry * kSerialLength, kSerialLength};
}

fs::path SerialIndex::FileOf(std::size_t entry) const {
    if (entry >= count_)
        return {};
    return fs::path(impl_->files.PathOf(impl_->files.FileOf(entry)));
}

std::uint32_t SerialIndex::RegisterFile(const fs::path& file) {
    return impl_->files.Register(file.native());
}

BuildReport BuildSerialIndex(SerialIndex& index, const fs::path& workFolder,
                             const std::function<void(const BuildProgress&)>& progress) {
    BuildReport report;
    ReadBuffer buffer;
    WalkShipmentFiles(workFolder, buffer,
                      [&](NativeView folder, NativeView name, std::string_view bytes) {
                          const std::uint32_t id = IndexWriter::RegisterPath(index, folder, name);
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
    WalkShipmentFiles(
        workFolder, buffer, [&](NativeView folder, NativeView name, std::string_view bytes) {
            auto piece = FindPieceContaining(bytes, serial);
            if (piece)
                hit = SerialHit{Cp1252ToUtf8(*piece), fs::path(NativeString(folder) += name)};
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
