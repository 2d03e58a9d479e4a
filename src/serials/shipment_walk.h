#pragma once
// Reading the shipment tree the way the serial registry needs it: the walk of
// the three folder levels below the work folder, its listings, and reads of any
// file in bounded chunks through one fixed buffer. What every platform shares is
// in shipment_walk.cpp; the walk itself is each platform's:
// shipment_walk_posix.cpp, or shipment_walk_portable.cpp (Windows', built on
// other systems too for its tests), the build choosing one.
//
// The fault hook of the file layer (SetFileCallHook) reaches every system call
// here, so tests can make any of them fail:
// - a file read by its path (ReadFileChunks: the warehouse, a file remembered by
//   the index, every file of the portable walk) is opened, examined, read and
//   closed through the file layer's own calls (common/file_sys.h);
// - the POSIX walk reads each file it meets through the same read call, but opens
//   folders and files relative to the folder it holds open (openat, fdopendir,
//   fstatat), which spares a path lookup per file: the file layer names files by
//   path and has no such calls, so the walk asks the hook itself (FileCallFault)
//   before each of them, and before each read of a folder's entries (List);
// - the portable walk lists folders and examines links with std::filesystem,
//   which no hook reaches: it asks the hook before each listing (Open), each
//   entry listed (List) and each examination (Stat) the same way.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/file_io.h"
#include "common/line_format.h"
#include "common/native_path.h"

namespace torvane {

// The levels between the work folder and its shipment files.
inline constexpr int kShipmentDepth = 3;

// Whether a file name matches "*.sp?": ".sp" followed by exactly one character.
// The second form takes a name as the system spells it (the same function but
// on Windows).
bool IsShipmentFileName(std::string_view name);
bool IsShipmentFileName(NativeView name);

// Bytes a buffer keeps free after the data, so that a reader may load 16 bytes
// from any position before the end of a chunk.
inline constexpr std::size_t kReadSlack = 16;

// A fixed-size byte buffer kept across reads, so that a walk allocates once and a
// file of any size costs the same memory. Files are handed over in chunks:
//
// - a file shorter than the buffer arrives whole, in one chunk, after one read;
// - otherwise each chunk ends just after a LF or, inside a line longer than the
//   buffer, at a whole number of pieces from where that line (or its previous
//   chunk) began, never between a CR and the LF that follows it.
//
// So every chunk can be read as if a line began there: its pieces, the CR dropped
// before a LF and the serials they hold are exactly those of the whole file.
class ReadBuffer {
public:
    static constexpr std::size_t kDefaultSize = std::size_t{1} << 20;
    static constexpr std::size_t kMinSize = kPieceLength + 1;

    // size: the most a chunk holds (raised to kMinSize).
    explicit ReadBuffer(std::size_t size = kDefaultSize);
    char* Data() { return data_.get(); }
    std::size_t Size() const { return size_; }

private:
    std::size_t size_;
    std::unique_ptr<char[]> data_;
};

// One chunk of a file (see ReadBuffer); at least kReadSlack readable bytes follow
// it. A file's chunks come first to last; an empty file gives one empty chunk.
struct FileChunk {
    std::string_view bytes;
    bool first = false;  // the file's first chunk
    bool last = false;   // its last: the file has been read to its end
};
// Returning true ends the read (and the walk).
using ChunkFn = std::function<bool(const FileChunk&)>;

enum class ReadResult {
    Read,      // to its end
    Stopped,   // the chunk function ended it
    Missing,   // no such file
    NotAFile,  // not a regular file (a folder, a pipe, a device): not read at all
    Failed,    // could not be opened or read to its end
};

// Reads one regular file in chunks.
ReadResult ReadFileChunks(const std::filesystem::path& file, ReadBuffer& buffer,
                          const ChunkFn& chunk);

// A chunk of a shipment file met by the walk: its folder (the path formed from
// the work folder as given, ending with a separator) and its name; the file's
// path is folder + name.
struct ShipmentChunk {
    NativeView folder;
    NativeView name;
    FileChunk chunk;
};
// Returning true ends the walk.
using ShipmentVisitor = std::function<bool(const ShipmentChunk&)>;

struct WalkReport {
    bool stopped = false;            // the visitor ended the walk
    bool workFolderMissing = false;  // the work folder is not there or is not a folder
    // Folders and files of the tree that could not be read, or not to their end:
    // no permission, an I/O error, a link that leads nowhere (a share not mounted).
    std::size_t unreadable = 0;
    NativeString firstUnreadable;  // the first of them, spelled as the walk forms paths
};

// Visits every shipment file: regular files named "*.sp?" exactly three folder
// levels below the work folder, through folders whose names do not begin with "."
// (links followed, except one back to a folder on the way down). Everything else
// (files at other levels, folders, pipes and devices named like shipment files)
// is passed over; what cannot be read is passed over and counted.
WalkReport WalkShipmentFiles(const std::filesystem::path& workFolder, ReadBuffer& buffer,
                             const ShipmentVisitor& visit);

// What a listing of the tree meets, in the walk's order. A folder three levels
// down (whose files ListFolderFiles lists), or a folder that could not be read
// (counted as the walk counts it):
struct ListedFolder {
    NativeView path;  // without a final separator
    bool unreadable = false;
    // The folder open, handed over to the receiver, who closes it; -1 where the
    // walk does not open it (a folder three levels down is not opened: on a file
    // server that would cost a round trip the listing of its files can take).
    int fd = -1;
};
using ListedFolderFn = std::function<void(const ListedFolder&)>;

// A shipment file of such a folder, or a file or the folder itself that could
// not be read:
struct ListedFile {
    NativeView folder;  // as a ShipmentChunk's; for what could not be read, its whole path
    NativeView name;    // empty for what could not be read
    bool unreadable = false;
    // Listed as a regular file, not a link: opened without following one.
    bool regular = false;
    bool stamped = false;  // stamp is what the listing saw (asked for, and had)
    FileStamp stamp;
    // The folder open (-1 where the walk holds none): the file may be opened by
    // its name in it.
    int folderFd = -1;
};
using ListedFn = std::function<void(const ListedFile&)>;

// Lists the folders the walk would read files from, in its order, without
// listing their files (see WalkShipmentFiles for what it passes over). The
// report's counts include what was listed as unreadable.
WalkReport ListShipmentFolders(const std::filesystem::path& workFolder,
                               const ListedFolderFn& listed);

// Whether the folder is on a local disk's file system (ext4, XFS, Btrfs, tmpfs),
// whose calls wait on no server: false where that is not known (another file
// system, or a system that does not say).
bool OnLocalDisk(NativeView folder);

// Lists the files the walk would read in one such folder, in the walk's order;
// with stamps, each file's stamp as the listing sees it (on a file server a
// status right after a listing costs no further round trip). fd is the folder
// open (left open), or -1: the folder is then opened here and handed back open
// for the caller to close (still -1 where it could not be, or where the walk
// holds no descriptors); a folder that cannot be opened is listed as unreadable.
void ListFolderFiles(NativeView folder, int& fd, bool stamps, const ListedFn& listed);

// Reads a listed file in chunks as the walk would have: Missing when it has gone
// since (nothing to count), NotAFile when it is no longer a regular file (passed
// over), Failed when it cannot be read (counted). stamp, when given, gets the
// stamp of what was opened.
ReadResult ReadListedFile(const ListedFile& file, ReadBuffer& buffer, const ChunkFn& chunk,
                          FileStamp* stamp = nullptr);

// A file read whole into memory (size bytes), with kReadSlack bytes after it.
struct WholeFile {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;  // of data
    std::size_t size = 0;
};

// Reads a listed file whole in one read when it is shorter than limit (the
// bytes a chunk of a read buffer of that size holds, so that the file is the one
// chunk a chunked read would give): Read. Stopped when it is not (or grew while
// read): it is then to be read in chunks. Otherwise as ReadListedFile. whole's
// memory is used when it has room enough, else replaced; size is set only for
// Read.
ReadResult ReadListedWhole(const ListedFile& file, std::size_t limit, WholeFile& whole,
                           FileStamp* stamp = nullptr);

// Whether the walk of this work folder would reach this file under this very
// path (the same spelling, three folders that do not begin with ".", a "*.sp?"
// name).
bool IsShipmentPathIn(const std::filesystem::path& file, const std::filesystem::path& workFolder);

}  // namespace torvane
