// The walk's part that every platform shares: the names and paths it takes, the
// read of a file in chunks through the fixed buffer, and the reads of a listed
// file. The walk itself, and how a listed file is opened, are each platform's
// (shipment_walk_posix.cpp, shipment_walk_portable.cpp).
#include "serials/shipment_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "common/file_io.h"
#include "common/file_sys.h"
#include "common/line_format.h"
#include "serials/shipment_walk_base.h"

namespace torvane {
namespace fs = std::filesystem;

namespace walk {

void AppendComponent(NativeString& path, NativeView name) {
    if (!path.empty() && !IsPathSeparator(path.back()))
        path += fs::path::preferred_separator;
    path.append(name.data(), name.size());
}

bool Faulted(FileCall call) {
    const int e = FileCallFault(call);
    if (e != 0)
        errno = e;
    return e != 0;
}

bool Vanished(int error) {
    return error == ENOENT || error == ENOTDIR;
}

namespace {

// Reads a file to its end through the buffer, chunk by chunk (see ReadBuffer).
// read(to, n) returns the bytes read, fewer than n only at the end of the file (a
// regular file gives fewer bytes than asked only there; only a fatal signal cuts
// such a read short), or -1 on an error. So a file shorter than the buffer costs
// one read.
template <class Read>
ReadResult ReadChunks(Read&& read, ReadBuffer& buffer, const ChunkFn& chunk) {
    char* const data = buffer.Data();
    const std::size_t size = buffer.Size();
    std::size_t kept = 0;  // bytes carried over to the front of the buffer
    bool first = true;
    for (;;) {
        const std::size_t room = size - kept;
        const std::ptrdiff_t n = read(data + kept, room);
        if (n < 0)
            return ReadResult::Failed;
        const std::size_t filled = kept + static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < room) {
            return chunk({std::string_view(data, filled), first, true}) ? ReadResult::Stopped
                                                                        : ReadResult::Read;
        }
        // Full: hand over the whole lines; a line longer than the buffer goes in
        // whole pieces, with at least one byte held back. That byte is no LF (there
        // is none), so a CR at the cut is not one a text-mode read would drop.
        const std::size_t lf = std::string_view(data, filled).rfind('\n');
        const std::size_t cut = lf != std::string_view::npos
                                    ? lf + 1
                                    : (filled - 1) / kPieceLength * kPieceLength;
        if (chunk({std::string_view(data, cut), first, false}))
            return ReadResult::Stopped;
        first = false;
        kept = filled - cut;
        std::memmove(data, data + cut, kept);
    }
}

}  // namespace

ReadResult ReadDescriptor(int fd, ReadBuffer& buffer, const ChunkFn& chunk) {
    return ReadChunks(
        [fd](char* to, std::size_t n) -> std::ptrdiff_t {
            return static_cast<std::ptrdiff_t>(sys::Read(fd, to, n));
        },
        buffer, chunk);
}

ReadResult NotOpened(const fs::path& file) {
    if (Vanished(errno))
        return ReadResult::Missing;
    std::error_code ec;
    const fs::file_type type = fs::status(file, ec).type();
    // A link that leads back to itself can never become a file.
    if (ec == std::errc::too_many_symbolic_link_levels)
        return ReadResult::NotAFile;
    const bool other = !ec && type != fs::file_type::regular && type != fs::file_type::not_found &&
                       type != fs::file_type::none;
    return other ? ReadResult::NotAFile : ReadResult::Failed;
}

}  // namespace walk

namespace {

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

ReadBuffer::ReadBuffer(std::size_t size)
    : size_(std::max(size, kMinSize)), data_(new char[size_ + kReadSlack]) {}

ReadResult ReadFileChunks(const fs::path& file, ReadBuffer& buffer, const ChunkFn& chunk) {
    // The file layer's open, status and reads. Opening a pipe does not wait for a
    // writer; nothing but a regular file is read.
    const int fd = sys::Open(file, sys::OpenFor::Reading);
    if (fd < 0)
        return walk::NotOpened(file);
    sys::FileSize size = 0;
    bool regular = false;
    ReadResult result = ReadResult::Failed;
    if (sys::FileStat(fd, size, regular))
        result = regular ? walk::ReadDescriptor(fd, buffer, chunk) : ReadResult::NotAFile;
    sys::Close(fd);
    return result;
}

ReadResult ReadListedFile(const ListedFile& file, ReadBuffer& buffer, const ChunkFn& chunk,
                          FileStamp* stamp) {
    sys::FileSize size = 0;
    ReadResult result;
    const int fd = walk::OpenListed(file, stamp, size, result);
    if (fd < 0)
        return result;
    result = walk::ReadDescriptor(fd, buffer, chunk);
    walk::CloseListed(fd);
    return result;
}

ReadResult ReadListedWhole(const ListedFile& file, std::size_t limit, WholeFile& whole,
                           FileStamp* stamp) {
    sys::FileSize size = 0;
    ReadResult result;
    const int fd = walk::OpenListed(file, stamp, size, result);
    if (fd < 0)
        return result;
    result = ReadResult::Stopped;
    // One read of one byte more than its size: fewer bytes than asked is the
    // whole file, as a chunked read finds its end.
    if (size >= 0 && static_cast<std::uint64_t>(size) + 1 < limit) {
        const auto ask = static_cast<std::size_t>(size) + 1;
        if (!whole.data || whole.capacity < ask + kReadSlack) {
            whole.data.reset(new char[ask + kReadSlack]);
            whole.capacity = ask + kReadSlack;
        }
        const long long n = sys::Read(fd, whole.data.get(), ask);
        if (n < 0) {
            result = ReadResult::Failed;
        } else if (static_cast<std::size_t>(n) < ask) {
            whole.size = static_cast<std::size_t>(n);
            std::memset(whole.data.get() + whole.size, 0, kReadSlack);
            result = ReadResult::Read;
        }
    }
    walk::CloseListed(fd);
    return result;
}

bool IsShipmentPathIn(const fs::path& file, const fs::path& workFolder) {
    NativeString prefix = workFolder.native();
    if (prefix.empty())
        return false;
    walk::AppendComponent(prefix, {});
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

}  // namespace torvane
