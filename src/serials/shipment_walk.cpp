#include "serials/shipment_walk.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

// Batched reads through io_uring where the build found liburing (Linux), for
// the POSIX walk only.
#if !TORVANE_SCAN_PORTABLE && defined(TORVANE_HAVE_URING)
#define TORVANE_BATCH_URING 1
#include <liburing.h>
#else
#define TORVANE_BATCH_URING 0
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
    // A folder of the upper levels, met by a listing of folders and left to be
    // listed elsewhere (see FolderFanOut): its name in the parent folder, at
    // depth (the parent's), with the folders above it.
    struct Branch {
        NativeString parent;
        NativeString name;
        int depth = 0;
        Chain chain{};
    };
    using BranchFn = std::function<void(Branch&&)>;

    // A walk that reads the files.
    WalkerBase(ReadBuffer& buffer, const ShipmentVisitor& visit)
        : buffer_(&buffer), visit_(&visit) {}
    // A listing of folders; with branches, the folders of the two upper levels
    // are handed to it rather than entered.
    WalkerBase(const ListedFolderFn& folders, const BranchFn* branches)
        : folders_(&folders), branches_(branches) {}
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
    const BranchFn* const branches_ = nullptr;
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

    // Lists a branch met by another walker, as that walker would have.
    WalkReport RunBranch(const Branch& branch) {
        path_ = branch.parent;
        std::copy(std::begin(branch.chain), std::end(branch.chain), std::begin(chain_));
        NativeString folder(path_);
        AppendComponent(folder, branch.name);
        Enter(AT_FDCWD, folder.c_str(), branch.name.c_str(), branch.depth);
        return report_;
    }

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
        if (branches_) {
            Branch branch{path_, name, depth, {}};
            std::copy(std::begin(chain_), std::end(chain_), std::begin(branch.chain));
            (*branches_)(std::move(branch));
            return false;
        }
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
                if (type == DT_LNK || !Vanished(errno))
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
                if (type == DT_LNK || !Vanished(errno))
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

    WalkReport RunBranch(const Branch& branch) {
        path_ = branch.parent;
        chain_ = branch.chain;
        Enter(branch.name, branch.depth);
        return report_;
    }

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

    // Whether the item is a link that leads nowhere (or to itself).
    static bool Dangling(const fs::directory_entry& item) {
        std::error_code ec;
        if (!item.is_symlink(ec))
            return false;
        const fs::file_status st = fs::status(item.path(), ec);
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
        if (branches_ && depth + 1 < kShipmentDepth) {
            (*branches_)(Branch{path_, name, depth, chain_});
            return false;
        }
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

// A listing of folders whose two upper levels are listed on several threads at
// once when listing is slow (on a file server each listing costs round trips,
// and the folders of one level do not wait for each other); the work folder's
// own listing tells. What the listings meet is handed over in the walk's order,
// on the calling thread, as one walker would hand it over.
class FolderFanOut {
public:
    FolderFanOut(const ListedFolderFn& listed, unsigned threads, std::chrono::microseconds slow)
        : listed_(listed), threads_(threads), slow_(slow) {}

    ~FolderFanOut() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        for (std::thread& thread : workers_) thread.join();
    }

    FolderFanOut(const FolderFanOut&) = delete;
    FolderFanOut& operator=(const FolderFanOut&) = delete;

    WalkReport Run(const fs::path& workFolder) {
        Node& root = nodes_.emplace_back();
        const auto start = std::chrono::steady_clock::now();
        WalkReport report = List(root, &workFolder);
        // A local folder lists in microseconds: the rest is listed on this
        // thread, as it comes, and no thread is started.
        if (std::chrono::steady_clock::now() - start >= slow_) {
            const std::lock_guard<std::mutex> lock(mutex_);
            parallel_ = true;
            while (workers_.size() < std::min<std::size_t>(threads_, queued_.size()))
                workers_.emplace_back([this] { Work(); });
        }
        report.unreadable = 0;
        report.firstUnreadable.clear();
        HandOver(root, report);
        return report;
    }

private:
    struct Node;
    // A folder met, or a branch whose own listing comes in its place.
    struct Met {
        NativeString path;
        bool unreadable = false;
        int fd = -1;
        Node* branch = nullptr;
    };
    struct Node {
        Walker::Branch branch;
        std::vector<Met> met;  // once done
        bool done = false;
        bool noMemory = false;
    };

    // Lists the node (the work folder itself when given).
    WalkReport List(Node& node, const fs::path* workFolder) {
        std::vector<Met> met;
        WalkReport report;
        bool noMemory = false;
        try {
            const ListedFolderFn folder = [&](const ListedFolder& f) {
                met.push_back(Met{NativeString(f.path), f.unreadable, f.fd, nullptr});
            };
            const Walker::BranchFn branch = [&](Walker::Branch&& b) {
                met.push_back(Met{{}, false, -1, Queue(std::move(b))});
            };
            Walker walker(folder, &branch);
            report = workFolder ? walker.Run(*workFolder) : walker.RunBranch(node.branch);
        } catch (const std::bad_alloc&) {
            noMemory = true;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            node.met = std::move(met);
            node.noMemory = noMemory;
            node.done = true;
        }
        done_.notify_all();
        return report;
    }

    // A branch to list: once listing is known to be slow, on a thread of its
    // own while there are fewer than threads_, else on the first one free;
    // until then, or when it is not, queued for the calling thread.
    Node* Queue(Walker::Branch&& branch) {
        const std::lock_guard<std::mutex> lock(mutex_);
        Node& node = nodes_.emplace_back();
        node.branch = std::move(branch);
        queued_.push_back(&node);
        if (!parallel_)
            return &node;
        if (idle_ == 0 && workers_.size() < threads_) {
            workers_.emplace_back([this] { Work(); });
        } else {
            work_.notify_one();
        }
        return &node;
    }

    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (stop_)
                return;
            if (queued_.empty()) {
                ++idle_;
                work_.wait(lock);
                --idle_;
                continue;
            }
            Node* node = queued_.front();
            queued_.pop_front();
            lock.unlock();
            List(*node, nullptr);
            lock.lock();
        }
    }

    // Hands over what the node met, its branches' in their place, and counts
    // what could not be read as the walk counts it.
    void HandOver(Node& node, WalkReport& report) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!parallel_ && !node.done) {
                // Listed here, in the walk's order.
                const auto at = std::find(queued_.begin(), queued_.end(), &node);
                if (at != queued_.end())
                    queued_.erase(at);
                lock.unlock();
                List(node, nullptr);
                lock.lock();
            }
            done_.wait(lock, [&] { return node.done; });
        }
        if (node.noMemory)
            throw std::bad_alloc();
        for (Met& met : node.met) {
            if (met.branch) {
                HandOver(*met.branch, report);
                continue;
            }
            if (met.unreadable && report.unreadable++ == 0)
                report.firstUnreadable = met.path;
            listed_(ListedFolder{met.path, met.unreadable, met.fd});
            met.fd = -1;
        }
    }

    const ListedFolderFn& listed_;
    const unsigned threads_;
    const std::chrono::microseconds slow_;
    std::mutex mutex_;
    std::condition_variable work_;  // for the threads: a branch queued
    std::condition_variable done_;  // for the calling thread: a node listed
    std::deque<Node> nodes_;        // never moved once made
    std::deque<Node*> queued_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    bool parallel_ = false;  // listing is slow: the threads list the branches
    bool stop_ = false;
};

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

WalkReport ListShipmentFolders(const fs::path& workFolder, const ListedFolderFn& listed,
                               unsigned threads, std::chrono::microseconds slow) {
    if (threads > 1)
        return FolderFanOut(listed, threads, slow).Run(workFolder);
    return Walker(listed, nullptr).Run(workFolder);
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

void ReadEachAlone(BatchReader::File* files, std::size_t count, std::size_t limit) {
    for (std::size_t i = 0; i < count; ++i)
        files[i].result = ReadListedWhole(files[i].file, limit, *files[i].whole, &files[i].stamp);
}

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

#if TORVANE_BATCH_URING

struct BatchReader::Ring {
    io_uring ring{};
    // The names a batch opens, kept until the kernel has taken them.
    std::string paths[kMaxFiles];
    // Whether files are read by the ring (ReadsWithoutWaiting), judged once by
    // the first folder: on a file server each judgement is a round trip. A
    // folder on another file system than the first only reads more slowly.
    std::optional<bool> local;
};

namespace {

// What a completion is for: its file's place in the batch and the step.
enum class Step : std::uint64_t { Open, Read, Close };
std::uint64_t Tag(std::size_t file, Step step) {
    return (static_cast<std::uint64_t>(file) << 2) | static_cast<std::uint64_t>(step);
}

// Whether the folder is on a local disk's file system, whose reads of cached
// pages end at once without waiting: only there are files read by the ring. A
// file server's files (or those of a file system in user space) would make
// the ring poll and retry every read; they are read one by one, by as many
// threads as their waits call for.
bool ReadsWithoutWaiting(int folderFd, const NativeString& folder) {
    if (folderFd < 0)
        return OnLocalDisk(folder);
    struct statfs fs;
    return ::fstatfs(folderFd, &fs) == 0 && LocalDiskType(static_cast<unsigned long>(fs.f_type));
}

}  // namespace

BatchReader::BatchReader() {
    std::unique_ptr<Ring> ring(new (std::nothrow) Ring);
    if (!ring)
        return;
    // Three entries a file: its open, read and close.
    constexpr unsigned kEntries = 4 * kMaxFiles;
    io_uring_params params{};
    // Only this thread submits, and completions are handled when it waits.
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
    if (io_uring_queue_init_params(kEntries, &ring->ring, &params) < 0) {
        params = {};
        if (io_uring_queue_init_params(kEntries, &ring->ring, &params) < 0)
            return;
    }
    // The files are opened into the ring's own table, one place per file of a
    // batch, so that the read can follow the open in the same call.
    if (io_uring_register_files_sparse(&ring->ring, kMaxFiles) < 0) {
        io_uring_queue_exit(&ring->ring);
        return;
    }
    // What cannot be done at once (a file server's opens and reads) is done by
    // the kernel's threads: no more of them than a batch has files.
    unsigned workers[2] = {kMaxFiles, kMaxFiles};
    (void)io_uring_register_iowq_max_workers(&ring->ring, workers);
    ring_ = ring.release();
}

BatchReader::~BatchReader() {
    if (ring_) {
        io_uring_queue_exit(&ring_->ring);
        delete ring_;
    }
}

void BatchReader::ReadWhole(File* files, std::size_t count, std::size_t limit) {
    batched_ = false;
    if (!ring_) {
        ReadEachAlone(files, count, limit);
        return;
    }
    if (count == 0)
        return;
    if (!ring_->local) {
        ring_->local =
            ReadsWithoutWaiting(files[0].file.folderFd, NativeString(files[0].file.folder));
    }
    if (!*ring_->local) {
        ReadEachAlone(files, count, limit);
        return;
    }
    batched_ = true;
    // First each file's status, as the one-by-one read has it once the file is
    // open (the hook asked in the same order: open, status, read): what is
    // gone, no regular file or too long for one read is known without opening
    // it. The status comes before the read, so a file that changes while it
    // is read keeps a stamp older than its content and is read again next time.
    std::size_t asks[kMaxFiles] = {};
    for (std::size_t i = 0; i < count; ++i) {
        File& f = files[i];
        f.result = ReadResult::Failed;
        std::string& path = ring_->paths[i];
        const bool inFolder = f.file.folderFd >= 0;
        if (inFolder) {
            path.assign(f.file.name);
        } else {
            path.assign(f.file.folder);
            path.append(f.file.name);
        }
        if (Faulted(FileCall::Open)) {
            f.result = Vanished(errno) ? ReadResult::Missing : ReadResult::Failed;
            continue;
        }
        if (Faulted(FileCall::Stat))
            continue;
        struct stat st;
        // Listed as a regular file: a link put under its name since is not followed.
        if (::fstatat(inFolder ? f.file.folderFd : AT_FDCWD, path.c_str(), &st,
                      f.file.regular ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
            f.result = Vanished(errno) ? ReadResult::Missing : ReadResult::Failed;
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            // The open that refuses to follow a link fails, as a read of its own does.
            f.result = f.file.regular && S_ISLNK(st.st_mode) ? ReadResult::Failed
                                                              : ReadResult::NotAFile;
            continue;
        }
        f.stamp = sys::StampOf(st);
        // One read of one byte more than its size, as ReadListedWhole reads.
        if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) + 1 >= limit) {
            f.result = ReadResult::Stopped;
            continue;
        }
        const auto ask = static_cast<std::size_t>(st.st_size) + 1;
        WholeFile& whole = *f.whole;
        if (!whole.data || whole.capacity < ask + kReadSlack) {
            whole.data.reset(new char[ask + kReadSlack]);
            whole.capacity = ask + kReadSlack;
        }
        if (Faulted(FileCall::Read))
            continue;
        asks[i] = ask;
    }

    // Then one chain a file: open into the file's place, read, close. A read
    // that fails or ends short (as every whole read does) would cancel what is
    // linked after it: the close is bound to it regardless.
    io_uring& ring = ring_->ring;
    unsigned queued = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (asks[i] == 0)
            continue;
        File& f = files[i];
        const auto place = static_cast<unsigned>(i);
        const int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | (f.file.regular ? O_NOFOLLOW : 0);
        io_uring_sqe* sqe = io_uring_get_sqe(&ring);
        io_uring_prep_openat_direct(sqe, f.file.folderFd >= 0 ? f.file.folderFd : AT_FDCWD,
                                    ring_->paths[i].c_str(), flags, 0, place);
        sqe->flags |= IOSQE_IO_LINK;
        io_uring_sqe_set_data64(sqe, Tag(i, Step::Open));
        sqe = io_uring_get_sqe(&ring);
        io_uring_prep_read(sqe, static_cast<int>(place), f.whole->data.get(),
                           static_cast<unsigned>(asks[i]), 0);
        sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
        io_uring_sqe_set_data64(sqe, Tag(i, Step::Read));
        sqe = io_uring_get_sqe(&ring);
        io_uring_prep_close_direct(sqe, place);
        io_uring_sqe_set_data64(sqe, Tag(i, Step::Close));
        queued += 3;
    }
    if (queued == 0)
        return;

    int opened[kMaxFiles] = {};
    long long got[kMaxFiles];
    std::fill(got, got + kMaxFiles, -ECANCELED);
    unsigned seen = 0, submitted = 0;
    while (seen < queued) {
        const int r = submitted < queued ? io_uring_submit_and_wait(&ring, queued - seen)
                                         : io_uring_wait_cqe_nr(&ring, nullptr, queued - seen);
        if (r > 0 && submitted < queued)
            submitted += static_cast<unsigned>(r);
        if (r < 0 && r != -EINTR)
            break;
        io_uring_cqe* cqe = nullptr;
        unsigned head = 0, taken = 0;
        io_uring_for_each_cqe(&ring, head, cqe) {
            const std::uint64_t tag = io_uring_cqe_get_data64(cqe);
            const std::size_t file = static_cast<std::size_t>(tag >> 2);
            switch (static_cast<Step>(tag & 3)) {
                case Step::Open:
                    opened[file] = cqe->res;
                    break;
                case Step::Read:
                    got[file] = cqe->res;
                    break;
                case Step::Close:
                    break;
            }
            ++taken;
        }
        io_uring_cq_advance(&ring, taken);
        seen += taken;
    }
    const bool lost = seen < queued;
    for (std::size_t i = 0; i < count; ++i) {
        if (asks[i] == 0)
            continue;
        File& f = files[i];
        if (lost && submitted == 0) {
            // Nothing reached the kernel: read alone.
            ReadEachAlone(&f, 1, limit);
        } else if (opened[i] < 0) {
            f.result = Vanished(-opened[i]) ? ReadResult::Missing : ReadResult::Failed;
        } else if (got[i] >= 0 && static_cast<std::size_t>(got[i]) < asks[i]) {
            f.whole->size = static_cast<std::size_t>(got[i]);
            std::memset(f.whole->data.get() + f.whole->size, 0, kReadSlack);
            f.result = ReadResult::Read;
        } else {
            // Grown while it was read: to be read in chunks.
            f.result = got[i] >= 0 ? ReadResult::Stopped : ReadResult::Failed;
        }
    }
    if (lost) {
        // The ring failed us: it goes, with whatever it still holds, and the
        // next files are read one by one.
        io_uring_queue_exit(&ring);
        delete ring_;
        ring_ = nullptr;
    }
}

#else

struct BatchReader::Ring {};

BatchReader::BatchReader() = default;
BatchReader::~BatchReader() = default;

void BatchReader::ReadWhole(File* files, std::size_t count, std::size_t limit) {
    ReadEachAlone(files, count, limit);
}

#endif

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
