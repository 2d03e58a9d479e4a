#pragma once
// File primitives shared by every part that reads or writes shipment and
// warehouse files: native paths from UTF-8, bounded whole-file reads, a file read
// in line pieces (cut as line_format.h says) whatever its size, crash-safe rewrites that keep the
// file's permission bits, appends that never glue onto an unterminated line and undo themselves on
// failure, and a rename that never replaces. Every change to a folder is synced
// and retried once; what still could not be confirmed is counted, so that the
// caller can say so.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);

// The most ReadFileBytes() takes unless told otherwise. A file that may be larger
// is read in pieces (ReadFilePieces).
inline constexpr std::size_t kMaxWholeFileBytes = std::size_t{64} << 20;

// Reads the whole file, in pieces of a fixed size, holding no more than the file
// and never more than maxBytes. False when it cannot be opened or read (a folder,
// a missing file, no access, anything but a regular file: a pipe or a device would
// block or never end), when it holds more than maxBytes (errno EFBIG), or when the
// memory for it cannot be had (ENOMEM); out is then empty.
bool ReadFileBytes(const std::filesystem::path& path, std::string& out,
                   std::size_t maxBytes = kMaxWholeFileBytes);

// The size of a regular file, links followed. Nothing when the path is missing
// (errno ENOENT), is not a regular file (EINVAL) or cannot be examined.
std::optional<std::uint64_t> RegularFileSize(const std::filesystem::path& path);

// How a read of a file in pieces ended.
enum class PieceRead {
    Done,       // the end of the file was reached, or piece() asked to stop
    NotOpened,  // missing, no access, or not a regular file
    Failed,     // a read failed part-way; the pieces before it were delivered
};

// Reads a file in the pieces ForEachPiece() gives for its content with every CR
// that stands just before a LF dropped, as fgets() on a text stream does (see
// line_format.h), without holding more than one fixed buffer whatever the file's
// size. piece() returns
// false to stop the read there. Only regular files are read: a pipe or a device
// (which could block or never end) is not opened.
PieceRead ReadFilePieces(const std::filesystem::path& path, std::size_t maxPiece,
                         const std::function<bool(std::string_view)>& piece);

// Reads a regular file as it stands on disk, in blocks of up to 64 KiB, one
// fixed buffer whatever the file's size; block() returns false to stop there.
PieceRead ReadFileBlocks(const std::filesystem::path& path,
                         const std::function<bool(std::string_view)>& block);

// Replaces the file's content as one step: the bytes go to a temporary file in the
// same folder, ".<name>.<12 lower-case hex digits>.tmp" (so that no listing of
// "*.sp?" takes it), which is flushed, synced and renamed over the target; then
// the folder is synced. On failure the target is left as it was and false is
// returned.
//
// The new file keeps the old one's permission bits, and its group where the user
// belongs to that group (on POSIX systems; the owner is whoever writes). Once the
// rename is done, temporary files of that pattern older than a minute are
// removed from the folder: leftovers of a save cut short, by this desk or another.
//
// A rename that reports failure is not taken at its word: a file server may have
// made it and lost its reply. When the temporary is gone and the target holds
// exactly the new bytes, the save is done and counts as a success.
//
// When backup is not empty, the target exists and backup does not, backup is first
// made to hold the target's current content (a hard link, or a copy where links
// are not possible), without a moment in which the target is missing.
bool WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes,
                     const std::filesystem::path& backup = {});

// Whether a file name has the pattern of WriteFileAtomic's temporary files:
// ".", a name of at least one character, ".", 12 digits or letters a-f, ".tmp".
bool IsTemporaryFileName(const std::filesystem::path& fileName);

// How many changes to a folder (a rename, a file created or removed, a folder
// created in it) could not be made durable on this thread: the folder's sync
// failed and failed again when tried once more. The change itself stands; only
// its surviving a power cut is not proven. A caller compares the count before and
// after a save to learn whether that save is confirmed on disk.
std::uint64_t UnconfirmedFolderSyncs();

// What an append did, so that it can be taken back, and only it.
struct AppendReceipt {
    bool created = false;       // the file did not exist before
    std::uint64_t oldSize = 0;  // its size before, where the appended bytes begin
    std::uint64_t added = 0;    // how many bytes it appended, a line end put first included
    std::uint64_t lineEnd = 0;  // of those, the line end given to an unterminated last line
    std::uint64_t hash = 0;     // what recognises the appended bytes (a 64-bit hash)
    // Set by an append that failed: cutting the file back failed too, so some of
    // its bytes may be in the file.
    bool leftBehind = false;
};

// Appends the bytes and syncs the file (created when missing). A file that is not
// empty and does not end with LF first gets the line end it lacks (CR LF, or LF
// after a CR), so that the bytes start a line of their own. When any step fails,
// the file is cut back to its old size (removed if it did not exist) and false is
// returned (the receipt's leftBehind set when that cut-back failed too). What
// such an append left at the file's end is cut away by the next append to the
// file in this process, before it writes, while it is still there as it was.
bool AppendFileBytes(const std::filesystem::path& target, std::string_view bytes,
                     AppendReceipt* receipt = nullptr);

// Takes back a successful append, and nothing else: the bytes at the old end
// must still be the ones appended (else the file is left alone and false is
// returned, errno ECANCELED). When the file ends with them, it is cut back to its
// old size, or removed when the append created it; when other lines follow them
// (another desk's append since), the file is rewritten without them
// (WriteFileAtomic), those lines and the line end the append gave an
// unterminated last line kept. False when that could not be done. Meant to be
// called while no one else appends to the file (the caller holds its lock):
// otherwise a line appended during the undo may be lost by the rewrite.
bool UndoAppend(const std::filesystem::path& target, const AppendReceipt& receipt);

// Removes a file that a failed command had made, so taking that command back; true
// when it is gone (or was never there).
bool RemoveFile(const std::filesystem::path& file);

// Renames from to to, failing (false) when to exists already, on every platform.
// A rename that reports failure though it was made (from gone, to the same file)
// is a success. Where the file system cannot refuse an existing target in one
// call, the file is linked under the new name, the link checked (a link made
// though reported failed counts; a target that is another file is a refusal, and
// nothing is removed), then the old name removed (a removal made though reported
// failed counts). Only a cut between those two steps leaves both names, for one
// file: NamesOneFile() tells that case, which the registry's start-up resolves.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether the two paths name one file (hard links of each other, or one name
// twice): same volume and same file number. False when either cannot be examined.
bool NamesOneFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Removes name when it is another name of the file kept (a hard link of it), so
// that the file stays under kept alone; true when it was, and is gone now. Two
// different files are left alone.
bool RemoveSecondName(const std::filesystem::path& name, const std::filesystem::path& kept);

// Every file this process has written through WriteFileAtomic, AppendFileBytes
// or RenameNoReplace (as its target), each under the number of its last such
// call, a call that failed included (it may have changed the file). The
// search window reads the shipment files written since the index was built,
// as the index does not know what moved into them. Mark is the number the
// next call will take.
std::uint64_t WrittenFilesMark();
std::vector<std::filesystem::path> FilesWrittenSince(std::uint64_t mark);

// Creates one folder; the result says whether it exists afterwards. A folder made
// here is synced in its parent.
bool CreateFolder(const std::filesystem::path& folder);

// What tells that a file's content is the one seen before: its size, its
// modification and change times (nanoseconds, the file system's own clock) and
// its number on its volume. A rewrite that keeps the size and puts the old
// modification time back still moves the change time; a rewrite through a new
// file gives a new number.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    std::uint64_t number = 0;
    bool operator==(const FileStamp&) const = default;
};

// The calls to the file system that the functions above make (one file of them
// per platform: file_sys_posix.cpp, file_sys_windows.cpp). Tests put a hook in
// front of them to make any one of them fail (or to stop the process there);
// without a hook nothing is added but one test of an empty function.
enum class FileCall {
    Open,
    Read,
    Write,
    Sync,
    Close,
    Rename,
    Link,
    Unlink,
    Truncate,
    Stat,
    MakeFolder,
    SyncFolder,
    Chmod,  // the permission bits and group given to a rewrite's new file
    List,   // a read of a folder's entries (leftover temporary files, the walk)
    Lock,   // a byte-range lock taken on the desks' lock file
};
const char* FileCallName(FileCall call);

// Called before each call; a positive answer is that call's errno and the call
// is not made (a write first writes half of what it was given, as a disk that
// fills up part-way does). A negative answer -e is a file server whose reply is
// lost: for a Rename, a Link and an Unlink the call is made, then reports failure
// with errno e; for the other calls it is the same as e. undo is true for the
// calls that put things back after an earlier failure.
// An empty hook lets every call through. Returns the hook it replaces, so that
// a test can put that one back.
using FileCallHook = std::function<int(FileCall call, bool undo)>;
FileCallHook SetFileCallHook(FileCallHook hook);

// Whether a hook is set. Work spread over several threads runs on the calling
// thread alone while one is, so that the calls come in the order a test counts.
bool HasFileCallHook();

// For readers that make their own system calls (the walk's opens relative to an
// open folder): the errno the hook asks this call to fail with, or 0 to make it.
int FileCallFault(FileCall call);

// While one is alive, the calls made on this thread put things back after an
// earlier failure (the undo of a command made of several writes).
class UndoScope {
public:
    UndoScope();
    ~UndoScope();
    UndoScope(const UndoScope&) = delete;
    UndoScope& operator=(const UndoScope&) = delete;
};

}  // namespace torvane
