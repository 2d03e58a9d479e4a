#include "serials/shipment_scan.h"

#include <algorithm>
#include <cstring>

#include "common/file_io.h"

// The portable walk (std::filesystem and stdio) serves Windows; POSIX systems use
// openat/readdir/read, which spare a path lookup and a stat per file. Defining
// TORVANE_PORTABLE_SCAN builds the portable one anywhere, to test it.
#if defined(_WIN32) || defined(TORVANE_PORTABLE_SCAN)
#define TORVANE_SCAN_PORTABLE 1
#include <cstdio>
#include <vector>
#else
#define TORVANE_SCAN_PORTABLE 0
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace torvane {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFirstBufferSize = std::size_t{1} << 18;
constexpr auto kSeparator = fs::path::preferred_separator;

// folder + separator + name, as the walk forms paths (no second separator when the
// folder already ends with one).
void AppendComponent(NativeString& path, NativeView name) {
    if (!path.empty() && !IsPathSeparator(path.back()))
        path += kSeparator;
    path.append(name.data(), name.size());
}

// Number of bytes of the UTF-8 character that starts with lead (0: not a lead).
std::size_t Utf8Length(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 0;
}

const char* Search(const char* from, const char* end, std::string_view needle) {
#if defined(__GLIBC__) || defined(__APPLE__) || defined(__FreeBSD__)
    return static_cast<const char*>(
        ::memmem(from, static_cast<std::size_t>(end - from), needle.data(), needle.size()));
#else
    const std::string_view hay(from, static_cast<std::size_t>(end - from));
    const auto at = hay.find(needle);
    return at == hay.npos ? nullptr : from + at;
#endif
}

// The general form, for needles the fast path cannot take (empty, longer than a
// piece, holding CR or LF).
std::optional<std::string> FindPieceSlow(std::string_view bytes, std::string_view needle) {
    std::string text(bytes);
    DropCrBeforeLf(text);
    std::optional<std::string> found;
    ForEachPiece(text, kPieceLength, [&](std::string_view piece) {
        if (!found && piece.find(needle) != piece.npos)
            found = std::string(piece);
    });
    return found;
}

#if !TORVANE_SCAN_PORTABLE

// Reads the regular file to its end into the buffer; size is the number of bytes.
// A regular file returns fewer bytes than asked only at its end (only a fatal
// signal cuts such a read short), so a read that leaves room in the buffer ends
// it: one read per file, not two.
bool ReadDescriptor(int fd, ReadBuffer& buffer, std::size_t& size) {
    size = 0;
    for (;;) {
        if (buffer.Capacity() - size <= kReadSlack)
            buffer.Reserve((size + kReadSlack) * 2, size);
        const std::size_t room = buffer.Capacity() - size - kReadSlack;
        const ssize_t n = ::read(fd, buffer.Data() + size, room);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        size += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < room)
            return true;
    }
}

// Whether the named item of the folder is a folder (links followed).
bool IsFolderAt(int folder, const dirent& item) {
    if (item.d_type == DT_DIR)
        return true;
    if (item.d_type != DT_UNKNOWN && item.d_type != DT_LNK)
        return false;
    struct stat st;
    return ::fstatat(folder, item.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFileAt(int folder, const dirent& item) {
    if (item.d_type == DT_REG)
        return true;
    if (item.d_type != DT_UNKNOWN && item.d_type != DT_LNK)
        return false;
    struct stat st;
    return ::fstatat(folder, item.d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

// The folders from the work folder down to the one being walked. A link back to
// one of them is not followed: it would show the files of a higher level (the
// warehouse among them) as shipment files, and the same ones again and again.
struct FolderId {
    dev_t dev;
    ino_t ino;
};
using FolderChain = FolderId[kShipmentDepth];

bool IsOnChain(const FolderChain& chain, int depth, const struct stat& st) {
    for (int i = 0; i <= depth; ++i) {
        if (chain[i].dev == st.st_dev && chain[i].ino == st.st_ino)
            return true;
    }
    return false;
}

// Walks the folder open as fd (which this call closes); path is its path and
// chain[depth] its identity.
bool WalkFolder(int fd, NativeString& path, int depth, ReadBuffer& buffer,
                const ShipmentVisitor& visit, FolderChain& chain) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    const int dfd = ::dirfd(dir);
    const std::size_t base = path.size();
    if (depth == kShipmentDepth)
        AppendComponent(path, {});  // the files' folder, with its separator
    bool stop = false;
    while (!stop) {
        const dirent* item = ::readdir(dir);
        if (!item)
            break;
        const char* name = item->d_name;
        if (depth < kShipmentDepth) {
            if (name[0] == '.' || !IsFolderAt(dfd, *item))
                continue;
            const int sub = ::openat(dfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub < 0)
                continue;
            struct stat st;
            if (::fstat(sub, &st) != 0 || IsOnChain(chain, depth, st)) {
                ::close(sub);
                continue;
            }
            if (depth + 1 < kShipmentDepth)
                chain[depth + 1] = {st.st_dev, st.st_ino};
            AppendComponent(path, name);
            stop = WalkFolder(sub, path, depth + 1, buffer, visit, chain);
            path.resize(base);
        } else {
            const NativeView fileName(name);
            if (!IsShipmentFileName(fileName) || !IsRegularFileAt(dfd, *item))
                continue;
            const int file = ::openat(dfd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (file < 0)
                continue;
            std::size_t size = 0;
            const bool read = ReadDescriptor(file, buffer, size);
            ::close(file);
            if (read)
                stop = visit(path, fileName, std::string_view(buffer.Data(), size));
        }
    }
    path.resize(base);
    ::closedir(dir);
    return stop;
}

#else

// chain: the folders from the work folder down to this one; a link back to one of
// them is not followed (see the other walk).
bool WalkFolder(const fs::path& folder, NativeString& path, int depth, ReadBuffer& buffer,
                const ShipmentVisitor& visit, std::vector<fs::path>& chain) {
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return false;
    const std::size_t base = path.size();
    if (depth == kShipmentDepth)
        AppendComponent(path, {});
    bool stop = false;
    for (; !stop && it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const NativeString name = it->path().filename().native();
        std::error_code tec;
        if (depth < kShipmentDepth) {
            if (name.empty() || name[0] == '.' || !it->is_directory(tec))
                continue;
            AppendComponent(path, name);
            const fs::path sub(path);
            const bool loops = std::any_of(chain.begin(), chain.end(), [&](const fs::path& up) {
                std::error_code eec;
                return fs::equivalent(sub, up, eec);
            });
            if (!loops) {
                chain.push_back(sub);
                stop = WalkFolder(sub, path, depth + 1, buffer, visit, chain);
                chain.pop_back();
            }
            path.resize(base);
        } else {
            if (!IsShipmentFileName(NativeView(name)) || !it->is_regular_file(tec))
                continue;
            std::string_view bytes;
            stop = ReadWholeFile(fs::path(path + name), buffer, bytes) && visit(path, name, bytes);
        }
    }
    path.resize(base);
    return stop;
}

#endif

}  // namespace

bool IsShipmentFileName(std::string_view name) {
    for (std::size_t last = 1; last <= 4; ++last) {
        if (name.size() < last + 3)
            return false;
        const std::size_t at = name.size() - last;
        if (name.compare(at - 3, 3, ".sp") != 0)
            continue;
        // One character after ".sp": a single byte, or one whole UTF-8 sequence.
        if (last == 1)
            return true;
        if (Utf8Length(static_cast<unsigned char>(name[at])) != last)
            continue;
        bool whole = true;
        for (std::size_t i = at + 1; i < name.size(); ++i) {
            whole = whole && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80;
        }
        if (whole)
            return true;
    }
    return false;
}

#ifdef _WIN32
bool IsShipmentFileName(std::wstring_view name) {
    for (std::size_t last = 1; last <= 2; ++last) {
        if (name.size() < last + 3)
            return false;
        const std::size_t at = name.size() - last;
        if (name.compare(at - 3, 3, L".sp") != 0)
            continue;
        const auto high = [](wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; };
        const auto low = [](wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
        if (last == 1 && !high(name[at]) && !low(name[at]))
            return true;
        if (last == 2 && high(name[at]) && low(name[at + 1]))
            return true;
    }
    return false;
}
#endif

void ReadBuffer::Reserve(std::size_t min, std::size_t keep) {
    if (min <= capacity_)
        return;
    const std::size_t size = std::max(min, kFirstBufferSize);
    std::unique_ptr<char[]> bigger(new char[size]);
    if (keep > 0)
        std::memcpy(bigger.get(), data_.get(), keep);
    data_ = std::move(bigger);
    capacity_ = size;
}

bool ReadWholeFile(const fs::path& file, ReadBuffer& buffer, std::string_view& bytes) {
    bytes = {};
#if !TORVANE_SCAN_PORTABLE
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    std::size_t size = 0;
    const bool read =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadDescriptor(fd, buffer, size);
    ::close(fd);
    if (!read)
        return false;
    bytes = std::string_view(buffer.Data(), size);
    return true;
#else
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return false;
#ifdef _WIN32
    std::FILE* f = ::_wfopen(file.c_str(), L"rb");
#else
    std::FILE* f = std::fopen(file.c_str(), "rb");
#endif
    if (!f)
        return false;
    std::size_t size = 0;
    for (;;) {
        if (buffer.Capacity() - size <= kReadSlack)
            buffer.Reserve((size + kReadSlack) * 2, size);
        const std::size_t room = buffer.Capacity() - size - kReadSlack;
        const std::size_t n = std::fread(buffer.Data() + size, 1, room, f);
        size += n;
        if (n < room)
            break;
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return false;
    bytes = std::string_view(buffer.Data(), size);
    return true;
#endif
}

bool WalkShipmentFiles(const fs::path& workFolder, ReadBuffer& buffer,
                       const ShipmentVisitor& visit) {
    NativeString path = workFolder.native();
    if (path.empty())
        return false;
#if !TORVANE_SCAN_PORTABLE
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    FolderChain chain{};
    chain[0] = {st.st_dev, st.st_ino};
    return WalkFolder(fd, path, 0, buffer, visit, chain);
#else
    std::vector<fs::path> chain{workFolder};
    return WalkFolder(workFolder, path, 0, buffer, visit, chain);
#endif
}

bool IsShipmentPathIn(const fs::path& file, const fs::path& workFolder) {
    NativeString prefix = workFolder.native();
    if (prefix.empty())
        return false;
    AppendComponent(prefix, {});
    const NativeString& full = file.native();
    if (full.size() <= prefix.size() || full.compare(0, prefix.size(), prefix) != 0)
        return false;
    NativeView rest = NativeView(full).substr(prefix.size());
    for (int level = 0; level < kShipmentDepth; ++level) {
        std::size_t cut = 0;
        while (cut < rest.size() && !IsPathSeparator(rest[cut])) ++cut;
        if (cut == 0 || cut == rest.size() || rest[0] == '.')
            return false;
        rest.remove_prefix(cut + 1);
    }
    for (const auto c : rest) {
        if (IsPathSeparator(c))
            return false;
    }
    return IsShipmentFileName(rest);
}

std::optional<std::string> FindPieceContaining(std::string_view bytes, std::string_view needle) {
    if (needle.empty() || needle.size() > kPieceLength ||
        needle.find_first_of("\r\n") != needle.npos) {
        return FindPieceSlow(bytes, needle);
    }
    // The needle holds no CR or LF, so a match lies inside one line's text, where
    // the dropped CR cannot be: offsets within the line are the same before and
    // after dropping it. A match that straddles two pieces does not count.
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    const char* lineStart = begin;
    const char* scanned = begin;
    for (const char* from = begin; from < end;) {
        const char* hit = Search(from, end, needle);
        if (!hit)
            return std::nullopt;
        for (const char* q = hit; q > scanned;) {
            if (*--q == '\n') {
                lineStart = q + 1;
                break;
            }
        }
        scanned = hit;
        const auto offset = static_cast<std::size_t>(hit - lineStart);
        const std::size_t piece = offset / kPieceLength;
        if (piece == (offset + needle.size() - 1) / kPieceLength) {
            const auto* lf = static_cast<const char*>(
                std::memchr(hit, '\n', static_cast<std::size_t>(end - hit)));
            const char* textEnd = lf ? lf : end;
            if (lf && lf > lineStart && lf[-1] == '\r')
                --textEnd;
            const auto textLength = static_cast<std::size_t>(textEnd - lineStart);
            const std::size_t first = piece * kPieceLength;
            const std::size_t last = std::min(first + kPieceLength, textLength + (lf ? 1 : 0));
            std::string text(lineStart + first, std::min(last, textLength) - first);
            if (last > textLength)
                text += '\n';
            return text;
        }
        from = hit + 1;
    }
    return std::nullopt;
}

}  // namespace torvane
