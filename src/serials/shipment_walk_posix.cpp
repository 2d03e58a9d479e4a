// The walk on POSIX systems: folders opened and files read relative to the
// folder held open (openat, fdopendir, fstatat, read), which spares a path
// lookup and a status per file; the listed file opened the same way; and
// whether a folder is on a local disk. Windows has the portable walk
// (shipment_walk_portable.cpp).
#include "serials/shipment_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_sys.h"
#include "serials/shipment_walk_base.h"

#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace torvane {
namespace fs = std::filesystem;

namespace {
using namespace walk;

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
            // link that leads nowhere may be a share not mounted yet; one that
            // leads back to itself can never become a folder.
            struct stat st;
            if (!StatAt(dfd, name, st)) {
                if (errno != ELOOP && (type == DT_LNK || !Vanished(errno)))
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

}  // namespace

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

int walk::OpenListed(const ListedFile& file, FileStamp* stamp, sys::FileSize& size,
                     ReadResult& result) {
    NativeString path(file.folder);
    path += file.name;
    result = ReadResult::Failed;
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
}

void walk::CloseListed(int fd) {
    ::close(fd);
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

}  // namespace torvane
