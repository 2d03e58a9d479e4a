// The file layer's system calls on Windows (see file_sys.h): the C run time's
// wide-character calls, and the Win32 calls where it has none (hard links, the
// renames).

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#ifndef NOMINMAX
#define NOMINMAX  // else windows.h makes min and max macros, breaking std::min
#endif
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "common/file_sys.h"

namespace torvane::sys {
namespace fs = std::filesystem;

namespace {
// The most one _read or _write call takes.
constexpr std::size_t kMaxCall = std::size_t{1} << 30;
}  // namespace

int Open(const fs::path& path, OpenFor mode, bool undo) {
    if (const int e = Injected(FileCall::Open, undo)) {
        errno = e;
        return -1;
    }
    // Without _O_BINARY the run time would turn each "\n" into "\r\n" on writing and back on
    // reading, and sizes and offsets would no longer match the bytes handled.
    int flags = _O_BINARY | _O_NOINHERIT;
    switch (mode) {
        case OpenFor::Reading:
            flags |= _O_RDONLY;
            break;
        case OpenFor::Appending:
            flags |= _O_RDWR | _O_APPEND;
            break;
        case OpenFor::CreateAppending:
            flags |= _O_RDWR | _O_APPEND | _O_CREAT | _O_EXCL;
            break;
        case OpenFor::CreateWriting:
            flags |= _O_WRONLY | _O_CREAT | _O_EXCL;
            break;
        case OpenFor::Writing:
            flags |= _O_WRONLY;
            break;
    }
    // The permission argument matters only when a file is created; without _S_IWRITE the new file
    // would be read-only.
    return ::_wopen(path.c_str(), flags, _S_IREAD | _S_IWRITE);
}

// Writes in pieces of at most kMaxCall, since _write returns its count as an int: 2.5 GiB goes out
// as 1, 1 and 0.5 GiB. The hook is asked before each piece, so a fault can strike after earlier
// pieces were written. On false the file may hold part of the data.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        if (const int e = Injected(FileCall::Write, false)) {
            // A disk that fills up takes part of the data before it refuses.
            const std::size_t half = bytes.size() / 2;
            if (half > 0)
                (void)::_write(fd, bytes.data(), static_cast<unsigned>(std::min(half, kMaxCall)));
            return Fail(e);
        }
        const int n =
            ::_write(fd, bytes.data(), static_cast<unsigned>(std::min(bytes.size(), kMaxCall)));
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

// A request above kMaxCall is cut to it, so a count below size does not mean the end of the file;
// a count of 0 does, for a size above 0.
long long Read(int fd, char* buf, std::size_t size) {
    for (;;) {
        if (const int e = Injected(FileCall::Read, false)) {
            errno = e;
            return -1;
        }
        const int n = ::_read(fd, buf, static_cast<unsigned>(std::min(size, kMaxCall)));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool ReadLastByte(int fd, FileSize size, char& last) {
    if (const int e = Injected(FileCall::Read, false))
        return Fail(e);
    for (;;) {
        // Inside the loop, so that a retry starts from the right place again. For a size of 10 it
        // seeks to 9, and the read leaves the descriptor's position at 10.
        if (::_lseeki64(fd, size - 1, SEEK_SET) < 0)
            return false;
        const int n = ::_read(fd, &last, 1);
        if (n == 1)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? false : Fail(EIO);  // shorter than it was a moment ago
    }
}

// Seeks and then reads, so unlike pread it moves the descriptor's position, to offset plus the
// count read. A later Read() carries on from there, and two threads must not do this on one
// descriptor at once. Read() asks the hook.
long long ReadAt(int fd, char* buf, std::size_t size, FileSize offset) {
    if (::_lseeki64(fd, offset, SEEK_SET) < 0)
        return -1;
    return Read(fd, buf, size);
}

bool Sync(int fd, bool undo) {
    if (const int e = Injected(FileCall::Sync, undo))
        return Fail(e);
    // _commit hands the file's buffers to the disk and needs a descriptor open for writing.
    return ::_commit(fd) == 0;
}

bool Close(int fd, bool undo) {
    if (const int e = Injected(FileCall::Close, undo)) {
        // The descriptor is gone all the same, as after a real failed close.
        ::_close(fd);
        return Fail(e);
    }
    return ::_close(fd) == 0;
}

bool Truncate(int fd, FileSize size, bool undo) {
    if (const int e = Injected(FileCall::Truncate, undo))
        return Fail(e);
    // _chsize_s returns the error number itself, not -1, so success is tested as 0. A size above
    // the present one extends the file with zeros.
    return ::_chsize_s(fd, size) == 0;
}

bool FileStat(int fd, FileSize& size, bool& regular) {
    if (const int e = Injected(FileCall::Stat, false))
        return Fail(e);
    struct _stat64 st;
    if (::_fstat64(fd, &st) != 0)
        return false;
    // The kinds the run time reports here each have a bit of their own, so testing the one bit is
    // enough.
    regular = (st.st_mode & _S_IFREG) != 0;
    size = st.st_size;
    return true;
}

// Needs two queries: the first gives the size and file number but no change time, which only
// FILE_BASIC_INFO holds. The hook is asked once for both.
bool StampOf(int fd, FileStamp& stamp, bool& regular) {
    if (const int e = Injected(FileCall::Stat, false))
        return Fail(e);
    const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (h == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(h, &info) ||
        !::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
        // These Win32 calls leave their error in GetLastError, not errno, so one has to be set
        // here.
        return Fail(EIO);
    }
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    stamp.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    stamp.modified = NsSince1970(basic.LastWriteTime.QuadPart);
    stamp.changed = NsSince1970(basic.ChangeTime.QuadPart);
    stamp.number = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    // A file on a disk or a share (not a console, pipe or device), and no folder.
    regular = ::GetFileType(h) == FILE_TYPE_DISK &&
              (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return true;
}

bool PathStat(const fs::path& path, FileSize& size, bool& regular) {
    if (const int e = Injected(FileCall::Stat, false))
        return Fail(e);
    struct _stat64 st;
    if (::_wstat64(path.c_str(), &st) != 0)
        return false;
    regular = (st.st_mode & _S_IFREG) != 0;
    size = st.st_size;
    return true;
}

int Exists(const fs::path& path) {
    if (const int e = Injected(FileCall::Stat, false))
        return e;
    struct _stat64 st;
    return ::_wstat64(path.c_str(), &st) == 0 ? 0 : errno;
}

// Opens a handle just to read the volume serial and file index. FILE_FLAG_BACKUP_SEMANTICS is what
// lets CreateFileW open a folder as well as a file.
bool IdentityOf(const fs::path& path, FileIdentity& id) {
    if (const int e = Injected(FileCall::Stat, false))
        return Fail(e);
    // Attributes only, every sharing allowed: the open stops no one else's rename
    // or removal. A link is examined itself, not followed.
    const HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A missing file and a missing folder on the way to it both become ENOENT, so that callers
        // can tell "not there" from "could not look".
        return Fail(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT
                                                                                     : EACCES);
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    // Closed before the result is examined, so that the failure path does not leak the handle.
    CloseHandle(h);
    if (!ok)
        return Fail(EACCES);
    id.device = info.dwVolumeSerialNumber;
    id.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool IdentityOf(int fd, FileIdentity& id) {
    if (const int e = Injected(FileCall::Stat, false))
        return Fail(e);
    // The handle still belongs to the descriptor and must not be closed here, unlike the one the
    // path version opens itself.
    const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || GetFileInformationByHandle(h, &info) == 0)
        return Fail(EBADF);
    id.device = info.dwVolumeSerialNumber;
    id.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool Unlink(const fs::path& path, bool undo) {
    const int e = InjectedReply(FileCall::Unlink, undo);
    if (e > 0)
        return Fail(e);
    return Replied(::_wunlink(path.c_str()) == 0, e);
}

bool Link(const fs::path& from, const fs::path& to) {
    const int e = InjectedReply(FileCall::Link, false);
    if (e > 0)
        return Fail(e);
    // CreateHardLinkW takes the new name first, the reverse of link(). The errno answer is applied
    // only to a link that was made; a real failure keeps its own error.
    if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr))
        return Replied(true, e);
    return Fail(GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EPERM);
}

bool RenameReplace(const fs::path& from, const fs::path& to) {
    const int e = InjectedReply(FileCall::Rename, false);
    if (e > 0)
        return Fail(e);
    // MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails instead of turning into
    // a copy and delete that could stop halfway. MOVEFILE_WRITE_THROUGH is needed because
    // TrySyncFolder has nothing to do on this platform.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Replied(true, e);
    return Fail(EACCES);
}

bool RenameNoReplace(const fs::path& from, const fs::path& to) {
    const int e = InjectedReply(FileCall::Rename, false);
    if (e > 0)
        return Fail(e);
    // Leaving out MOVEFILE_REPLACE_EXISTING makes the call itself refuse an existing target, with
    // no separate check beforehand. Only that refusal becomes EEXIST; other failures are reported
    // as EACCES.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        return Replied(true, e);
    return Fail(GetLastError() == ERROR_ALREADY_EXISTS ? EEXIST : EACCES);
}

bool MakeFolder(const fs::path& folder) {
    if (const int e = Injected(FileCall::MakeFolder, false))
        return Fail(e);
    return ::_wmkdir(folder.c_str()) == 0;
}

bool TrySyncFolder(const fs::path& folder) {
    // Asked although there is nothing to sync, so an injected folder sync failure reaches the
    // callers here as on POSIX.
    if (const int e = Injected(FileCall::SyncFolder, false))
        return Fail(e);
    // A rename with MOVEFILE_WRITE_THROUGH is on disk when it returns; folders
    // cannot be synced on their own here.
    (void)folder;
    return true;
}

bool KeptModeOf(const fs::path& target, KeptMode& kept) {
    if (Injected(FileCall::Stat, false) != 0)
        return false;
    // Files here carry no POSIX mode; the new file takes the folder's ACL.
    (void)target;
    (void)kept;
    // False tells the caller that there is no mode to carry over, the same answer as for a target
    // that does not exist.
    return false;
}

void KeepMode(int fd, const KeptMode& kept) {
    if (Injected(FileCall::Chmod, false) != 0)
        return;
    (void)fd;
    (void)kept;
}

}  // namespace torvane::sys

namespace torvane::sys {

namespace {

// The handle is borrowed from the descriptor and must not be closed. A bad descriptor gives
// INVALID_HANDLE_VALUE, which both callers check for.
HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// The lock calls take their start offset from this structure, in two 32-bit halves: 0x100000005
// becomes Offset 5 and OffsetHigh 1. The rest must be zero, hence the initialiser.
OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

}  // namespace

// Windows enforces these locks: reads or writes through another handle that touch an exclusively
// locked range fail. Ranges past the file's end avoid blocking access to the data itself.
bool TryLockRange(int fd, std::uint64_t offset, std::uint64_t length, LockKind kind) {
    if (const int e = Injected(FileCall::Lock, false))
        return Fail(e);
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE)
        return Fail(EBADF);
    OVERLAPPED where = At(offset);
    // Without this flag LockFileEx would wait until the range is free, while callers count on an
    // immediate answer.
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY;
    if (kind == LockKind::Exclusive)
        flags |= LOCKFILE_EXCLUSIVE_LOCK;
    if (::LockFileEx(handle, flags, 0, static_cast<DWORD>(length & 0xFFFFFFFFu),
                     static_cast<DWORD>(length >> 32), &where))
        return true;
    const DWORD error = ::GetLastError();
    // Only a conflict with another lock may become EAGAIN, which callers read as "held elsewhere";
    // anything else says that locking does not work here.
    return Fail(error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EAGAIN : ENOLCK);
}

// The offset and length must be exactly those of an earlier lock: Windows does not release part of
// a range or two adjoining ranges in one call, and a range that is not held gives ENOLCK. The
// POSIX version accepts all three.
bool UnlockRange(int fd, std::uint64_t offset, std::uint64_t length) {
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE)
        return Fail(EBADF);
    OVERLAPPED where = At(offset);
    if (::UnlockFileEx(handle, 0, static_cast<DWORD>(length & 0xFFFFFFFFu),
                       static_cast<DWORD>(length >> 32), &where))
        return true;
    return Fail(ENOLCK);
}

}  // namespace torvane::sys
