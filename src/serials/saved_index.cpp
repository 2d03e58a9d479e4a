#include "serials/saved_index.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <string_view>
#include <thread>

#include "common/file_io.h"
#include "common/file_sys.h"
#include "common/line_format.h"
#include "serials/index_writer.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace torvane {
namespace fs = std::filesystem;

namespace {

// Bumped whenever the layout, or the way a file's bytes become entries, changes.
constexpr char kMagic[8] = {'T', 'V', 'I', 'D', 'X', '\r', '\n', '\x1a'};
constexpr std::uint32_t kFormat = 3;
constexpr std::size_t kEntry = 10;
// The most a directory may hold (a file and its path take some 60 bytes and
// more): never met by a real work folder, and no file that claims more is loaded.
constexpr std::uint64_t kMaxDirectory = std::uint64_t{1} << 30;

// A 64-bit checksum, eight bytes a step; the bytes left over at the end (fewer
// than eight) make one last step with their count.
constexpr std::uint64_t kChecksumSeed = 0x243F6A8885A308D3ull;

std::uint64_t ChecksumStep(std::uint64_t h, std::uint64_t w) {
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

// The steps of n bytes, n a multiple of eight.
std::uint64_t ChecksumWords(const char* p, std::size_t n, std::uint64_t h) {
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = ChecksumStep(h, w);
    }
    return h;
}

// The last step: n < 8 bytes.
std::uint64_t ChecksumEnd(const char* p, std::size_t n, std::uint64_t h) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    return ChecksumStep(h, w ^ (std::uint64_t{n} << 56));
}

std::uint64_t Checksum(const char* p, std::size_t n, std::uint64_t h = kChecksumSeed) {
    const std::size_t words = n - n % 8;
    return ChecksumEnd(p + words, n % 8, ChecksumWords(p, words, h));
}

struct Header {
    char magic[8];
    std::uint32_t format;
    std::uint32_t charSize;
    std::uint32_t pieceLength;
    std::uint32_t entryLength;
    std::uint64_t folderChars;
    std::uint64_t files;
    std::uint64_t directoryBytes;
    std::uint64_t dataBytes;
    std::uint64_t check;  // of the work folder and the directory
};

// A file's fixed part in the directory, before its path.
struct Record {
    std::uint64_t stamp;
    std::uint64_t lines;
    std::uint64_t hash;  // of its entries
    std::uint32_t firstCount;
    std::uint32_t secondCount;
    std::uint32_t pathChars;
    std::uint32_t foreign;  // pieces with more than their serials
};

template <class T>
void Put(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Stale temporaries of saves cut short (a crash, a power cut) are removed by the
// next save once no save could still be writing them.
constexpr auto kStaleTemporary = std::chrono::minutes(10);

void RemoveStaleTemporaries(const fs::path& file) {
    std::error_code ec;
    const NativeString prefix = file.filename().native() + PathFromUtf8(".").native();
    const NativeString suffix = PathFromUtf8(".tmp").native();
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const NativeString name = it->path().filename().native();
        if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        std::error_code tec;
        const auto written = fs::last_write_time(it->path(), tec);
        if (!tec && now - written > kStaleTemporary)
            fs::remove(it->path(), tec);
    }
}

unsigned long ProcessNumber() {
#ifdef _WIN32
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

// Reads n bytes from offset at, all of them.
bool ReadExactly(int fd, char* to, std::uint64_t n, std::uint64_t at) {
    while (n > 0) {
        const long long got =
            sys::ReadAt(fd, to, static_cast<std::size_t>(n), static_cast<sys::FileSize>(at));
        if (got <= 0)
            return false;
        to += got;
        at += static_cast<std::uint64_t>(got);
        n -= static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace

std::uint64_t StampKey(const FileStamp& stamp) {
    const std::uint64_t fields[4] = {stamp.size, static_cast<std::uint64_t>(stamp.modified),
                                     static_cast<std::uint64_t>(stamp.changed), stamp.number};
    const std::uint64_t key = Checksum(reinterpret_cast<const char*>(fields), sizeof fields);
    return key == 0 ? 1 : key;
}

bool WriteSavedIndex(const fs::path& file, NativeView workFolder,
                     const std::vector<KeptFile>& files,
                     const std::function<NativeString(std::size_t)>& pathOf,
                     const char* firstTable, const char* secondTable) {
    std::string directory;
    std::uint64_t dataBytes = 0;
    std::uint64_t kept = 0;
    std::size_t first = 0;
    std::size_t second = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const KeptFile& f = files[i];
        const char* a = firstTable + first * kEntry;
        const char* b = secondTable + second * kEntry;
        first += f.firstCount;
        second += f.secondCount;
        if (f.stamp == 0)
            continue;
        const NativeString path = pathOf(i);
        Record r{};
        r.stamp = f.stamp;
        r.lines = f.lines;
        r.firstCount = f.firstCount;
        r.secondCount = f.secondCount;
        r.foreign = f.foreign;
        r.pathChars = static_cast<std::uint32_t>(path.size());
        r.hash = Checksum(b, f.secondCount * kEntry, Checksum(a, f.firstCount * kEntry));
        Put(directory, r);
        directory.append(reinterpret_cast<const char*>(path.data()), path.size() * sizeof(NativeChar));
        dataBytes += (std::uint64_t{f.firstCount} + f.secondCount) * kEntry;
        ++kept;
    }
    const std::string_view folder(reinterpret_cast<const char*>(workFolder.data()),
                                  workFolder.size() * sizeof(NativeChar));
    Header h{};
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.format = kFormat;
    h.charSize = sizeof(NativeChar);
    h.pieceLength = static_cast<std::uint32_t>(kPieceLength);
    h.entryLength = static_cast<std::uint32_t>(kEntry);
    h.folderChars = workFolder.size();
    h.files = kept;
    h.directoryBytes = directory.size();
    h.dataBytes = dataBytes;
    h.check = Checksum(directory.data(), directory.size(), Checksum(folder.data(), folder.size()));

    std::error_code ec;
    RemoveStaleTemporaries(file);
    fs::path temporary = file;
    std::string suffix = ".";  // not "." + a temporary: GCC 12 warns wrongly there (-Wrestrict)
    suffix += std::to_string(ProcessNumber());
    suffix += ".tmp";
    temporary += PathFromUtf8(suffix);
    fs::remove(temporary, ec);
    const int fd = sys::Open(temporary, sys::OpenFor::CreateWriting);
    if (fd < 0)
        return false;
    std::string head;
    Put(head, h);
    head.append(folder);
    bool ok = sys::WriteAll(fd, head) && sys::WriteAll(fd, directory);
    directory.clear();
    directory.shrink_to_fit();
    // The entries, a file's first column then its second, through a buffer of a
    // few hundred files at a time.
    std::string data;
    constexpr std::size_t kFlush = std::size_t{4} << 20;
    first = second = 0;
    for (std::size_t i = 0; ok && i < files.size(); ++i) {
        const KeptFile& f = files[i];
        if (f.stamp != 0) {
            data.append(firstTable + first * kEntry, f.firstCount * kEntry);
            data.append(secondTable + second * kEntry, f.secondCount * kEntry);
        }
        first += f.firstCount;
        second += f.secondCount;
        if (data.size() >= kFlush || i + 1 == files.size()) {
            ok = sys::WriteAll(fd, data);
            data.clear();
        }
    }
    ok = ok && sys::Sync(fd);
    ok = sys::Close(fd) && ok;
    if (ok && sys::RenameReplace(temporary, file)) {
        sys::TrySyncFolder(file.parent_path());
        return true;
    }
    fs::remove(temporary, ec);
    return false;
}

SavedIndexReader::~SavedIndexReader() {
    if (fd_ >= 0)
        sys::Close(fd_);
}

namespace {

// The directory of a saved index read a window at a time, its checksum made as
// it comes, so that the whole of it is never in memory at once.
class DirectoryStream {
public:
    DirectoryStream(int fd, std::uint64_t at, std::uint64_t bytes, std::uint64_t seed,
                    std::size_t window)
        : fd_(fd),
          window_(window),
          at_(at),
          left_(bytes),
          sum_(bytes == 0 ? ChecksumEnd("", 0, seed) : seed) {}

    // The next n bytes, side by side; null when the directory has fewer left,
    // or a read failed.
    const char* Take(std::uint64_t n) {
        if (end_ - next_ < n && !Fill(n))
            return nullptr;
        const char* p = buffer_.get() + next_;
        next_ += static_cast<std::size_t>(n);
        return p;
    }

    // Every byte read and taken.
    bool AtEnd() const { return left_ == 0 && next_ == end_; }
    // The checksum of the whole directory, once read to its end.
    std::uint64_t Sum() const { return sum_; }

private:
    // Reads on until n bytes are there. Reads are whole steps of the checksum
    // (eight bytes), but for the directory's last bytes.
    bool Fill(std::uint64_t n) {
        const std::size_t kept = end_ - next_;
        if (n - kept > left_)
            return false;
        // Room for n, and for a step more than a read that stops short of a step.
        const std::size_t room = std::max(static_cast<std::size_t>(n), window_) + 8;
        if (room > capacity_) {
            std::unique_ptr<char[]> larger(new char[room]);
            if (kept > 0)
                std::memcpy(larger.get(), buffer_.get() + next_, kept);
            buffer_ = std::move(larger);
            capacity_ = room;
        } else if (kept > 0) {
            std::memmove(buffer_.get(), buffer_.get() + next_, kept);
        }
        next_ = 0;
        end_ = kept;
        std::uint64_t read = std::min<std::uint64_t>(capacity_ - kept, left_);
        if (read < left_)
            read -= read % 8;
        char* const to = buffer_.get() + kept;
        if (!ReadExactly(fd_, to, read, at_))
            return false;
        at_ += read;
        left_ -= read;
        end_ += static_cast<std::size_t>(read);
        const std::size_t words = static_cast<std::size_t>(read - read % 8);
        sum_ = ChecksumWords(to, words, sum_);
        if (left_ == 0)
            sum_ = ChecksumEnd(to + words, static_cast<std::size_t>(read % 8), sum_);
        return true;
    }

    int fd_;
    std::size_t window_;
    std::uint64_t at_;    // in the file, of the next read
    std::uint64_t left_;  // of the directory, not read yet
    std::uint64_t sum_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t next_ = 0;  // the first byte not taken
    std::size_t end_ = 0;   // the end of what was read
};

}  // namespace

bool SavedIndexReader::Open(const fs::path& file, NativeView workFolder) {
    const int fd = sys::Open(file, sys::OpenFor::Reading);
    if (fd < 0)
        return false;
    auto fail = [&] {
        sys::Close(fd);
        files_.clear();
        slots_.clear();
        paths_.clear();
        sorted_.clear();
        return false;
    };
    sys::FileSize size = 0;
    bool regular = false;
    if (!sys::FileStat(fd, size, regular) || !regular)
        return fail();
    Header h{};
    if (!ReadExactly(fd, reinterpret_cast<char*>(&h), sizeof h, 0))
        return fail();
    if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.format != kFormat ||
        h.charSize != sizeof(NativeChar) || h.pieceLength != kPieceLength ||
        h.entryLength != kEntry || h.folderChars != workFolder.size()) {
        return fail();
    }
    const std::uint64_t folderBytes = h.folderChars * sizeof(NativeChar);
    const auto total = static_cast<std::uint64_t>(size);
    // The sizes must add up to the file's length exactly (a file cut short, or
    // grown, is not used), which also bounds what is read into memory below.
    if (h.directoryBytes > kMaxDirectory || h.directoryBytes > total || h.dataBytes > total ||
        sizeof h + folderBytes + h.directoryBytes + h.dataBytes != total ||
        h.files > h.directoryBytes / sizeof(Record)) {
        return fail();
    }
    std::unique_ptr<char[]> folder(new char[static_cast<std::size_t>(folderBytes) + 1]);
    if (!ReadExactly(fd, folder.get(), folderBytes, sizeof h) ||
        std::memcmp(folder.get(), workFolder.data(), folderBytes) != 0) {
        return fail();
    }
    DirectoryStream directory(fd, sizeof h + folderBytes, h.directoryBytes,
                              Checksum(folder.get(), static_cast<std::size_t>(folderBytes)),
                              windowSize_);
    files_.reserve(static_cast<std::size_t>(h.files));
    slots_.reserve(static_cast<std::size_t>(h.files));
    paths_.reserve(static_cast<std::size_t>((h.directoryBytes - h.files * sizeof(Record)) /
                                            sizeof(NativeChar)));
    std::uint64_t offset = sizeof h + folderBytes + h.directoryBytes;
    const std::uint64_t dataEnd = total;
    for (std::uint64_t i = 0; i < h.files; ++i) {
        Record r;
        const char* at = directory.Take(sizeof r);
        if (!at)
            return fail();
        std::memcpy(&r, at, sizeof r);
        const std::uint64_t pathBytes = std::uint64_t{r.pathChars} * sizeof(NativeChar);
        const char* path = directory.Take(pathBytes);
        if (!path)
            return fail();
        SavedFile f;
        f.pathAt = static_cast<std::uint32_t>(paths_.size());
        f.pathLength = r.pathChars;
        paths_.append(reinterpret_cast<const NativeChar*>(path), r.pathChars);
        f.stamp = r.stamp;
        f.lines = r.lines;
        f.firstCount = r.firstCount;
        f.secondCount = r.secondCount;
        f.foreign = r.foreign;
        const std::uint64_t bytes = (std::uint64_t{r.firstCount} + r.secondCount) * kEntry;
        if (bytes > dataEnd - offset)
            return fail();
        slots_.push_back({offset, r.hash});
        offset += bytes;
        files_.push_back(std::move(f));
    }
    if (!directory.AtEnd() || directory.Sum() != h.check || offset != dataEnd)
        return fail();
    length_ = total;
    sorted_.resize(files_.size());
    for (std::size_t i = 0; i < sorted_.size(); ++i) sorted_[i] = static_cast<std::uint32_t>(i);
    std::sort(sorted_.begin(), sorted_.end(),
              [this](std::uint32_t a, std::uint32_t b) { return PathOf(a) < PathOf(b); });
    for (std::size_t i = 1; i < sorted_.size(); ++i) {
        if (PathOf(sorted_[i - 1]) == PathOf(sorted_[i]))
            return fail();  // two files under one path: not written by this program
    }
    fd_ = fd;
    return true;
}

const SavedFile* SavedIndexReader::Find(NativeView path, std::size_t* hint) const {
    if (pathsForgotten_)
        return nullptr;
    std::size_t found = files_.size();
    if (hint && *hint < files_.size() && PathOf(*hint) == path) {
        found = *hint;
    } else {
        const auto at = std::lower_bound(
            sorted_.begin(), sorted_.end(), path,
            [this](std::uint32_t i, NativeView p) { return PathOf(i) < p; });
        if (at == sorted_.end() || PathOf(*at) != path)
            return nullptr;
        found = *at;
    }
    if (hint)
        *hint = found + 1;
    return &files_[found];
}

void SavedIndexReader::ForgetPaths() {
    pathsForgotten_ = true;
    NativeString().swap(paths_);
    std::vector<std::uint32_t>().swap(sorted_);
}

bool SavedIndexReader::ReadEntries(const SavedFile& file, char* first, char* second) {
    const auto i = static_cast<std::size_t>(&file - files_.data());
    if (fd_ < 0 || i >= files_.size())
        return false;
    const Slot& slot = slots_[i];
    const std::uint64_t a = std::uint64_t{file.firstCount} * kEntry;
    const std::uint64_t b = std::uint64_t{file.secondCount} * kEntry;
    if (a + b > windowSize_) {
        if (!ReadExactly(fd_, first, a, slot.offset) ||
            !ReadExactly(fd_, second, b, slot.offset + a)) {
            return false;
        }
    } else {
        // Files come in about the order they were saved, so their entries
        // follow each other: read a window's worth at a time.
        if (slot.offset < windowAt_ || slot.offset + a + b > windowAt_ + windowBytes_) {
            if (!window_)
                window_.reset(new char[windowSize_]);
            const auto bytes = static_cast<std::size_t>(std::min<std::uint64_t>(
                windowSize_, std::max<std::uint64_t>(length_, slot.offset) - slot.offset));
            windowBytes_ = 0;
            if (!ReadExactly(fd_, window_.get(), bytes, slot.offset))
                return false;
            windowAt_ = slot.offset;
            windowBytes_ = bytes;
        }
        const char* at = window_.get() + (slot.offset - windowAt_);
        std::memcpy(first, at, static_cast<std::size_t>(a));
        std::memcpy(second, at + a, static_cast<std::size_t>(b));
    }
    return Checksum(second, b, Checksum(first, a)) == slot.hash;
}

// A build's record written out (declared in serial_index.h).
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
