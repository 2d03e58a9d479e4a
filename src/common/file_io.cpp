#include "common/file_io.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "common/file_sys.h"
#include "common/line_format.h"
#include "common/native_path.h"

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

}  // namespace

namespace sys {

int InjectedReply(FileCall call, bool undo) {
    const FileCallHook& hook = Hook();
    return hook ? hook(call, undo || undoDepth > 0) : 0;
}

int Injected(FileCall call, bool undo) {
    const int answer = InjectedReply(call, undo);
    return answer < 0 ? -answer : answer;
}

bool Fail(int error) {
    errno = error;
    return false;
}

bool Replied(bool ok, int answer) {
    return ok && answer < 0 ? Fail(-answer) : ok;
}

}  // namespace sys

namespace {

using sys::Fail;
using sys::FileSize;
using sys::Injected;
using sys::KeptMode;
using sys::OpenFor;

bool IsFolder(const fs::path& folder) {
    if (Injected(FileCall::Stat, false) != 0)
        return false;
    std::error_code ec;
    return fs::is_directory(folder, ec);
}

// Makes a rename, a new name or a removal in the folder durable, trying a second
// time when the first fails. The change itself cannot be taken back, so a folder
// that still cannot be synced is only counted, for UnconfirmedFolderSyncs().
bool SyncFolder(const fs::path& folder) {
    if (sys::TrySyncFolder(folder) || sys::TrySyncFolder(folder))
        return true;
    ++unconfirmedSyncs;
    return false;
}

// Writes, syncs and closes; a failing close counts.
bool WriteSyncClose(int fd, std::string_view bytes) {
    bool ok = sys::WriteAll(fd, bytes) && sys::Sync(fd);
    ok = sys::Close(fd) && ok;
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
    int fd = sys::Open(temp, OpenFor::CreateWriting);
    // A name taken already (left by a crash, say): another one.
    for (int tries = 0; fd < 0 && errno == EEXIST && tries < 8; ++tries) {
        temp = TemporaryNameFor(beside);
        fd = sys::Open(temp, OpenFor::CreateWriting);
    }
    if (fd < 0)
        return {};
    if (kept)
        sys::KeepMode(fd, *kept);
    if (!WriteSyncClose(fd, bytes)) {
        sys::Unlink(temp, true);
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
    for (const fs::path& path : leftovers) sys::Unlink(path, false);
}

// Whether the path names the file of that identity. A file number 0 (given by
// some file servers for every file) identifies nothing.
bool IsFile(const fs::path& path, const sys::FileIdentity& id) {
    sys::FileIdentity named;
    return id.file != 0 && sys::IdentityOf(path, named) && named == id;
}

// Whether the two names are one file, before one of them is removed on that
// ground: the same identity, and the same bytes (a file server that gave two
// files one number would lose nothing by the removal).
bool SurelyOneFile(const fs::path& a, const fs::path& b) {
    if (!NamesOneFile(a, b))
        return false;
    std::string bytesA, bytesB;
    return ReadFileBytes(a, bytesA) && ReadFileBytes(b, bytesB) && bytesA == bytesB;
}

// Whether a save whose rename reported failure happened all the same (a file
// server that made it and lost its reply): the temporary is gone and the target
// holds exactly the new bytes.
bool SavedAllTheSame(const fs::path& temp, const fs::path& target, std::string_view bytes) {
    const int error = errno;
    std::string now;
    const bool saved = sys::Exists(temp) == ENOENT && ReadFileBytes(target, now, bytes.size()) &&
                       now == bytes;
    errno = error;
    return saved;
}

// What recognises an append's bytes when it is taken back: 64-bit FNV-1a.
struct AppendHash {
    std::uint64_t value = 0xcbf29ce484222325ull;
    void Add(std::string_view bytes) {
        for (const char c : bytes) {
            value ^= static_cast<unsigned char>(c);
            value *= 0x100000001b3ull;
        }
    }
};

// Whether the open file holds the receipt's bytes where the append put them.
bool HoldsAppended(int fd, const AppendReceipt& receipt) {
    AppendHash hash;
    char buf[1 << 16];
    std::uint64_t at = receipt.oldSize;
    const std::uint64_t end = receipt.oldSize + receipt.added;
    while (at < end) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, end - at));
        const long long n = sys::ReadAt(fd, buf, want, static_cast<FileSize>(at));
        if (n <= 0)
            return n < 0 ? false : Fail(ECANCELED);
        hash.Add(std::string_view(buf, static_cast<std::size_t>(n)));
        at += static_cast<std::uint64_t>(n);
    }
    return hash.value == receipt.hash || Fail(ECANCELED);
}

// Appends that failed and could not be cut back either: what each may have left
// at the end of its file. The next append to that file cuts it away before it
// writes; else the next line end would make a torn line lasting (half a serial,
// or a whole one whose move or scan was refused and that its source still has).
struct TornTail {
    std::uint64_t from = 0;  // the file's size before the failed append
    std::string bytes;       // what that append wrote, or began to
};

// The files written, for FilesWrittenSince (made at first use, as below).
std::mutex writtenMutex;
std::map<NativeString, std::uint64_t>& WrittenFiles() {
    static std::map<NativeString, std::uint64_t> files;
    return files;
}
std::uint64_t writtenCalls = 0;

void NoteWritten(const fs::path& file) {
    const std::lock_guard<std::mutex> lock(writtenMutex);
    WrittenFiles()[file.native()] = writtenCalls++;
}

// Made at first use, as the hook is: a program may save before main() (the
// reliability suite's child processes run from a static initialiser), when a
// map defined at namespace scope in this file may not be made yet.
std::mutex tornMutex;
std::map<fs::path, TornTail>& TornTails() {
    static std::map<fs::path, TornTail> tails;
    return tails;
}

void RecordTornTail(const fs::path& target, std::uint64_t from, std::string_view bytes) {
    const std::lock_guard lock(tornMutex);
    TornTails()[target] = TornTail{from, std::string(bytes)};
}

// Before an append to the open file of the given size: a torn tail recorded for
// it, still at its end as it was left (the file's bytes past `from` a beginning
// of what was written), is cut away and size is the size left. A file changed
// since in any other way (rewritten, appended to by another desk) keeps its
// bytes and the record goes. False when the tail is there and cannot be cut.
bool MendTornTail(const fs::path& target, int fd, FileSize& size) {
    const std::lock_guard lock(tornMutex);
    std::map<fs::path, TornTail>& tornTails = TornTails();
    const auto torn = tornTails.find(target);
    if (torn == tornTails.end())
        return true;
    const TornTail& tail = torn->second;
    const auto end = static_cast<std::uint64_t>(size);
    if (end > tail.from && end - tail.from <= tail.bytes.size()) {
        std::string left(static_cast<std::size_t>(end - tail.from), '\0');
        const long long n =
            sys::ReadAt(fd, left.data(), left.size(), static_cast<FileSize>(tail.from));
        if (n < 0)
            return false;
        if (static_cast<std::size_t>(n) == left.size() &&
            std::string_view(tail.bytes).substr(0, left.size()) == left) {
            if (!sys::Truncate(fd, static_cast<FileSize>(tail.from), true) || !sys::Sync(fd))
                return false;
            size = static_cast<FileSize>(tail.from);
        }
    }
    tornTails.erase(torn);
    return true;
}

// A file written whole again holds what its writer meant it to: no tail of an
// earlier append is cut from it.
void ForgetTornTail(const fs::path& target) {
    const std::lock_guard lock(tornMutex);
    TornTails().erase(target);
}

bool LinksUnsupported(int error) {
    return error == EPERM || error == EXDEV || error == EMLINK || error == ENOTSUP ||
           error == EOPNOTSUPP || error == ENOSYS;
}

// Best effort: a save goes on without its backup.
void MakeBackup(const fs::path& target, const fs::path& backup, const KeptMode* kept) {
    if (sys::Exists(target) != 0 || sys::Exists(backup) != ENOENT)
        return;
    if (sys::Link(target, backup) || !LinksUnsupported(errno))
        return;
    // No hard links here: copy to a temporary file, then move it into place
    // without replacing a backup that appeared meanwhile.
    std::string content;
    if (!ReadFileBytes(target, content))
        return;
    const fs::path temp = WriteTemporary(backup, content, kept);
    if (!temp.empty() && !RenameNoReplace(temp, backup))
        sys::Unlink(temp, true);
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
        case FileCall::Lock:
            return "lock";
    }
    return "?";
}

FileCallHook SetFileCallHook(FileCallHook hook) {
    return std::exchange(Hook(), std::move(hook));
}

bool HasFileCallHook() {
    return static_cast<bool>(Hook());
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
    if (!sys::PathStat(path, size, regular))
        return std::nullopt;
    if (!regular) {
        errno = EINVAL;
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size);
}

bool ReadFileBytes(const fs::path& path, std::string& out, std::size_t maxBytes) {
    out.clear();
    const int fd = sys::Open(path, OpenFor::Reading);
    if (fd < 0)
        return false;
    FileSize size = 0;
    bool regular = false;
    bool ok = sys::FileStat(fd, size, regular) && (regular || Fail(EINVAL)) &&
              (static_cast<std::uint64_t>(size) <= maxBytes || Fail(EFBIG));
    char buf[1 << 16];
    try {
        if (ok && size > 0)
            out.reserve(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        ok = Fail(ENOMEM);
    }
    while (ok) {
        const long long n = sys::Read(fd, buf, sizeof buf);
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
    sys::Close(fd);
    if (!ok) {
        std::string().swap(out);
        errno = error;
    }
    return ok;
}

PieceRead ReadFileBlocks(const fs::path& path, const std::function<bool(std::string_view)>& block) {
    const int fd = sys::Open(path, OpenFor::Reading);
    if (fd < 0)
        return PieceRead::NotOpened;
    FileSize size = 0;
    bool regular = false;
    // Closed on every way out, an exception from block() included.
    struct Closer {
        int fd;
        ~Closer() { sys::Close(fd); }
    } closer{fd};
    if (!sys::FileStat(fd, size, regular) || !regular)
        return PieceRead::NotOpened;
    char buf[1 << 16];
    for (;;) {
        const long long n = sys::Read(fd, buf, sizeof buf);
        if (n < 0)
            return PieceRead::Failed;
        if (n == 0 || !block(std::string_view(buf, static_cast<std::size_t>(n))))
            return PieceRead::Done;
    }
}

PieceRead ReadFilePieces(const fs::path& path, std::size_t maxPiece,
                         const std::function<bool(std::string_view)>& piece) {
    PieceCutter cutter(maxPiece, piece);
    bool stopped = false;
    const PieceRead read = ReadFileBlocks(path, [&](std::string_view block) {
        stopped = !cutter.Feed(block.data(), block.size());
        return !stopped;
    });
    if (read == PieceRead::Done && !stopped)
        cutter.Finish();
    return read;
}

bool WriteFileAtomic(const fs::path& target, std::string_view bytes, const fs::path& backup) {
    NoteWritten(target);
    KeptMode kept;
    const bool keep = sys::KeptModeOf(target, kept);
    if (!backup.empty())
        MakeBackup(target, backup, keep ? &kept : nullptr);
    const fs::path temp = WriteTemporary(target, bytes, keep ? &kept : nullptr);
    if (temp.empty())
        return false;
    if (!sys::RenameReplace(temp, target) && !SavedAllTheSame(temp, target, bytes)) {
        const int error = errno;
        sys::Unlink(temp, true);
        errno = error;
        return false;
    }
    ForgetTornTail(target);
    SyncFolder(target.parent_path());
    RemoveLeftoverTemporaries(target.parent_path());
    return true;
}

bool AppendFileBytes(const fs::path& target, std::string_view bytes, AppendReceipt* receipt) {
    NoteWritten(target);
    AppendReceipt r;
    // Opened for reading too: the last byte tells whether a line end is missing.
    int fd = sys::Open(target, OpenFor::Appending);
    if (fd < 0 && errno == ENOENT) {
        fd = sys::Open(target, OpenFor::CreateAppending);
        r.created = true;
    }
    if (fd < 0)
        return false;
    FileSize size = 0;
    bool regular = false;
    if (!sys::FileStat(fd, size, regular) || !regular) {
        sys::Close(fd, true);
        if (r.created)
            sys::Unlink(target, true);
        return false;
    }
    if (!MendTornTail(target, fd, size)) {
        sys::Close(fd, true);
        return false;
    }
    r.oldSize = static_cast<std::uint64_t>(size);
    // A last line without its line end (an append or an editor cut short) would
    // glue onto the first appended line: that line end comes first. The old size
    // stays the point to cut back to.
    std::string terminated;
    if (size > 0 && !bytes.empty()) {
        char last = '\n';
        if (!sys::ReadLastByte(fd, size, last)) {
            sys::Close(fd, true);
            return false;
        }
        if (last != '\n') {
            terminated = last == '\r' ? kLineEnd.substr(1) : kLineEnd;
            r.lineEnd = terminated.size();
            terminated += bytes;
            bytes = terminated;
        }
    }
    r.added = bytes.size();
    AppendHash hash;
    hash.Add(bytes);
    r.hash = hash.value;
    if (!sys::WriteAll(fd, bytes) || !sys::Sync(fd)) {
        bool cutBack = true;
        if (!r.created) {
            cutBack = sys::Truncate(fd, size, true);
            sys::Sync(fd, true);
        }
        sys::Close(fd, true);
        if (r.created)
            cutBack = sys::Unlink(target, true) || errno == ENOENT;
        if (!cutBack)
            RecordTornTail(target, r.oldSize, bytes);
        if (receipt)
            receipt->leftBehind = !cutBack;
        return false;
    }
    if (!sys::Close(fd)) {
        const bool cutBack = UndoAppend(target, r);
        if (!cutBack)
            RecordTornTail(target, r.oldSize, bytes);
        if (receipt)
            receipt->leftBehind = !cutBack;
        return false;
    }
    if (r.created)
        SyncFolder(target.parent_path());
    if (receipt)
        *receipt = r;
    return true;
}

bool UndoAppend(const fs::path& target, const AppendReceipt& receipt) {
    // Every call here puts things back.
    const UndoScope undo;
    const std::uint64_t end = receipt.oldSize + receipt.added;
    // Only this append's own bytes are taken back: first make sure they are
    // still where it put them.
    int fd = sys::Open(target, OpenFor::Reading);
    if (fd < 0)
        return receipt.created && errno == ENOENT;  // nothing of it is left
    FileSize size = 0;
    bool regular = false;
    const bool ours = sys::FileStat(fd, size, regular) && (regular || Fail(EINVAL)) &&
                (static_cast<std::uint64_t>(size) >= end || Fail(ECANCELED)) &&
                HoldsAppended(fd, receipt);
    const int error = errno;
    sys::Close(fd);
    if (!ours) {
        errno = error;
        return false;
    }
    if (static_cast<std::uint64_t>(size) == end) {
        // Nothing after them: cut the file back, or remove the file it made.
        if (receipt.created)
            return RemoveFile(target);
        fd = sys::Open(target, OpenFor::Writing);
        if (fd < 0)
            return false;
        bool ok = sys::Truncate(fd, static_cast<FileSize>(receipt.oldSize), true) && sys::Sync(fd);
        ok = sys::Close(fd) && ok;
        return ok;
    }
    // Lines appended after them (by another desk) stay: the file is rewritten
    // without this append's bytes. The line end it gave an unterminated last line
    // stays too, so that the old line and the next one do not glue.
    std::string content;
    if (!ReadFileBytes(target, content,
                       std::max(kMaxWholeFileBytes, static_cast<std::size_t>(size))))
        return false;
    AppendHash hash;
    if (content.size() >= end)
        hash.Add(std::string_view(content).substr(receipt.oldSize, receipt.added));
    if (content.size() < end || hash.value != receipt.hash)
        return Fail(ECANCELED);
    content.erase(receipt.oldSize + receipt.lineEnd, receipt.added - receipt.lineEnd);
    return WriteFileAtomic(target, content);
}

bool RemoveFile(const fs::path& file) {
    if (sys::Unlink(file, true) || errno == ENOENT) {
        SyncFolder(file.parent_path());
        return true;
    }
    return false;
}

bool NamesOneFile(const fs::path& a, const fs::path& b) {
    sys::FileIdentity id;
    return sys::IdentityOf(a, id) && IsFile(b, id);
}

bool RemoveSecondName(const fs::path& name, const fs::path& kept) {
    if (!SurelyOneFile(name, kept))
        return false;
    if (!sys::Unlink(name, false) && sys::Exists(name) != ENOENT)
        return false;
    SyncFolder(name.parent_path());
    return true;
}

bool RenameNoReplace(const fs::path& from, const fs::path& to) {
    NoteWritten(to);
    // The file's identity, to know it under its new name if the rename's reply
    // is lost.
    sys::FileIdentity moving;
    const bool known = sys::IdentityOf(from, moving);
    if (sys::RenameNoReplace(from, to)) {
        SyncFolder(to.parent_path());
        return true;
    }
    const int error = errno;
    // A rename that was made though it reported failure (a file server that lost
    // its reply): the old name is gone and the new one is the file.
    if (known && sys::Exists(from) == ENOENT && IsFile(to, moving)) {
        SyncFolder(to.parent_path());
        return true;
    }
    if (error != EINVAL && error != ENOSYS)
        return Fail(error);
    // File systems without RENAME_NOREPLACE: link() fails when the target exists.
    // The link is made, then the old name removed, so that a cut between them
    // leaves one file under both names (which the next start-up resolves), never
    // two files or none.
    if (!sys::Link(from, to)) {
        const int linkError = errno;
        // A link made though it reported failure counts as made; a target that is
        // another file is a refusal, and nothing is removed.
        if (!SurelyOneFile(from, to))
            return Fail(linkError);
    }
    if (!sys::Unlink(from, false)) {
        const int unlinkError = errno;
        // Made though it reported failure: the old name is gone.
        if (sys::Exists(from) != ENOENT) {
            // Both names would stand for one file: take the new one back.
            sys::Unlink(to, true);
            return Fail(unlinkError);
        }
    }
    SyncFolder(to.parent_path());
    return true;
}

bool CreateFolder(const fs::path& folder) {
    // Its name in the parent must survive a power cut as much as the file that
    // will be written in it.
    if (sys::MakeFolder(folder))
        SyncFolder(folder.parent_path());
    return IsFolder(folder);
}

std::uint64_t WrittenFilesMark() {
    const std::lock_guard<std::mutex> lock(writtenMutex);
    return writtenCalls;
}

std::vector<fs::path> FilesWrittenSince(std::uint64_t mark) {
    const std::lock_guard<std::mutex> lock(writtenMutex);
    std::vector<fs::path> files;
    for (const auto& [file, call] : WrittenFiles()) {
        if (call >= mark)
            files.emplace_back(file);
    }
    return files;
}

}  // namespace torvane
