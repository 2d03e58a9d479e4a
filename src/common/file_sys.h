#pragma once
// The file layer's system calls, one small function each, defined once per
// platform: file_sys_posix.cpp or file_sys_windows.cpp, chosen by the build.
// Internal to the file layer (file_io.cpp), the walk of the shipment tree, which
// reads through the same calls, and the desks' lock file and journal
// (desks/desk.cpp) and the saved serial index (serials/saved_index.cpp);
// nothing else includes this header.
//
// Each call first asks the fault hook (SetFileCallHook): a non-zero answer is the
// errno the call fails with, and the call is not made (a rename, a link or an
// unlink told -e is made, then fails with e: see InjectedReply). A failure
// returns false (or -1) with errno set, as the system call does; errors that are
// not errno values on a platform are mapped to the nearest one.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/file_io.h"

namespace torvane::sys {

using FileSize = std::int64_t;

// The errno the hook asks this call to fail with, or 0. undo is true for the
// calls that put things back after an earlier failure (an UndoScope alive on
// this thread makes every call one). Defined with the hook, in file_io.cpp.
int Injected(FileCall call, bool undo);

// Sets errno and returns false.
bool Fail(int error);

// The hook's answer for a call that a file server may make while its reply is
// lost (a rename, a link, an unlink): 0 makes the call; e > 0 fails it with errno e
// without making it; -e makes it, then fails it with errno e. Injected() reads a
// negative answer as a plain failure, for the calls that have no such case.
int InjectedReply(FileCall call, bool undo);
// The result of a call made under InjectedReply()'s answer: one that worked
// reports the lost reply's error when the answer was negative.
bool Replied(bool ok, int answer);

// What makes a file the same file under two names: its volume and its number there.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of what the path names, a last link not followed.
bool IdentityOf(const std::filesystem::path& path, FileIdentity& id);
// The identity of an open file.
bool IdentityOf(int fd, FileIdentity& id);

// One read of up to size bytes from the given offset of an open file (interrupted
// reads are made again): the count read, 0 at the end, -1 with errno on failure.
long long ReadAt(int fd, char* buf, std::size_t size, FileSize offset);

// How a file is opened. Every open is binary and not inherited by child
// processes. Opening an existing file never waits for a pipe's other end: the
// callers refuse what is not a regular file once it is open.
enum class OpenFor {
    Reading,          // read only
    Appending,        // read and append, the file must exist
    CreateAppending,  // read and append, the file must not exist (it is created)
    CreateWriting,    // write only, the file must not exist (it is created)
    Writing,          // write only, the file must exist
};

// A descriptor, or -1 with errno (ENOENT when the file is missing).
int Open(const std::filesystem::path& path, OpenFor mode, bool undo = false);

// Writes all the bytes, making interrupted or short writes again. Under an
// injected fault half the bytes are written first, as a disk that fills up does.
bool WriteAll(int fd, std::string_view bytes);

// One read of up to size bytes (interrupted reads are made again): the count
// read, 0 at the end, -1 with errno on failure.
long long Read(int fd, char* buf, std::size_t size);

// The last byte of an open file of the given size (size > 0).
bool ReadLastByte(int fd, FileSize size, char& last);

bool Sync(int fd, bool undo = false);
// The descriptor is gone afterwards whatever the result.
bool Close(int fd, bool undo = false);
bool Truncate(int fd, FileSize size, bool undo);

// Size and kind of an open file.
bool FileStat(int fd, FileSize& size, bool& regular);
// What identifies an open file's content (see FileStamp), and whether it is a
// regular file (a stamp is only meant for one), in as few calls as the system
// allows: one file server round trip less than FileStat then StampOf.
bool StampOf(int fd, FileStamp& stamp, bool& regular);
#ifndef _WIN32
// The same from a status already had.
inline FileStamp StampOf(const struct stat& st) {
    auto ns = [](const struct timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    return {static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim),
            static_cast<std::uint64_t>(st.st_ino)};
}
#else
// A Windows file time (100 ns steps since 1601) as nanoseconds since 1970, as the
// stamps of the other systems count.
inline std::int64_t NsSince1970(std::int64_t fileTime) {
    return (fileTime - 116444736000000000LL) * 100;
}
#endif
// Size and kind of what a path names, links followed.
bool PathStat(const std::filesystem::path& path, FileSize& size, bool& regular);
// 0 when the path exists (a link that leads nowhere too), else the errno (ENOENT
// when it does not).
int Exists(const std::filesystem::path& path);

bool Unlink(const std::filesystem::path& path, bool undo);
// A hard link; EEXIST when to exists already.
bool Link(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames over an existing target.
bool RenameReplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames, failing with EEXIST when to exists already; EINVAL or ENOSYS where
// the file system cannot do that in one call.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
bool MakeFolder(const std::filesystem::path& folder);

// One try at making the changes to a folder's entries durable. True where the
// platform or the file system has nothing to sync.
bool TrySyncFolder(const std::filesystem::path& folder);

// The permission bits and group a rewrite's new file takes from the old one.
struct KeptMode {
    std::uint32_t mode = 0;
    std::uint32_t group = 0;
};
// The mode of the file a rewrite replaces; false when there is none, when it
// cannot be examined or when the platform keeps no such mode (the new file then
// has the usual mode of a new file).
bool KeptModeOf(const std::filesystem::path& target, KeptMode& kept);
// Gives the new file the old one's group (where the user belongs to it) and
// mode. Best effort: a file system that keeps no modes must not stop a save.
void KeepMode(int fd, const KeptMode& kept);

}  // namespace torvane::sys

namespace torvane::sys {

// Byte-range locks on an open file, for the locks the desks sharing a work folder
// take (see desks/desk.h). A lock belongs to the descriptor that took it (its open
// file description on Linux, its handle on Windows): two descriptors conflict even
// in one process, and everything a descriptor holds goes when it is closed or the
// process ends. The ranges may lie past the file's end.
enum class LockKind { Shared, Exclusive };

// One try, never waiting: true when the range is held now. False with errno
// EAGAIN when another descriptor holds a conflicting lock; any other errno says
// that this file system keeps no such locks (or refused them).
// Taking a shared lock over an exclusive one this descriptor holds, or the other
// way round, changes its kind in one step where the platform can (POSIX); on
// Windows the caller unlocks first.
bool TryLockRange(int fd, std::uint64_t offset, std::uint64_t length, LockKind kind);
bool UnlockRange(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace torvane::sys
