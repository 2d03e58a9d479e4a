#include "serials/serial_index.h"

#include <cstring>
#include <vector>

#include "common/codepage.h"
#include "common/file_io.h"

namespace torvane {
namespace fs = std::filesystem;

namespace {
constexpr std::size_t kPiece = 99;
constexpr int kShipmentDepth = 3;

bool IsShipmentFileName(const fs::path& name) {
    const std::string ext = name.extension().string();
    return ext.size() == 4 && ext[0] == '.' && ext[1] == 's' && ext[2] == 'p';
}

bool IsDotName(const fs::path& name) {
    const auto s = name.native();
    return !s.empty() && s[0] == '.';
}

// Calls visit(file) for every shipment file under folder, which lies depth levels
// below the work folder; stops when visit returns true.
bool WalkShipmentFiles(const fs::path& folder, int depth,
                       const std::function<bool(const fs::path&)>& visit) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    for (const fs::directory_entry& item : it) {
        std::error_code tec;
        const bool isFolder = item.is_directory(tec);
        const fs::path name = item.path().filename();
        if (depth == kShipmentDepth) {
            if (!isFolder && IsShipmentFileName(name) && visit(item.path())) return true;
        } else if (isFolder && !IsDotName(name)) {
            if (WalkShipmentFiles(item.path(), depth + 1, visit)) return true;
        }
    }
    return false;
}
}  // namespace

struct SerialIndex::Impl {
    std::unique_ptr<char[]> table;  // capacity * 10 bytes, touched only as filled
    std::vector<std::uint32_t> fileOf;
    std::vector<fs::path> files;
};

SerialIndex::SerialIndex(std::size_t capacity) : impl_(new Impl), capacity_(capacity) {
    impl_->table.reset(new char[capacity * kSerialLength]);
}

SerialIndex::~SerialIndex() = default;

void SerialIndex::Clear() {
    count_ = 0;
    impl_->fileOf.clear();
    impl_->files.clear();
}

bool SerialIndex::Add(std::string_view line, std::uint32_t fileId) {
    if (Full()) return false;
    char* entry = impl_->table.get() + count_ * kSerialLength;
    const std::size_t n = std::min(line.size(), kSerialLength);
    std::memcpy(entry, line.data(), n);
    if (n < kSerialLength) std::memset(entry + n, 0, kSerialLength - n);
    impl_->fileOf.push_back(fileId);
    ++count_;
    return true;
}

std::ptrdiff_t SerialIndex::Find(std::string_view serial) const {
    if (serial.size() != kSerialLength) return -1;
    const char* table = impl_->table.get();
    for (std::size_t i = 0; i < count_; ++i) {
        if (std::memcmp(table + i * kSerialLength, serial.data(), kSerialLength) == 0) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

fs::path SerialIndex::FileOf(std::size_t entry) const {
    if (entry >= count_) return {};
    const std::uint32_t id = impl_->fileOf[entry];
    return id == 0 || id > impl_->files.size() ? fs::path() : impl_->files[id - 1];
}

std::uint32_t SerialIndex::RegisterFile(const fs::path& file) {
    impl_->files.push_back(file);
    return static_cast<std::uint32_t>(impl_->files.size());
}

BuildReport BuildSerialIndex(SerialIndex& index, const fs::path& workFolder,
                             const std::function<void(const BuildProgress&)>& progress) {
    BuildReport report;
    std::string bytes;
    WalkShipmentFiles(workFolder, 0, [&](const fs::path& file) {
        if (!ReadFileBytes(file, bytes)) return false;
        DropCrBeforeLf(bytes);
        const std::uint32_t id = index.RegisterFile(file);
        ++report.files;
        ForEachPiece(bytes, kPiece, [&](std::string_view piece) {
            ++report.lines;
            auto add = [&](std::string_view text) {
                if (index.Add(text, id)) {
                    ++report.indexed;
                } else {
                    ++report.dropped;
                }
            };
            add(piece);
            const auto tab = piece.find('\t');
            if (tab != piece.npos) add(piece.substr(tab + 1));
        });
        if (progress) progress({report.files, report.lines});
        return false;
    });
    return report;
}

std::optional<SerialHit> FindSerialInFile(const fs::path& file, std::string_view serial) {
    std::string bytes;
    if (!ReadFileBytes(file, bytes)) return std::nullopt;
    DropCrBeforeLf(bytes);
    std::optional<SerialHit> hit;
    ForEachPiece(bytes, kPiece, [&](std::string_view piece) {
        if (!hit && piece.find(serial) != piece.npos) {
            hit = SerialHit{Cp1252ToUtf8(piece), file};
        }
    });
    return hit;
}

std::optional<SerialHit> FindSerialInTree(const fs::path& workFolder, std::string_view serial) {
    std::optional<SerialHit> hit;
    WalkShipmentFiles(workFolder, 0, [&](const fs::path& file) {
        hit = FindSerialInFile(file, serial);
        return hit.has_value();
    });
    return hit;
}

std::string FoundMessage(const SerialHit& hit) {
    return "Numero di serie " + hit.line + "\ntrovato in\n" + PathToUtf8(hit.file);
}

CheckOutcome CheckSerial(SerialIndex& index, std::string_view serial, const fs::path& workFolder) {
    CheckOutcome out;
    if (index.Find(serial) >= 0) {
        if (auto hit = FindSerialInTree(workFolder, serial)) {
            out.result = CheckResult::FoundInFile;
            out.hit = std::move(*hit);
        }
        return out;
    }
    if (!index.Add(serial)) out.result = CheckResult::IndexFull;
    return out;
}

}  // namespace torvane
