#pragma once
// What the files of the walk share (internal to them: shipment_walk.cpp, and
// the walk of each platform, shipment_walk_posix.cpp or shipment_walk_portable.cpp,
// the build choosing one): the forming of paths, the fault hook's word on the
// calls the walk makes itself, the chunked read of an open file, and the base
// of both walkers, which hands on what they meet and counts what could not be
// read. Each platform's file defines the calls declared at the end.

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>

#include "common/file_io.h"
#include "common/file_sys.h"
#include "common/native_path.h"
#include "serials/shipment_walk.h"

namespace torvane::walk {

// folder + separator + name, as the walk forms paths (no second separator when the
// folder already ends with one).
void AppendComponent(NativeString& path, NativeView name);

// Whether the fault hook makes this call fail; errno then holds its error.
bool Faulted(FileCall call);

// Gone between the listing and the call: nothing was there to read.
bool Vanished(int error);

// Reads an open file through the file layer's read (the hook; interrupted reads
// made again).
ReadResult ReadDescriptor(int fd, ReadBuffer& buffer, const ChunkFn& chunk);

// What a file that could not be opened for reading (errno set by the open) is
// to a read: gone (Missing), not a regular file (Windows refuses to open a
// folder at all: it is passed over, as the status of an open one says
// elsewhere), or unreadable (Failed).
ReadResult NotOpened(const std::filesystem::path& file);

// What the two walks share: whom they hand what they meet to, and how
// they count what could not be read. Chain is how a walk knows the folders on
// its way down.
template <class Chain>
class WalkerBase {
public:
    // A walk that reads the files.
    WalkerBase(ReadBuffer& buffer, const ShipmentVisitor& visit)
        : buffer_(&buffer), visit_(&visit) {}
    // A listing of folders.
    explicit WalkerBase(const ListedFolderFn& folders) : folders_(&folders) {}
    // A listing of one folder's files.
    WalkerBase(const ListedFn& listed, bool stamps) : listed_(&listed), stamps_(stamps) {}

protected:
    // Counts what could not be read: the first `length` characters of the path,
    // followed by name when there is one.
    void Unreadable(std::size_t length, NativeView name) {
        if (report_.unreadable++ == 0 || listed_ || folders_) {
            NativeString what(path_, 0, length);
            if (!name.empty())
                AppendComponent(what, name);
            if (listed_) {
                ListedFile item;
                item.folder = what;
                item.unreadable = true;
                (*listed_)(item);
            }
            if (folders_)
                (*folders_)(ListedFolder{what, true, -1});
            if (report_.unreadable == 1)
                report_.firstUnreadable = std::move(what);
        }
    }

    ReadBuffer* const buffer_ = nullptr;
    const ShipmentVisitor* const visit_ = nullptr;
    const ListedFn* const listed_ = nullptr;
    const ListedFolderFn* const folders_ = nullptr;
    const bool stamps_ = false;
    WalkReport report_;
    NativeString path_;
    Chain chain_{};
};

// Each platform's own (shipment_walk_posix.cpp, shipment_walk_portable.cpp):
// Opens a listed file for reading: the descriptor, or -1 with the result to
// give (Missing, NotAFile or Failed); stamp, when given, gets its stamp.
int OpenListed(const ListedFile& file, FileStamp* stamp, sys::FileSize& size, ReadResult& result);
// Closes what OpenListed opened.
void CloseListed(int fd);

}  // namespace torvane::walk
