#include "serials/shipment_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/file_sys.h"
#include "common/line_format.h"

// The portable walk (std::filesystem and stdio) serves Windows; POSIX systems use
// openat/readdir/read, which spare a path lookup and a stat per file. Defining
// TORVANE_PORTABLE_WALK builds the portable one anywhere, to test it.
#if defined(_WIN32) || defined(TORVANE_PORTABLE_WALK)
#define TORVANE_SCAN_PORTABLE 1
#include <memory>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#endif
#else
#define TORVANE_SCAN_PORTABLE 0
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace torvane {
namespace fs = std::filesystem;

namespace {

constexpr auto kSeparator = fs::path::preferred_separator;

// folder + separator + name, as the walk forms paths (no second separator when the
// folder already ends with one).
void AppendComponent(NativeString& path, NativeView name) {
    if (!path.empty() && !IsPathSeparator(path.back()))
        path += kSeparator;
    path.append(name.data(), name.size());
}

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

const char* Search(const char* from, const char* end, std::string_view needle) {
#if defined(__GLIBC__) || defined(__APPLE__) || defined(__FreeBSD__)
    return static_cast<const char*>(
        ::memmem(from, static_cast<std::size_t>(end - from), needle.data(), needle.size()));
#else
    const std::string_view hay(from, static_cast<std::size_t>(end - from));
    const auto at = hay.find(needle);
    return at == hay.npos ? nullptr : from + at;
#endif
}

// The general form, for needles the fast path cannot take (empty, longer than a
// piece, holding CR or LF).
std::optional<std::string> FindPieceSlow(std::string_view bytes, std::string_view needle) {
    std::string text(bytes);
    DropCrBeforeLf(text);
    std::optional<std::string> found;
    ForEachPiece(text, kPieceLength, [&](std::string_view piece) {
        if (!found && piece.find(needle) != piece.npos)
            found = std::string(piece);
    });
    return found;
}

// Whether the fault hook makes this call fail; errno then holds its error.
bool Faulted(FileCall call) {
    const int e = FileCallFault(call);
    if (e != 0)
        errno = e;
    return e != 0;
}

const char* LastLf(const char* data, std::size_t size) {
#if defined(__GLIBC__)
    return static_cast<const char*>(::memrchr(data, '\n', size));
#else
    for (const char* p = data + size; p > data;) {
        if (*--p == '\n')
            return p;
    }
    return nullptr;
#endif
}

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
        const char* lf = LastLf(data, filled);
        const std::size_t cut = lf ? static_cast<std::size_t>(lf - data) + 1
                                   : (filled - 1) / kPieceLength * kPieceLength;
        if (chunk({std::string_view(data, cut), first, false}))
            return ReadResult::Stopped;
        first = false;
        kept = filled - cut;
        std::memmove(data, data + cut, kept);
    }
}

// Gone between the listing and the call: nothing was there to read.
bool Vanished(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// Reads an open file through the file layer's read (the hook; interrupted reads
// made again).
ReadResult ReadDescriptor(int fd, ReadBuffer& buffer, const ChunkFn& chunk) {
    return ReadChunks(
        [fd](char* to, std::size_t n) -> std::ptrdiff_t {
            return static_cast<std::ptrdiff_t>(sys::Read(fd, to, n));
        },
        buffer, chunk);
}

// What a file that could not be opened for reading (errno set by the open) is
// to a read: gone (Missing), not a regular file (Windows refuses to open a
// folder at all: it is passed over, as the status of an open one says
// elsewhere), or unreadable (Failed).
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

// What the two walks below share: whom they hand what they meet to, and how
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

#if !TORVANE_SCAN_PORTABLE

int OpenAt(int folder, const char* name, int flags) {
    if (Faulted(FileCall::Open))
        return -1;
    return ::openat(folder, name, flags | O_CLOEXEC);
}

bool StatAt(int folder, const char* name, struct stat& st) {
    return !Faulted(FileCall::Stat) && ::fstatat(folder, name, &st, 0) == 0;
}

bool StatOf(int fd, struct stat& st) {
    return !Faulted(FileCall::Stat) && ::fstat(fd, &st) == 0;
}

// The folders from the work folder down to the one being walked. A link back to
// one of them is not followed: it would show the files of a higher level (the
// warehouse among them) as shipment files, and the same ones again and again.
struct FolderId {
    dev_t dev;
    ino_t ino;
};
using FolderChain = FolderId[kShipmentDepth];

bool IsOnChain(const FolderChain& chain, int depth, const struct stat& st) {
    for (int i = 0; i <= depth; ++i) {
        if (chain[i].dev == st.st_dev && chain[i].ino == st.st_ino)
            return true;
    }
    return false;
}

class Walker : public WalkerBase<FolderChain> {
public:
    using WalkerBase::WalkerBase;

    // The files of one folder three levels down: fd is the folder open, or -1 to
    // open it here and hand it back (left -1 when it cannot be opened).
    void ListFolder(NativeView folder, int& fd) {
        path_.assign(folder);
        if (fd < 0) {
            fd = OpenAt(AT_FDCWD, path_.c_str(), O_RDONLY | O_DIRECTORY);
            if (fd < 0) {
                if (!Vanished(errno))
                    Unreadable(path_.size(), {});
                return;
            }
        }
        const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0) {
            Unreadable(path_.size(), {});
            return;
        }
        Folder(own, kShipmentDepth);
    }

    WalkReport Run(const fs::path& workFolder) {
        path_ = workFolder.native();
        if (path_.empty()) {
            report_.workFolderMissing = true;
            return report_;
        }
        const int fd = Faulted(FileCall::Open)
                           ? -1
                           : ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            if (Vanished(errno)) {
                report_.workFolderMissing = true;
            } else {
                Unreadable(path_.size(), {});
            }
            return report_;
        }
        struct stat st;
        if (!StatOf(fd, st)) {
            ::close(fd);
            Unreadable(path_.size(), {});
            return report_;
        }
        chain_[0] = {st.st_dev, st.st_ino};
        report_.stopped = Folder(fd, 0);
        return report_;
    }

private:
    // Walks the folder open as fd (which this call closes, or hands over to a
    // listing of folders); path_ is its path and chain_[depth] its identity. True
    // when the visitor ended the walk.
    bool Folder(int fd, int depth) {
        if (folders_ && depth == kShipmentDepth) {
            (*folders_)(ListedFolder{path_, false, fd});
            return false;
        }
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            Unreadable(path_.size(), {});
            return false;
        }
        const int dfd = ::dirfd(dir);
        const std::size_t self = path_.size();
        if (depth == kShipmentDepth)
            AppendComponent(path_, {});  // the files' folder, with its separator
        const std::size_t base = path_.size();
        bool stop = false;
        while (!stop) {
            errno = 0;
            const dirent* item = Faulted(FileCall::List) ? nullptr : ::readdir(dir);
            if (!item) {
                if (errno != 0)
                    Unreadable(self, {});
                break;
            }
            if (depth < kShipmentDepth) {
                stop = Subfolder(dfd, *item, depth);
            } else {
                stop = File(dfd, *item);
            }
            path_.resize(base);
        }
        path_.resize(self);
        ::closedir(dir);
        return stop;
    }

    bool Subfolder(int dfd, const dirent& item, int depth) {
        const char* name = item.d_name;
        if (name[0] == '.')
            return false;
        const unsigned char type = item.d_type;
        if (type != DT_DIR) {
            if (type != DT_LNK && type != DT_UNKNOWN)
                return false;  // a file: nothing is read at this level
            // A link or an unknown kind: a folder only when it leads to one. A
            // link that leads nowhere may be a share not mounted yet.
            struct stat st;
            if (!StatAt(dfd, name, st)) {
                if (type == DT_LNK || !Vanished(errno))
                    Unreadable(path_.size(), name);
                return false;
            }
            if (!S_ISDIR(st.st_mode))
                return false;
        }
        if (folders_ && depth + 1 == kShipmentDepth)
            return ListSubfolder(dfd, name, depth);
        return Enter(dfd, name, name, depth);
    }

    // Enters the subfolder `name` of the folder at depth (path_), opened as
    // `at` relative to dfd, unless it leads back up the way.
    bool Enter(int dfd, const char* at, const char* name, int depth) {
        const int sub = OpenAt(dfd, at, O_RDONLY | O_DIRECTORY);
        if (sub < 0) {
            if (!Vanished(errno))
                Unreadable(path_.size(), name);
            return false;
        }
        struct stat st;
        if (!StatOf(sub, st)) {
            ::close(sub);
            Unreadable(path_.size(), name);
            return false;
        }
        if (IsOnChain(chain_, depth, st)) {
            ::close(sub);
            return false;
        }
        if (depth + 1 < kShipmentDepth)
            chain_[depth + 1] = {st.st_dev, st.st_ino};
        AppendComponent(path_, name);
        return Folder(sub, depth + 1);
    }

    // A folder of shipment files met by a listing of folders: handed over
    // unopened (ListFolderFiles opens it), once its status (which a file server
    // gives with the listing) shows it is no link back up the way.
    bool ListSubfolder(int dfd, const char* name, int depth) {
        struct stat st;
        if (!StatAt(dfd, name, st)) {
            if (!Vanished(errno))
                Unreadable(path_.size(), name);
            return false;
        }
        if (!S_ISDIR(st.st_mode) || IsOnChain(chain_, depth, st))
            return false;
        AppendComponent(path_, name);
        (*folders_)(ListedFolder{path_, false, -1});
        return false;
    }

    bool File(int dfd, const dirent& item) {
        const char* name = item.d_name;
        const NativeView fileName(name);
        if (!IsShipmentFileName(fileName))
            return false;
        const unsigned char type = item.d_type;
        if (listed_)
            return List(dfd, name, type);
        constexpr int kRead = O_RDONLY | O_NOCTTY | O_NONBLOCK;
        int fd = -1;
        if (type == DT_REG) {
            // Known to be a regular file: no status needed. Not following a link
            // keeps it so if the name is replaced meanwhile.
            fd = OpenAt(dfd, name, kRead | O_NOFOLLOW);
        } else if (type == DT_LNK || type == DT_UNKNOWN) {
            // Only a regular file is read; pipes and devices are never opened.
            struct stat st;
            if (!StatAt(dfd, name, st)) {
                // A link that leads back to itself can never become a file.
                if (errno != ELOOP && (type == DT_LNK || !Vanished(errno)))
                    Unreadable(path_.size(), fileName);
                return false;
            }
            if (!S_ISREG(st.st_mode))
                return false;
            fd = OpenAt(dfd, name, kRead);
            if (fd >= 0 && (!StatOf(fd, st) || !S_ISREG(st.st_mode))) {
                const int error = errno;
                const bool regular = S_ISREG(st.st_mode);
                ::close(fd);
                if (!regular)
                    return false;
                errno = error;
                fd = -1;
            }
        } else {
            return false;  // a folder, a pipe, a device, a socket
        }
        if (fd < 0) {
            if (!Vanished(errno))
                Unreadable(path_.size(), fileName);
            return false;
        }
        const ReadResult read = ReadDescriptor(fd, *buffer_, [&](const FileChunk& chunk) {
            return (*visit_)({path_, fileName, chunk});
        });
        ::close(fd);
        if (read == ReadResult::Failed)
            Unreadable(path_.size(), fileName);
        return read == ReadResult::Stopped;
    }

    // A shipment file met by a listing: named with what is known of it, and
    // examined first only when the folder could not tell it is a regular file.
    bool List(int dfd, const char* name, unsigned char type) {
        ListedFile file;
        file.folder = path_;
        file.name = name;
        file.folderFd = dfd;
        struct stat st;
        if (type == DT_REG) {
            file.regular = true;
            if (stamps_ && !Faulted(FileCall::Stat) &&
                ::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
                file.stamped = true;
                file.stamp = sys::StampOf(st);
            }
        } else if (type == DT_LNK || type == DT_UNKNOWN) {
            if (!StatAt(dfd, name, st)) {
                if (errno != ELOOP && (type == DT_LNK || !Vanished(errno)))
                    Unreadable(path_.size(), file.name);
                return false;
            }
            if (!S_ISREG(st.st_mode))
                return false;
            file.stamped = true;
            file.stamp = sys::StampOf(st);
        } else {
            return false;
        }
        (*listed_)(file);
        return false;
    }
};

#else

// The same walk with std::filesystem and stdio (see the other walk for what each
// step passes over and counts).
class Walker : public WalkerBase<std::vector<fs::path>> {
public:
    using WalkerBase::WalkerBase;

    void ListFolder(NativeView folder, int&) {
        path_.assign(folder);
        Folder(fs::path(path_), kShipmentDepth);
    }

    WalkReport Run(const fs::path& workFolder) {
        path_ = workFolder.native();
        std::error_code ec;
        if (path_.empty() || !fs::is_directory(workFolder, ec)) {
            if (ec && ec != std::errc::no_such_file_or_directory &&
                ec != std::errc::not_a_directory) {
                Unreadable(path_.size(), {});
            } else {
                report_.workFolderMissing = true;
            }
            return report_;
        }
        chain_.push_back(workFolder);
        report_.stopped = Folder(workFolder, 0);
        return report_;
    }

private:
    bool Folder(const fs::path& folder, int depth) {
        if (folders_ && depth == kShipmentDepth) {
            (*folders_)(ListedFolder{path_, false, -1});
            return false;
        }
        const std::size_t self = path_.size();
        if (Faulted(FileCall::Open)) {
            Unreadable(self, {});
            return false;
        }
#ifdef _WIN32
        if (listed_ && stamps_ && depth == kShipmentDepth && ListStamped())
            return false;
#endif
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) {
            Unreadable(self, {});
            return false;
        }
        if (depth == kShipmentDepth)
            AppendComponent(path_, {});
        const std::size_t base = path_.size();
        bool stop = false;
        while (!stop && it != fs::directory_iterator()) {
            if (Faulted(FileCall::List)) {
                Unreadable(self, {});
                break;
            }
            const NativeString name = it->path().filename().native();
            if (depth < kShipmentDepth) {
                stop = Subfolder(*it, name, depth);
            } else {
                stop = File(*it, name);
            }
            path_.resize(base);
            it.increment(ec);
            if (ec) {
                Unreadable(self, {});
                break;
            }
        }
        path_.resize(self);
        return stop;
    }

#ifdef _WIN32
    // Lists the files of the folder path_ names with what identifies each, in
    // one listing (as a file server's folder query gives them, at no further
    // round trip); a link is examined as the walk examines it and left
    // unstamped. False when the system cannot list so: nothing was listed.
    bool ListStamped() {
        const std::size_t self = path_.size();
        const HANDLE folder = ::CreateFileW(
            path_.c_str(), FILE_LIST_DIRECTORY,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (folder == INVALID_HANDLE_VALUE)
            return false;  // the walk's own listing says what it is
        constexpr DWORD kBytes = 64 * 1024;
        const auto buffer = std::make_unique<std::uint64_t[]>(kBytes / sizeof(std::uint64_t));
        AppendComponent(path_, {});
        const std::size_t base = path_.size();
        bool first = true;
        bool listed = true;
        for (;;) {
            if (Faulted(FileCall::List)) {
                Unreadable(self, {});
                break;
            }
            if (!::GetFileInformationByHandleEx(folder, FileIdBothDirectoryInfo, buffer.get(),
                                                kBytes)) {
                const DWORD error = ::GetLastError();
                if (first && error != ERROR_NO_MORE_FILES && error != ERROR_FILE_NOT_FOUND)
                    listed = false;  // not offered here
                else if (error != ERROR_NO_MORE_FILES)
                    Unreadable(self, {});
                break;
            }
            first = false;
            const auto* at = reinterpret_cast<const unsigned char*>(buffer.get());
            for (;;) {
                const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
                const NativeView name(e->FileName, e->FileNameLength / sizeof(wchar_t));
                if (!(e->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsShipmentFileName(name))
                    ListStampedFile(base, name, *e);
                path_.resize(base);
                if (e->NextEntryOffset == 0)
                    break;
                at += e->NextEntryOffset;
            }
        }
        path_.resize(self);
        ::CloseHandle(folder);
        return listed;
    }

    void ListStampedFile(std::size_t base, NativeView name, const FILE_ID_BOTH_DIR_INFO& e) {
        ListedFile file;
        file.name = name;
        if (e.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            path_.append(name.data(), name.size());
            std::error_code ec;
            const fs::directory_entry item(fs::path(path_), ec);
            path_.resize(base);
            if (ec)
                return;
            if (Dangling(item)) {
                Unreadable(base, name);
                return;
            }
        } else {
            file.stamped = true;
            file.stamp = {static_cast<std::uint64_t>(e.EndOfFile.QuadPart),
                          sys::NsSince1970(e.LastWriteTime.QuadPart),
                          sys::NsSince1970(e.ChangeTime.QuadPart),
                          static_cast<std::uint64_t>(e.FileId.QuadPart)};
        }
        file.folder = NativeView(path_).substr(0, base);  // path_ is as long as base again
        (*listed_)(file);
    }
#endif

    // Whether the item is a link that leads nowhere. One that leads back to
    // itself is not: it can never become a file or a folder.
    static bool Dangling(const fs::directory_entry& item) {
        std::error_code ec;
        if (!item.is_symlink(ec))
            return false;
        const fs::file_status st = fs::status(item.path(), ec);
        if (ec == std::errc::too_many_symbolic_link_levels)
            return false;
        return ec || st.type() == fs::file_type::not_found;
    }

    bool Subfolder(const fs::directory_entry& item, const NativeString& name, int depth) {
        if (name.empty() || name[0] == '.')
            return false;
        std::error_code ec;
        if (Faulted(FileCall::Stat) || Dangling(item)) {
            Unreadable(path_.size(), name);
            return false;
        }
        if (!item.is_directory(ec))
            return false;
        return Enter(name, depth);
    }

    bool Enter(const NativeString& name, int depth) {
        AppendComponent(path_, name);
        const fs::path sub(path_);
        const bool loops = std::any_of(chain_.begin(), chain_.end(), [&](const fs::path& up) {
            std::error_code eec;
            return fs::equivalent(sub, up, eec);
        });
        if (loops)
            return false;
        chain_.push_back(sub);
        const bool stop = Folder(sub, depth + 1);
        chain_.pop_back();
        return stop;
    }

    bool File(const fs::directory_entry& item, const NativeString& name) {
        if (!IsShipmentFileName(NativeView(name)))
            return false;
        if (Dangling(item)) {
            Unreadable(path_.size(), name);
            return false;
        }
        if (listed_) {
            ListedFile file;
            file.folder = path_;
            file.name = name;
#ifndef _WIN32
            struct stat st;
            if (stamps_ && ::stat((path_ + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                file.stamped = true;
                file.stamp = sys::StampOf(st);
            }
#endif
            (*listed_)(file);
            return false;
        }
        const ReadResult read =
            ReadFileChunks(fs::path(path_ + name), *buffer_, [&](const FileChunk& chunk) {
                return (*visit_)({path_, name, chunk});
            });
        if (read == ReadResult::Failed)
            Unreadable(path_.size(), name);
        return read == ReadResult::Stopped;
    }
};

#endif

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

#ifdef _WIN32
bool IsShipmentFileName(std::wstring_view name) {
    for (std::size_t last = 1; last <= 2; ++last) {
        if (name.size() < last + 3)
            return false;
        const std::size_t at = name.size() - last;
        if (name.compare(at - 3, 3, L".sp") != 0)
            continue;
        const auto high = [](wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; };
        const auto low = [](wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
        if (last == 1 && !high(name[at]) && !low(name[at]))
            return true;
        if (last == 2 && high(name[at]) && low(name[at + 1]))
            return true;
    }
    return false;
}
#endif

ReadBuffer::ReadBuffer(std::size_t size)
    : size_(std::max(size, kMinSize)), data_(new char[size_ + kReadSlack]) {}

ReadResult ReadFileChunks(const fs::path& file, ReadBuffer& buffer, const ChunkFn& chunk) {
    // The file layer's open, status and reads. Opening a pipe does not wait for a
    // writer; nothing but a regular file is read.
    const int fd = sys::Open(file, sys::OpenFor::Reading);
    if (fd < 0)
        return NotOpened(file);
    sys::FileSize size = 0;
    bool regular = false;
    ReadResult result = ReadResult::Failed;
    if (sys::FileStat(fd, size, regular))
        result = regular ? ReadDescriptor(fd, buffer, chunk) : ReadResult::NotAFile;
    sys::Close(fd);
    return result;
}

WalkReport WalkShipmentFiles(const fs::path& workFolder, ReadBuffer& buffer,
                             const ShipmentVisitor& visit) {
    return Walker(buffer, visit).Run(workFolder);
}

WalkReport ListShipmentFolders(const fs::path& workFolder, const ListedFolderFn& listed) {
    return Walker(listed).Run(workFolder);
}

void ListFolderFiles(NativeView folder, int& fd, bool stamps, const ListedFn& listed) {
    Walker(listed, stamps).ListFolder(folder, fd);
}

namespace {

// Opens a listed file for reading: the descriptor, or -1 with the result to
// give (Missing, NotAFile or Failed); stamp, when given, gets its stamp.
int OpenListed(const ListedFile& file, FileStamp* stamp, sys::FileSize& size, ReadResult& result) {
    NativeString path(file.folder);
    path += file.name;
    result = ReadResult::Failed;
#if TORVANE_SCAN_PORTABLE
    const int fd = sys::Open(fs::path(path), sys::OpenFor::Reading);
    if (fd < 0) {
        result = NotOpened(fs::path(path));
        return -1;
    }
    bool regular = false;
    const bool known = stamp ? sys::StampOf(fd, *stamp, regular) : sys::FileStat(fd, size, regular);
    if (known) {
        if (stamp)
            size = static_cast<sys::FileSize>(stamp->size);
        if (regular)
            return fd;
        result = ReadResult::NotAFile;
    }
    sys::Close(fd);
    return -1;
#else
    // Listed as a regular file: a link put under its name since is not followed.
    const int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | (file.regular ? O_NOFOLLOW : 0);
    const int fd = file.folderFd >= 0 ? OpenAt(file.folderFd, NativeString(file.name).c_str(), flags)
                                      : OpenAt(AT_FDCWD, path.c_str(), flags);
    if (fd < 0) {
        result = Vanished(errno) ? ReadResult::Missing : ReadResult::Failed;
        return -1;
    }
    struct stat st;
    if (StatOf(fd, st)) {
        if (S_ISREG(st.st_mode)) {
            if (stamp)
                *stamp = sys::StampOf(st);
            size = st.st_size;
            return fd;
        }
        result = ReadResult::NotAFile;
    }
    ::close(fd);
    return -1;
#endif
}

void CloseListed(int fd) {
#if TORVANE_SCAN_PORTABLE
    sys::Close(fd);
#else
    ::close(fd);
#endif
}

}  // namespace

ReadResult ReadListedFile(const ListedFile& file, ReadBuffer& buffer, const ChunkFn& chunk,
                          FileStamp* stamp) {
    sys::FileSize size = 0;
    ReadResult result;
    const int fd = OpenListed(file, stamp, size, result);
    if (fd < 0)
        return result;
    result = ReadDescriptor(fd, buffer, chunk);
    CloseListed(fd);
    return result;
}

ReadResult ReadListedWhole(const ListedFile& file, std::size_t limit, WholeFile& whole,
                           FileStamp* stamp) {
    sys::FileSize size = 0;
    ReadResult result;
    const int fd = OpenListed(file, stamp, size, result);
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
    CloseListed(fd);
    return result;
}

namespace {

#if defined(__linux__)
bool LocalDiskType(unsigned long type) {
    switch (type) {
        case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
            return true;
        default:
            return false;
    }
}
#endif


}  // namespace

bool OnLocalDisk(NativeView folder) {
#if defined(__linux__)
    struct statfs fs;
    return ::statfs(NativeString(folder).c_str(), &fs) == 0 &&
           LocalDiskType(static_cast<unsigned long>(fs.f_type));
#else
    (void)folder;
    return false;
#endif
}


bool IsShipmentPathIn(const fs::path& file, const fs::path& workFolder) {
    NativeString prefix = workFolder.native();
    if (prefix.empty())
        return false;
    AppendComponent(prefix, {});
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

std::optional<std::string> FindPieceContaining(std::string_view bytes, std::string_view needle) {
    if (needle.empty() || needle.size() > kPieceLength ||
        needle.find_first_of("\r\n") != needle.npos) {
        return FindPieceSlow(bytes, needle);
    }
    // The needle holds no CR or LF, so a match lies inside one line's text, where
    // the dropped CR cannot be: offsets within the line are the same before and
    // after dropping it. A match that straddles two pieces does not count.
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    const char* lineStart = begin;
    const char* scanned = begin;
    for (const char* from = begin; from < end;) {
        const char* hit = Search(from, end, needle);
        if (!hit)
            return std::nullopt;
        for (const char* q = hit; q > scanned;) {
            if (*--q == '\n') {
                lineStart = q + 1;
                break;
            }
        }
        scanned = hit;
        const auto offset = static_cast<std::size_t>(hit - lineStart);
        const std::size_t piece = offset / kPieceLength;
        if (piece == (offset + needle.size() - 1) / kPieceLength) {
            const auto* lf = static_cast<const char*>(
                std::memchr(hit, '\n', static_cast<std::size_t>(end - hit)));
            const char* textEnd = lf ? lf : end;
            if (lf && lf > lineStart && lf[-1] == '\r')
                --textEnd;
            const auto textLength = static_cast<std::size_t>(textEnd - lineStart);
            const std::size_t first = piece * kPieceLength;
            const std::size_t last = std::min(first + kPieceLength, textLength + (lf ? 1 : 0));
            std::string text(lineStart + first, std::min(last, textLength) - first);
            if (last > textLength)
                text += '\n';
            return text;
        }
        from = hit + 1;
    }
    return std::nullopt;
}

// The same reading as FindPieceContaining's fast path, going on past each piece
// found to the next one.
bool ForEachPieceContaining(std::string_view bytes, std::string_view needle,
                            const std::function<bool(std::string_view piece)>& found) {
    if (needle.empty() || needle.size() > kPieceLength ||
        needle.find_first_of("\r\n") != needle.npos) {
        return false;
    }
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    const char* lineStart = begin;
    const char* scanned = begin;
    for (const char* from = begin; from < end;) {
        const char* hit = Search(from, end, needle);
        if (!hit)
            return false;
        for (const char* q = hit; q > scanned;) {
            if (*--q == '\n') {
                lineStart = q + 1;
                break;
            }
        }
        scanned = hit;
        const auto offset = static_cast<std::size_t>(hit - lineStart);
        const std::size_t piece = offset / kPieceLength;
        if (piece != (offset + needle.size() - 1) / kPieceLength) {
            from = hit + 1;
            continue;
        }
        const auto* lf =
            static_cast<const char*>(std::memchr(hit, '\n', static_cast<std::size_t>(end - hit)));
        const char* textEnd = lf ? lf : end;
        if (lf && lf > lineStart && lf[-1] == '\r')
            --textEnd;
        const auto textLength = static_cast<std::size_t>(textEnd - lineStart);
        const std::size_t first = piece * kPieceLength;
        const std::size_t last = std::min(first + kPieceLength, textLength);
        if (found(std::string_view(lineStart + first, last - first)))
            return true;
        // The next piece: the rest of this line, or the next line.
        from = last < textLength ? lineStart + last : (lf ? lf + 1 : end);
    }
    return false;
}

}  // namespace torvane
