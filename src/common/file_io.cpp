#include "common/file_io.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#ifndef NOMINMAX
#define NOMINMAX  // else windows.h makes min and max macros, breaking std::min
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace torvane {
namespace fs = std::filesystem;

fs::path PathFromUtf8(std::string_view utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathToUtf8(const fs::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

namespace {

FileCallHook& Hook() {
    static FileCallHook hook;
    return hook;
}

thread_local int undoDepth = 0;
thread_local std::uint64_t unconfirmedSyncs = 0;

// The errno a test wants this call to fail with, or 0.
int Injected(FileCall call, bool undo) {
    const FileCallHook& hook = Hook();
    return hook ? hook(call, undo || undoDepth > 0) : 0;
}

bool Fail(int error) {
    errno = error;
    return false;
}

#ifdef _WIN32
using FileSize = long long;
constexpr int kBinary = _O_BINARY;
#else
using FileSize = off_t;
constexpr int kBinary = 0;
#endif

int SysOpen(const fs::path& path, int flags, bool undo = false) {
    if (const int e = Injected(FileCall::Open, undo)) {
        errno = e;
        return -1;
    }
#ifdef _WIN32
    return ::_wopen(path.c_str(), flags | kBinary | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
    return ::open(path.c_str(), flags | O_CLOEXEC, 0666);
#endif
}

// Opens a file to read it; the caller checks that it is a regular file.
int SysOpenForReading(const fs::path& path) {
#ifdef _WIN32
    return SysOpen(path, _O_RDONLY);
#else
    // Non-blocking, so that opening a pipe does not wait for a writer.
    return SysOpen(path, O_RDONLY | O_NONBLOCK);
#endif
}

bool SysWriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        if (const int e = Injected(FileCall::Write, false)) {
            // A disk that fills up takes part of the data before it refuses.
            const std::size_t half = bytes.size() / 2;
#ifdef _WIN32
            if (half > 0)
                (void)::_write(fd, bytes.data(), static_cast<unsigned>(half));
#else
            if (half > 0)
                (void)!::write(fd, bytes.data(), half);
#endif
            return Fail(e);
        }
#ifdef _WIN32
        const int n = ::_write(
            fd, bytes.data(), static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30)));
#else
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
#endif
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return Fail(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// One read of up to size bytes (interrupted reads are made again): the count
// read, 0 at the end, -1 with errno on failure.
long long SysRead(int fd, char* buf, std::size_t size) {
    for (;;) {
        if (const int e = Injected(FileCall::Read, false)) {
            errno = e;
            return -1;
        }
#ifdef _WIN32
        const int n = ::_read(fd, buf, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
#else
        const ssize_t n = ::read(fd, buf, size);
#endif
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool SysSync(int fd, bool undo = false) {
    if (const int e = Injected(FileCall::Sync, undo))
        return Fail(e);
#ifdef _WIN32
    return ::_commit(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

bool SysClose(int fd, bool undo = false) {
    if (const int e = Injected(FileCall::Close, undo)) {
        // The descriptor is gone all the same, as after a real failed close.
#ifdef _WIN32
        ::_close(fd);
#else
        ::close(fd);
#endif
        return Fail(e);
    }
#ifdef _WIN32
    return ::_close(fd) == 0;
#else
    return ::close(fd) == 0;
#endif
}

bool SysTruncate(int fd, FileSize size, bool undo) {
    if (const int e = Injected(FileCall::Truncate, undo))
        return Fail(e);
#ifdef _WIN32
    return ::_chsize_s(fd, size) == 0;
#else
    return ::ftruncate(fd, size) == 0;
#endif
}

// Size and kind of an open file.
bool SysFileStat(int fd, FileSize& size, bool& regular) {
    if (const int e = Injected(FileCall::Stat, false))
        return Fail(e);
#ifdef _WIN32
    struct _stat64 st;
    if (::_fstat64(fd, &st) != 0)
        return false;
    regular = (st.st_mode & _S_IFREG) != 0;
#else
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    regular = S_ISREG(st.st_mode);
#endif
    size = st.st_size;
    return true;
}

// 0 when the path exists, else the errno (ENOENT when it does not).
int SysExists(const fs::path& path) {
    if (const int e = Injected(FileCall::Stat, false))
        return e;
#ifdef _WIN32
    struct _stat64 st;
    return ::_wstat64(path.c_str(), &st) == 0 ? 0 : errno;
#else
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? 0 : errno;
#endif
}

// Size and kind of what a path names, links followed.
bool SysPathStat(const fs::path& path, FileSize& size, bool& regular) {
    if (const int e = Injected(FileCall::Stat, false))
        return Fail(e);
#ifdef _WIN32
    struct _stat64 st;
    if (::_wstat64(path.c_str(), &st) != 0)
        return false;
    regular = (st.st_mode & _S_IFREG) != 0;
#else
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    regular = S_ISREG(st.st_mode);
#endif
    size = st.st_size;
    return true;
}

// The last byte of an open file of the given size (size > 0).
bool SysReadLastByte(int fd, FileSize size, char& last) {
    if (const int e = Injected(FileCall::Read, false))
        return Fail(e);
    for (;;) {
#ifdef _WIN32
        if (::_lseeki64(fd, size - 1, SEEK_SET) < 0)
            return false;
        const int n = ::_read(fd, &last, 1);
#else
        const ssize_t n = ::pread(fd, &last, 1, size - 1);
#endif
        if (n == 1)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? false : Fail(EIO);  // shorter than it was a moment ago
    }
}

bool SysUnlink(const fs::path& path, bool undo) {
    if (const int e = Injected(FileCall::Unlink, undo))
        return Fail(e);
#ifdef _WIN32
    return ::_wunlink(path.c_str()) == 0;
#else
    return ::unlink(path.c_str()) == 0;
#endif
}

bool SysLink(const fs::path& from, const fs::path& to) {
    if (const int e = Injected(FileCall::Link, false))
        return Fail(e);
#ifdef _WIN32
    if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr))
        return true;
    return Fail(GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EPERM);
#else
    return ::link(from.c_str(), to.c_str()) == 0;
#endif
}

// Renames over an existing target.
bool SysRenameReplace(const fs::path& from, const fs::path& to) {
    if (const int e = Injected(FileCall::Rename, false))
        return Fail(e);
#ifdef _WIN32
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
           Fail(EACCES);
#else
    return ::rename(from.c_str(), to.c_str()) == 0;
#endif
}

bool SysRenameNoReplace(const fs::path& from, const fs::path& to) {
    if (const int e = Injected(FileCall::Rename, false))
        return Fail(e);
#ifdef _WIN32
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    return Fail(GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EACCES);
#else
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
#endif
}

bool SysMakeFolder(const fs::path& folder) {
    if (const int e = Injected(FileCall::MakeFolder, false))
        return Fail(e);
#ifdef _WIN32
    return ::_wmkdir(folder.c_str()) == 0;
#else
    return ::mkdir(folder.c_str(), 0777) == 0;
#endif
}

bool SysIsFolder(const fs::path& folder) {
    if (Injected(FileCall::Stat, false) != 0)
        return false;
    std::error_code ec;
    return fs::is_directory(folder, ec);
}

// One try at making the changes to a folder's entries durable.
bool TrySyncFolder(const fs::path& folder) {
    if (const int e = Injected(FileCall::SyncFolder, false))
        return Fail(e);
#ifndef _WIN32
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    // A file system that cannot sync a folder at all has nothing more to confirm.
    if (!ok && (errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP))
        ok = true;
    ::close(fd);
    return ok;
#else
    // A rename with MOVEFILE_WRITE_THROUGH is on disk when it returns; folders
    // cannot be synced on their own here.
    (void)folder;
    return true;
#endif
}

// Makes a rename, a new name or a removal in the folder durable, trying a second
// time when the first fails. The change itself cannot be taken back, so a folder
// that still cannot be synced is only counted, for UnconfirmedFolderSyncs().
bool SyncFolder(const fs::path& folder) {
    if (TrySyncFolder(folder) || TrySyncFolder(folder))
        return true;
    ++unconfirmedSyncs;
    return false;
}

// The permission bits and group a rewrite's new file takes from the old one.
struct KeptMode {
#ifndef _WIN32
    mode_t mode = 0;
    gid_t group = 0;
#endif
};

// The mode of the file a rewrite replaces; false when there is none (or it cannot
// be examined: the new file then has the usual mode of a new file).
bool SysKeptMode(const fs::path& target, KeptMode& kept) {
    if (Injected(FileCall::Stat, false) != 0)
        return false;
#ifndef _WIN32
    struct stat st;
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    kept.mode = st.st_mode & 07777;
    kept.group = st.st_gid;
    return true;
#else
    // Files here carry no POSIX mode; the new file takes the folder's ACL.
    (void)target;
    (void)kept;
    return false;
#endif
}

// Gives the new file the old one's group (where the user belongs to it) and mode.
// Best effort: a file system that keeps no modes must not stop a save.
void SysKeepMode(int fd, const KeptMode& kept) {
    if (Injected(FileCall::Chmod, false) != 0)
        return;
#ifndef _WIN32
    // The group first: changing it may clear the set-group-ID bit that fchmod sets.
    (void)!::fchown(fd, static_cast<uid_t>(-1), kept.group);
    (void)!::fchmod(fd, kept.mode);
#else
    (void)fd;
    (void)kept;
#endif
}

// Writes, syncs and closes; a failing close counts.
bool WriteSyncClose(int fd, std::string_view bytes) {
    bool ok = SysWriteAll(fd, bytes) && SysSync(fd);
    ok = SysClose(fd) && ok;
    return ok;
}

// A name beside target that is unique, ends in ".tmp" and starts with a dot.
fs::path TemporaryNameFor(const fs::path& target) {
    static std::mt19937_64 rng{std::random_device{}()};
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                  static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    fs::path name = target.filename();
    name += suffix;
    return target.parent_path() / (fs::path(".") += name);
}

// A new file holding the bytes, under a temporary name, with the kept mode when
// there is one; empty on failure (when nothing is left behind, unless removing the
// half-written file failed too).
fs::path WriteTemporary(const fs::path& beside, std::string_view bytes,
                        const KeptMode* kept = nullptr) {
    fs::path temp = TemporaryNameFor(beside);
    int fd = SysOpen(temp, O_WRONLY | O_CREAT | O_EXCL);
    // A name taken already (left by a crash, say): another one.
    for (int tries = 0; fd < 0 && errno == EEXIST && tries < 8; ++tries) {
        temp = TemporaryNameFor(beside);
        fd = SysOpen(temp, O_WRONLY | O_CREAT | O_EXCL);
    }
    if (fd < 0)
        return {};
    if (kept)
        SysKeepMode(fd, *kept);
    if (!WriteSyncClose(fd, bytes)) {
        SysUnlink(temp, true);
        return {};
    }
    return temp;
}

template <typename Char>
bool IsTemporaryName(std::basic_string_view<Char> name) {
    // ".<name>" then ".<12 hex>.tmp" (see TemporaryNameFor).
    constexpr std::size_t kDigits = 12;
    constexpr std::size_t kTail = 1 + kDigits + 4;
    if (name.size() < 2 + kTail || name[0] != Char('.'))
        return false;
    const std::basic_string_view<Char> tail = name.substr(name.size() - kTail);
    if (tail[0] != Char('.'))
        return false;
    for (std::size_t i = 1; i <= kDigits; ++i) {
        const Char c = tail[i];
        if (!((c >= Char('0') && c <= Char('9')) || (c >= Char('a') && c <= Char('f'))))
            return false;
    }
    const Char suffix[] = {Char('.'), Char('t'), Char('m'), Char('p')};
    return std::equal(suffix, suffix + 4, tail.begin() + 1 + kDigits);
}

// Removes the leftovers of saves cut short from the folder: regular files of the
// temporary pattern older than a minute (a younger one may be another desk's
// save in progress). Best effort: a save that worked stays a success.
void RemoveLeftoverTemporaries(const fs::path& folder) {
    if (Injected(FileCall::List, false) != 0)
        return;
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    std::vector<fs::path> leftovers;
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        if (!IsTemporaryFileName(path.filename()))
            continue;
        std::error_code e;
        if (it->symlink_status(e).type() != fs::file_type::regular)
            continue;
        if (Injected(FileCall::Stat, false) != 0)
            continue;
        const fs::file_time_type written = fs::last_write_time(path, e);
        if (!e && written < cutoff)
            leftovers.push_back(path);
    }
    for (const fs::path& path : leftovers) SysUnlink(path, false);
}

bool LinksUnsupported(int error) {
    return error == EPERM || error == EXDEV || error == EMLINK || error == ENOTSUP ||
           error == EOPNOTSUPP || error == ENOSYS;
}

// Best effort: a save goes on without its backup.
void MakeBackup(const fs::path& target, const fs::path& backup, const KeptMode* kept) {
    if (SysExists(target) != 0 || SysExists(backup) != ENOENT)
        return;
    if (SysLink(target, backup) || !LinksUnsupported(errno))
        return;
    // No hard links here: copy to a temporary file, then move it into place
    // without replacing a backup that appeared meanwhile.
    std::string content;
    if (!ReadFileBytes(target, content))
        return;
    const fs::path temp = WriteTemporary(backup, content, kept);
    if (!temp.empty() && !RenameNoReplace(temp, backup))
        SysUnlink(temp, true);
}

}  // namespace

const char* FileCallName(FileCall call) {
    switch (call) {
        case FileCall::Open:
            return "open";
        case FileCall::Read:
            return "read";
        case FileCall::Write:
            return "write";
        case FileCall::Sync:
            return "fsync";
        case FileCall::Close:
            return "close";
        case FileCall::Rename:
            return "rename";
        case FileCall::Link:
            return "link";
        case FileCall::Unlink:
            return "unlink";
        case FileCall::Truncate:
            return "ftruncate";
        case FileCall::Stat:
            return "stat";
        case FileCall::MakeFolder:
            return "mkdir";
        case FileCall::SyncFolder:
            return "fsync(folder)";
        case FileCall::Chmod:
            return "fchmod";
        case FileCall::List:
            return "readdir";
    }
    return "?";
}

void SetFileCallHook(FileCallHook hook) {
    Hook() = std::move(hook);
}

int FileCallFault(FileCall call) {
    return Injected(call, false);
}

UndoScope::UndoScope() {
    ++undoDepth;
}

UndoScope::~UndoScope() {
    --undoDepth;
}

bool IsTemporaryFileName(const fs::path& fileName) {
    return IsTemporaryName(std::basic_string_view<fs::path::value_type>(fileName.native()));
}

std::uint64_t UnconfirmedFolderSyncs() {
    return unconfirmedSyncs;
}

std::optional<std::uint64_t> RegularFileSize(const fs::path& path) {
    FileSize size = 0;
    bool regular = false;
    if (!SysPathStat(path, size, regular))
        return std::nullopt;
    if (!regular) {
        errno = EINVAL;
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size);
}

bool ReadFileBytes(const fs::path& path, std::string& out, std::size_t maxBytes) {
    out.clear();
    const int fd = SysOpenForReading(path);
    if (fd < 0)
        return false;
    FileSize size = 0;
    bool regular = false;
    bool ok = SysFileStat(fd, size, regular) && (regular || Fail(EINVAL)) &&
              (static_cast<std::uint64_t>(size) <= maxBytes || Fail(EFBIG));
    char buf[1 << 16];
    try {
        if (ok && size > 0)
            out.reserve(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        ok = Fail(ENOMEM);
    }
    while (ok) {
        const long long n = SysRead(fd, buf, sizeof buf);
        if (n < 0) {
            ok = false;
        } else if (n == 0) {
            break;
        } else if (static_cast<std::size_t>(n) > maxBytes - out.size()) {
            ok = Fail(EFBIG);  // grown since it was measured
        } else {
            try {
                out.append(buf, static_cast<std::size_t>(n));
            } catch (const std::bad_alloc&) {
                ok = Fail(ENOMEM);
            }
        }
    }
    const int error = errno;
    SysClose(fd);
    if (!ok) {
        std::string().swap(out);
        errno = error;
    }
    return ok;
}

void DropCrBeforeLf(std::string& text) {
    size_t w = 0;
    for (size_t r = 0; r < text.size(); ++r) {
        if (text[r] == '\r' && r + 1 < text.size() && text[r + 1] == '\n')
            continue;
        text[w++] = text[r];
    }
    text.resize(w);
}

void ForEachPiece(std::string_view text, std::size_t maxPiece,
                  const std::function<void(std::string_view)>& piece) {
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t limit = std::min(text.size(), pos + maxPiece);
        size_t end = limit;
        for (size_t i = pos; i < limit; ++i) {
            if (text[i] == '\n') {
                end = i + 1;
                break;
            }
        }
        piece(text.substr(pos, end - pos));
        pos = end;
    }
}

PieceRead ReadFilePieces(const fs::path& path, std::size_t maxPiece,
                         const std::function<bool(std::string_view)>& piece) {
    maxPiece = std::max<std::size_t>(maxPiece, 1);
    const int fd = SysOpenForReading(path);
    if (fd < 0)
        return PieceRead::NotOpened;
    FileSize size = 0;
    bool regular = false;
    // Closed on every way out, an exception from piece() included.
    struct Closer {
        int fd;
        ~Closer() { SysClose(fd); }
    } closer{fd};
    if (!SysFileStat(fd, size, regular) || !regular)
        return PieceRead::NotOpened;
    std::string line(maxPiece, '\0');
    std::size_t len = 0;
    bool more = true;     // piece() has not asked to stop
    bool crHeld = false;  // a CR whose next byte is not read yet
    // Adds one byte of the text-mode stream; a full piece or a LF hands it over.
    auto put = [&](char c) {
        line[len++] = c;
        if (c == '\n' || len == maxPiece) {
            more = piece(std::string_view(line.data(), len));
            len = 0;
        }
    };
    char buf[1 << 16];
    PieceRead result = PieceRead::Done;
    while (more) {
        const long long n = SysRead(fd, buf, sizeof buf);
        if (n < 0) {
            result = PieceRead::Failed;
            break;
        }
        if (n == 0) {
            // The last line needs no line end.
            if (crHeld)
                put('\r');
            if (more && len > 0)
                piece(std::string_view(line.data(), len));
            break;
        }
        const std::size_t got = static_cast<std::size_t>(n);
        std::size_t i = 0;
        while (i < got && more) {
            const char c = buf[i];
            if (crHeld) {
                crHeld = false;
                if (c != '\n') {
                    put('\r');  // a lone CR is an ordinary byte
                    continue;
                }
            }
            if (c == '\r' || c == '\n') {
                crHeld = c == '\r';
                if (c == '\n')
                    put(c);
                ++i;
                continue;
            }
            // A run of ordinary bytes, as far as the piece has room.
            const std::size_t room = std::min(maxPiece - len, got - i);
            std::size_t run = 1;
            while (run < room && buf[i + run] != '\n' && buf[i + run] != '\r') ++run;
            std::memcpy(line.data() + len, buf + i, run);
            len += run;
            i += run;
            if (len == maxPiece) {
                more = piece(std::string_view(line.data(), len));
                len = 0;
            }
        }
    }
    return result;
}

bool WriteFileAtomic(const fs::path& target, std::string_view bytes, const fs::path& backup) {
    KeptMode kept;
    const bool keep = SysKeptMode(target, kept);
    if (!backup.empty())
        MakeBackup(target, backup, keep ? &kept : nullptr);
    const fs::path temp = WriteTemporary(target, bytes, keep ? &kept : nullptr);
    if (temp.empty())
        return false;
    if (!SysRenameReplace(temp, target)) {
        SysUnlink(temp, true);
        return false;
    }
    SyncFolder(target.parent_path());
    RemoveLeftoverTemporaries(target.parent_path());
    return true;
}

bool AppendFileBytes(const fs::path& target, std::string_view bytes, AppendReceipt* receipt) {
    AppendReceipt r;
#ifdef _WIN32
    constexpr int kNoWait = 0;
#else
    // Opening a pipe for writing would wait for a reader; it is refused below.
    constexpr int kNoWait = O_NONBLOCK;
#endif
    // Opened for reading too: the last byte tells whether a line end is missing.
    int fd = SysOpen(target, O_RDWR | O_APPEND | kNoWait);
    if (fd < 0 && errno == ENOENT) {
        fd = SysOpen(target, O_RDWR | O_APPEND | O_CREAT | O_EXCL);
        r.created = true;
    }
    if (fd < 0)
        return false;
    FileSize size = 0;
    bool regular = false;
    if (!SysFileStat(fd, size, regular) || !regular) {
        SysClose(fd, true);
        if (r.created)
            SysUnlink(target, true);
        return false;
    }
    r.oldSize = static_cast<std::uint64_t>(size);
    // A last line without its line end (an append or an editor cut short) would
    // glue onto the first appended line: that line end comes first. The old size
    // stays the point to cut back to.
    std::string terminated;
    if (size > 0 && !bytes.empty()) {
        char last = '\n';
        if (!SysReadLastByte(fd, size, last)) {
            SysClose(fd, true);
            return false;
        }
        if (last != '\n') {
            terminated = last == '\r' ? "\n" : "\r\n";
            terminated += bytes;
            bytes = terminated;
        }
    }
    if (!SysWriteAll(fd, bytes) || !SysSync(fd)) {
        if (!r.created) {
            SysTruncate(fd, size, true);
            SysSync(fd, true);
        }
        SysClose(fd, true);
        if (r.created)
            SysUnlink(target, true);
        return false;
    }
    if (!SysClose(fd)) {
        UndoAppend(target, r);
        return false;
    }
    if (r.created)
        SyncFolder(target.parent_path());
    if (receipt)
        *receipt = r;
    return true;
}

bool UndoAppend(const fs::path& target, const AppendReceipt& receipt) {
    if (receipt.created)
        return RemoveFile(target);
    const int fd = SysOpen(target, O_WRONLY, true);
    if (fd < 0)
        return false;
    bool ok = SysTruncate(fd, static_cast<FileSize>(receipt.oldSize), true) && SysSync(fd, true);
    ok = SysClose(fd, true) && ok;
    return ok;
}

bool RemoveFile(const fs::path& file) {
    if (SysUnlink(file, true) || errno == ENOENT) {
        SyncFolder(file.parent_path());
        return true;
    }
    return false;
}

bool RenameNoReplace(const fs::path& from, const fs::path& to) {
    if (SysRenameNoReplace(from, to)) {
        SyncFolder(to.parent_path());
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without RENAME_NOREPLACE: link() fails when the target exists.
    if (!SysLink(from, to))
        return false;
    if (!SysUnlink(from, false)) {
        // Both names would stand for one file: take the new one back.
        SysUnlink(to, true);
        return false;
    }
    SyncFolder(to.parent_path());
    return true;
}

bool CreateFolder(const fs::path& folder) {
    // Its name in the parent must survive a power cut as much as the file that
    // will be written in it.
    if (SysMakeFolder(folder))
        SyncFolder(folder.parent_path());
    return SysIsFolder(folder);
}

}  // namespace torvane
