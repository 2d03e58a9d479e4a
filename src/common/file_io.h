#pragma once
// File primitives shared by every part that reads or writes shipment and
// warehouse files: native paths from UTF-8, whole-file reads, line pieces read the
// way a fixed-size line buffer would, crash-safe rewrites, appends that undo
// themselves on failure, and a rename that never replaces.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace torvane {

std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);

// Reads the whole file. False when it cannot be opened or read (a folder, a
// missing file, no access, anything but a regular file: a pipe or a device would
// block or never end).
bool ReadFileBytes(const std::filesystem::path& path, std::string& out);

// Drops every CR that stands just before a LF, as a text-mode read does.
void DropCrBeforeLf(std::string& text);

// Calls piece() for each piece of the text the way fgets() with a buffer of
// maxPiece + 1 bytes returns them: up to and including the next LF, never more
// than maxPiece bytes. A last line without LF is one more piece.
void ForEachPiece(std::string_view text, std::size_t maxPiece,
                  const std::function<void(std::string_view)>& piece);

// Replaces the file's content as one step: the bytes go to a temporary file in the
// same folder (named so that no listing of "*.sp?" takes it), which is flushed,
// synced and renamed over the target; then the folder is synced. On failure the
// target is left as it was and false is returned.
//
// When backup is not empty, the target exists and backup does not, backup is first
// made to hold the target's current content (a hard link, or a copy where links
// are not possible), without a moment in which the target is missing.
bool WriteFileAtomic(const std::filesystem::path& target, std::string_view bytes,
                     const std::filesystem::path& backup = {});

// What an append did, so that it can be taken back.
struct AppendReceipt {
    bool created = false;       // the file did not exist before
    std::uint64_t oldSize = 0;  // its size before, when it existed
};

// Appends the bytes and syncs the file (created when missing). When any step
// fails, the file is cut back to its old size (removed if it did not exist) and
// false is returned.
bool AppendFileBytes(const std::filesystem::path& target, std::string_view bytes,
                     AppendReceipt* receipt = nullptr);

// Takes back a successful append: the file is cut to its old size, or removed
// when the append created it. False when that could not be done.
bool UndoAppend(const std::filesystem::path& target, const AppendReceipt& receipt);

// Removes a file that a failed command had made, so taking that command back; true
// when it is gone (or was never there).
bool RemoveFile(const std::filesystem::path& file);

// Renames from to to, failing (false) when to exists already, on every platform.
// Never leaves both names in place.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates one folder; the result says whether it exists afterwards.
bool CreateFolder(const std::filesystem::path& folder);

// The calls to the file system that the functions above make. Tests put a hook
// in front of them to make any one of them fail (or to stop the process there);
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
};
const char* FileCallName(FileCall call);

// Called before each call; a non-zero answer is that call's errno and the call
// is not made (a write first writes half of what it was given, as a disk that
// fills up part-way does). undo is true for the calls that put things back after
// an earlier failure.
using FileCallHook = std::function<int(FileCall call, bool undo)>;
void SetFileCallHook(FileCallHook hook);

// For readers that make their own system calls (the walk of the shipment tree):
// the errno the hook asks this call to fail with, or 0 to make it.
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
