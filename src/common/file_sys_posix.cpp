// The file layer's system calls on POSIX systems (see file_sys.h).

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_sys.h"

namespace torvane::sys {
namespace fs = std::filesystem;

// FileSize values go straight to pread and ftruncate as off_t. With a 32-bit off_t, an offset past
// 2 GiB would be cut without an error.
static_assert(sizeof(off_t) == sizeof(FileSize), "large files need a 64-bit off_t");
// KeptMode carries the mode and group as 32-bit numbers between KeptModeOf and KeepMode, so
// neither may lose bits on the way.
static_assert(sizeof(mode_t) <= sizeof(std::uint32_t) && sizeof(gid_t) <= sizeof(std::uint32_t));

int Open(const fs::path& path, OpenFor mode, bool undo) {
    if (const int e = Injected(FileCall::Open, undo)) {
        errno = e;
        return -1;
    }
    int flags = O_CLOEXEC;
    switch (mode) {
        case OpenFor::Reading:
            // Non-blocking, so that opening a pipe does not wait for a writer; a
            // terminal opened by mistake does not become the process's own.
            flags |= O_RDONLY | O_NONBLOCK | O_NOCTTY;
            break;
        case OpenFor::Appending:
            // Opening a pipe for writing would wait for a reader; it is refused
            // once open.
            flags |= O_RDWR | O_APPEND | O_NONBLOCK;
            break;
        // O_EXCL makes the existence check and the creation one step: an existing name, even a
        // link that leads nowhere, fails with EEXIST. No mode passes O_TRUNC, so opening does not
        // empty a file.
        case OpenFor::CreateAppending:
            flags |= O_RDWR | O_APPEND | O_CREAT | O_EXCL;
            break;
        case OpenFor::CreateWriting:
            flags |= O_WRONLY | O_CREAT | O_EXCL;
            break;
        case OpenFor::Writing:
            flags |= O_WRONLY;
            break;
    }
    // The process's umask is taken off 0666: with umask 022 a created file gets 0644. A rewrite
    // that must keep other permissions sets them afterwards through KeepMode.
    return ::open(path.c_str(), flags, 0666);
}

// Each turn drops what the system took from the front of bytes, so a short write resumes at the
// first byte not yet written. On false, an unknown part of the data may already be in the file,
// and the caller must undo it. An empty view succeeds without asking the hook.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        if (const int e = Injected(FileCall::Write, false)) {
            // A disk that fills up takes part of the data before it refuses.
            const std::size_t half = bytes.size() / 2;
            // With 10 bytes left, 5 are written before the failure; with 1 left, half is 0 and
            // nothing is. The write's own result is ignored because the injected error is reported
            // either way.
            if (half > 0)
                (void)!::write(fd, bytes.data(), half);
            return Fail(e);
        }
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write that takes nothing and reports no error would make this loop spin for ever, so
        // it counts as an I/O error.
        if (n == 0)
            return Fail(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The hook is asked again before each retry. A count below size is not the end of the file; only 0
// is.
long long Read(int fd, char* buf, std::size_t size) {
    for (;;) {
        if (const int e = Injected(FileCall::Read, false)) {
            errno = e;
            return -1;
        }
        const ssize_t n = ::read(fd, buf, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool ReadLastByte(int fd, FileSize size, char& last) {
    if (const int e = Injected(FileCall::Read, false))
        return Fail(e);
    for (;;) {
        // For a size of 10 this reads the byte at offset 9. A size of 0 would give offset -1,
        // which pread refuses. The descriptor's own position does not move.
        const ssize_t n = ::pread(fd, &last, 1, size - 1);
        if (n == 1)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? false : Fail(EIO);  // shorter than it was a moment ago
    }
}

// pread leaves the descriptor's position alone, so these reads can be mixed with Read() on the
// same descriptor.
long long ReadAt(int fd, char* buf, std::size_t size, FileSize offset) {
    for (;;) {
        if (const int e = Injected(FileCall::Read, false)) {
            errno = e;
            return -1;
        }
        const ssize_t n = ::pread(fd, buf, size, offset);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool Sync(int fd, bool undo) {
    if (const int e = Injected(FileCall::Sync, undo))
        return Fail(e);
    return ::fsync(fd) == 0;
}

bool Close(int fd, bool undo) {
    if (const int e = Injected(FileCall::Close, undo)) {
        // The descriptor is gone all the same, as after a real failed close.
        ::close(fd);
        return Fail(e);
    }
    // Not retried on EINTR, unlike reads and writes: Linux has already released the number by
    // then, and a second close could hit a file another thread has just opened under it.
    return ::close(fd) == 0;
}

bool Truncate(int fd, FileSize size, bool undo) {
    if (const int e = Injected(FileCall::Truncate, undo))
        return Fail(e);
    return ::ftruncate(fd, size) == 0;
}

bool FileStat(int fd, FileSize& size, bool& regular) {
    if (const int e = Injected(FileCall::Stat, false))
        return Fail(e);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    regular = S_ISREG(st.st_mode);
    size = st.st_size;
    return true;
}

bool StampOf(int fd, FileStamp& stamp, bool& regular) {
    if (const int e = Injected(FileCall::Stat, false))
        return Fail(e);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    stamp = StampOf(st);
    regular = S_ISREG(st.st_mode);
    return true;
}

bool PathStat(const fs::path& path, FileSize& size, bool& regular) {
    if (const int e = Injected(FileCall::Stat, false))
        return Fail(e);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    regular = S_ISREG(st.st_mode);
    size = st.st_size;
    return true;
}

// The error is the return value, and an injected one is not put in errno. Callers must tell ENOENT
// from the rest: EACCES, for instance, does not mean that the name is free.
int Exists(const fs::path& path) {
    if (const int e = Injected(FileCall::Stat, false))
        return e;
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? 0 : errno;
}

// Since lstat looks at a link itself, the identity of a link's path differs from that of a
// descriptor opened through it, which belongs to the link's target.
bool IdentityOf(const fs::path& path, FileIdentity& id) {
    if (const int e = Injected(FileCall::Stat, false))
        return Fail(e);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.file = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

bool IdentityOf(int fd, FileIdentity& id) {
    if (const int e = Injected(FileCall::Stat, false))
        return Fail(e);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.file = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

// A false result does not prove that the file is still there: under a negative answer it is
// removed and the call fails all the same.
bool Unlink(const fs::path& path, bool undo) {
    const int e = InjectedReply(FileCall::Unlink, undo);
    if (e > 0)
        return Fail(e);
    return Replied(::unlink(path.c_str()) == 0, e);
}

bool Link(const fs::path& from, const fs::path& to) {
    const int e = InjectedReply(FileCall::Link, false);
    if (e > 0)
        return Fail(e);
    return Replied(::link(from.c_str(), to.c_str()) == 0, e);
}

bool RenameReplace(const fs::path& from, const fs::path& to) {
    const int e = InjectedReply(FileCall::Rename, false);
    if (e > 0)
        return Fail(e);
    // Other processes see either the old file or the new one under the target name. When both
    // names are already hard links to one file, rename does nothing and succeeds, leaving the
    // source name in place.
    return Replied(::rename(from.c_str(), to.c_str()) == 0, e);
}

bool RenameNoReplace(const fs::path& from, const fs::path& to) {
    const int e = InjectedReply(FileCall::Rename, false);
    if (e > 0)
        return Fail(e);
    // RENAME_NOREPLACE has the kernel check and rename in one step. Asking Exists() first would
    // leave a gap in which another process could create the target.
    return Replied(
        ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0, e);
}

// Makes one level: a missing parent gives ENOENT, and a folder already there gives EEXIST, which
// the caller has to accept if that is good enough.
bool MakeFolder(const fs::path& folder) {
    if (const int e = Injected(FileCall::MakeFolder, false))
        return Fail(e);
    return ::mkdir(folder.c_str(), 0777) == 0;
}

bool TrySyncFolder(const fs::path& folder) {
    if (const int e = Injected(FileCall::SyncFolder, false))
        return Fail(e);
    // The parent path of a bare file name is empty, which open would refuse; it stands for the
    // current folder.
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
}

bool KeptModeOf(const fs::path& target, KeptMode& kept) {
    if (Injected(FileCall::Stat, false) != 0)
        return false;
    struct stat st;
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // Drops the file type and keeps the permission, set-ID and sticky bits: 0100640 becomes 0640.
    kept.mode = st.st_mode & 07777;
    kept.group = st.st_gid;
    return true;
}

void KeepMode(int fd, const KeptMode& kept) {
    if (Injected(FileCall::Chmod, false) != 0)
        return;
    // The group first: changing it may clear the set-group-ID bit that fchmod sets.
    (void)!::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(kept.group));
    (void)!::fchmod(fd, static_cast<mode_t>(kept.mode));
}

}  // namespace torvane::sys

namespace torvane::sys {

namespace {

// Sets, changes or, with F_UNLCK, releases a lock on the range. Open-file-description locks are
// used because ordinary fcntl locks belong to the process: two descriptors in one process would
// not conflict, and closing any descriptor of the file would drop them all.
bool SetLock(int fd, std::uint64_t offset, std::uint64_t length, short type) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    // A length of 0 means up to the end of the file however far it grows, not an empty range. Both
    // numbers must fit a signed 64-bit off_t.
    lock.l_len = static_cast<off_t>(length);
    lock.l_pid = 0;  // required by open-file-description locks
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EACCES)
            errno = EAGAIN;  // POSIX allows either for "held elsewhere"
        return false;
    }
}

}  // namespace

bool TryLockRange(int fd, std::uint64_t offset, std::uint64_t length, LockKind kind) {
    if (const int e = Injected(FileCall::Lock, false))
        return Fail(e);
    // The descriptor must be open for writing to take an exclusive lock and for reading to take a
    // shared one; otherwise fcntl fails with EBADF, which is not the "held elsewhere" answer.
    return SetLock(fd, offset, length, kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK);
}

// The hook is not asked, so an injected lock fault cannot keep a range held. Releasing a range
// that is not held succeeds.
bool UnlockRange(int fd, std::uint64_t offset, std::uint64_t length) {
    return SetLock(fd, offset, length, F_UNLCK);
}

}  // namespace torvane::sys
