// A simulated file server for the benchmark: a FUSE file system that passes every
// call through to a local folder after a fixed delay (a LAN round trip, 0.3 ms by
// default), so that the program's start-up on a share can be measured on one
// machine. A benchmark tool, not part of the program.
//
// It models what real shares do and no more:
// - a folder listing returns each entry's size and times with it (SMB's directory
//   queries, NFS's READDIRPLUS): the listing is answered with READDIRPLUS only,
//   and the attributes and names it returns stay valid for --attr-timeout (1 s by
//   default, a share client's attribute cache), so a stat or an open by name
//   right after a listing costs no further round trip;
// - an open, each read and a close cost one round trip each (the close is the
//   FLUSH the caller waits for; the RELEASE that follows is not waited for), and
//   the client keeps no file contents between opens (the page cache is dropped at
//   every open);
// - byte-range locks pass through: a lock (fcntl, open-file-description or
//   process-owned, and flock) taken through the mount is taken on the underlying
//   file by the descriptor this layer opened for that open, so two opens conflict
//   as two clients of a server do, and a close drops its locks.
// Several calls are served at once (a thread each, up to --threads), as a server
// answers several requests in flight.
//
//   torvane_share_fs [--delay-ms 0.3] [--attr-timeout 1] [--threads 16] [--count]
//                    SOURCE MOUNTPOINT
//
// --count prints the calls served, by kind, when it ends.
//
// Runs in the foreground until unmounted (fusermount3 -u MOUNTPOINT) or given
// SIGTERM / SIGINT.

#define FUSE_USE_VERSION 312

#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

struct Config {
    std::string source;
    long delayNs = 300'000;
    double attrTimeout = 1.0;
    unsigned threads = 16;
};

Config config;

// The calls served, by kind, printed at the end (--count).
const char* const kCallNames[] = {"lookup", "getattr", "setattr", "mkdir", "unlink", "rmdir",
                                  "rename", "link", "open", "create", "read", "write", "flush",
                                  "release", "fsync", "opendir", "readdir", "releasedir",
                                  "fsyncdir", "statfs", "getlk", "setlk", "flock"};
std::atomic<unsigned long> calls[sizeof kCallNames / sizeof *kCallNames];
bool countCalls = false;

// One round trip.
void Delay(int call) {
    calls[call].fetch_add(1, std::memory_order_relaxed);
    if (config.delayNs <= 0)
        return;
    timespec t{config.delayNs / 1'000'000'000, config.delayNs % 1'000'000'000};
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &t) == EINTR) {
    }
}

// The inodes the kernel knows, by the underlying file's (device, inode), each
// with the path it was last seen under (relative to the source; "" the root).
struct Node {
    std::string path;
    std::uint64_t lookups = 0;
    dev_t dev = 0;
    ino_t ino = 0;
};

// Hashed: every entry of every listing is looked up here, and the simulated
// server's time is taken from the cores the program measured runs on, which a
// real server's is not.
struct FileKeyHash {
    std::size_t operator()(const std::pair<dev_t, ino_t>& key) const {
        return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(key.second) *
                                              0x9E3779B97F4A7C15ull ^
                                          static_cast<std::uint64_t>(key.first));
    }
};

std::mutex mutex;
std::unordered_map<fuse_ino_t, std::unique_ptr<Node>> nodes;
std::unordered_map<std::pair<dev_t, ino_t>, fuse_ino_t, FileKeyHash> byFile;
fuse_ino_t nextIno = 2;

std::string PathOf(fuse_ino_t ino) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = nodes.find(ino);
    return it == nodes.end() ? std::string() : it->second->path;
}

std::string Full(const std::string& relative) {
    return relative.empty() ? config.source : config.source + "/" + relative;
}

std::string Child(fuse_ino_t parent, const char* name) {
    const std::string p = PathOf(parent);
    return p.empty() ? std::string(name) : p + "/" + name;
}

// Makes (or finds) the node of a file the kernel is told about, counting one
// lookup, and fills the entry.
void Remember(const std::string& relative, const struct stat& st, fuse_entry_param& e) {
    std::memset(&e, 0, sizeof e);
    e.attr = st;
    e.attr_timeout = config.attrTimeout;
    e.entry_timeout = config.attrTimeout;
    std::lock_guard<std::mutex> lock(mutex);
    fuse_ino_t ino;
    Node* node;
    const auto it = byFile.find({st.st_dev, st.st_ino});
    if (it != byFile.end()) {
        ino = it->second;
        node = nodes.at(ino).get();
    } else {
        ino = nextIno++;
        auto made = std::make_unique<Node>();
        made->dev = st.st_dev;
        made->ino = st.st_ino;
        node = made.get();
        nodes[ino] = std::move(made);
        byFile[{st.st_dev, st.st_ino}] = ino;
    }
    if (node->path != relative)
        node->path = relative;
    ++node->lookups;
    e.ino = ino;
    e.attr.st_ino = ino;
}

void Forget(fuse_ino_t ino, std::uint64_t n) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = nodes.find(ino);
    if (ino == FUSE_ROOT_ID || it == nodes.end())
        return;
    Node& node = *it->second;
    node.lookups -= std::min(node.lookups, n);
    if (node.lookups == 0) {
        byFile.erase({node.dev, node.ino});
        nodes.erase(it);
    }
}

void ReplyEntry(fuse_req_t req, const std::string& relative) {
    struct stat st;
    if (::lstat(Full(relative).c_str(), &st) != 0)
        return (void)fuse_reply_err(req, errno);
    fuse_entry_param e;
    Remember(relative, st, e);
    fuse_reply_entry(req, &e);
}

void Init(void*, fuse_conn_info* conn) {
    // Listings always carry the attributes; locks go to the underlying files.
    if (conn->capable & FUSE_CAP_READDIRPLUS)
        conn->want |= FUSE_CAP_READDIRPLUS;
    conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
    if (conn->capable & FUSE_CAP_POSIX_LOCKS)
        conn->want |= FUSE_CAP_POSIX_LOCKS;
    if (conn->capable & FUSE_CAP_FLOCK_LOCKS)
        conn->want |= FUSE_CAP_FLOCK_LOCKS;
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    Delay(0);
    ReplyEntry(req, Child(parent, name));
}

void ForgetOne(fuse_req_t req, fuse_ino_t ino, std::uint64_t n) {
    Forget(ino, n);
    fuse_reply_none(req);
}

void ForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
    for (size_t i = 0; i < count; ++i) Forget(forgets[i].ino, forgets[i].nlookup);
    fuse_reply_none(req);
}

void Getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    Delay(1);
    struct stat st;
    const int r = fi ? ::fstat(static_cast<int>(fi->fh), &st) : ::lstat(Full(PathOf(ino)).c_str(), &st);
    if (r != 0)
        return (void)fuse_reply_err(req, errno);
    st.st_ino = ino;
    fuse_reply_attr(req, &st, config.attrTimeout);
}

void Setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int toSet, fuse_file_info* fi) {
    Delay(2);
    const std::string path = Full(PathOf(ino));
    int r = 0;
    if (toSet & FUSE_SET_ATTR_MODE)
        r = fi ? ::fchmod(static_cast<int>(fi->fh), attr->st_mode) : ::chmod(path.c_str(), attr->st_mode);
    if (r == 0 && (toSet & FUSE_SET_ATTR_SIZE))
        r = fi ? ::ftruncate(static_cast<int>(fi->fh), attr->st_size)
               : ::truncate(path.c_str(), attr->st_size);
    if (r == 0 && (toSet & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME))) {
        timespec times[2];
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_nsec = UTIME_OMIT;
        if (toSet & FUSE_SET_ATTR_ATIME_NOW)
            times[0].tv_nsec = UTIME_NOW;
        else if (toSet & FUSE_SET_ATTR_ATIME)
            times[0] = attr->st_atim;
        if (toSet & FUSE_SET_ATTR_MTIME_NOW)
            times[1].tv_nsec = UTIME_NOW;
        else if (toSet & FUSE_SET_ATTR_MTIME)
            times[1] = attr->st_mtim;
        r = fi ? ::futimens(static_cast<int>(fi->fh), times)
               : ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    if (r != 0)
        return (void)fuse_reply_err(req, errno);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return (void)fuse_reply_err(req, errno);
    st.st_ino = ino;
    fuse_reply_attr(req, &st, config.attrTimeout);
}

void Mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
    Delay(3);
    const std::string relative = Child(parent, name);
    if (::mkdir(Full(relative).c_str(), mode) != 0)
        return (void)fuse_reply_err(req, errno);
    ReplyEntry(req, relative);
}

void Unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
    Delay(4);
    fuse_reply_err(req, ::unlink(Full(Child(parent, name)).c_str()) == 0 ? 0 : errno);
}

void Rmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
    Delay(5);
    fuse_reply_err(req, ::rmdir(Full(Child(parent, name)).c_str()) == 0 ? 0 : errno);
}

void Rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent,
            const char* newName, unsigned flags) {
    Delay(6);
    const std::string to = Child(newParent, newName);
    if (::renameat2(AT_FDCWD, Full(Child(parent, name)).c_str(), AT_FDCWD, Full(to).c_str(),
                    flags) != 0)
        return (void)fuse_reply_err(req, errno);
    // The node keeps its file; it goes by its new name now.
    struct stat st;
    if (::lstat(Full(to).c_str(), &st) == 0) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = byFile.find({st.st_dev, st.st_ino});
        if (it != byFile.end())
            nodes[it->second]->path = to;
    }
    fuse_reply_err(req, 0);
}

void Link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t newParent, const char* newName) {
    Delay(7);
    const std::string to = Child(newParent, newName);
    if (::link(Full(PathOf(ino)).c_str(), Full(to).c_str()) != 0)
        return (void)fuse_reply_err(req, errno);
    ReplyEntry(req, to);
}

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    Delay(8);
    const int fd = ::open(Full(PathOf(ino)).c_str(), fi->flags & ~O_NOFOLLOW);
    if (fd < 0)
        return (void)fuse_reply_err(req, errno);
    fi->fh = static_cast<std::uint64_t>(fd);
    fi->keep_cache = 0;  // no contents kept from one open to the next
    fuse_reply_open(req, fi);
}

void Create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
    Delay(9);
    const std::string relative = Child(parent, name);
    const int fd = ::open(Full(relative).c_str(), (fi->flags | O_CREAT) & ~O_NOFOLLOW, mode);
    if (fd < 0)
        return (void)fuse_reply_err(req, errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return (void)fuse_reply_err(req, e);
    }
    fi->fh = static_cast<std::uint64_t>(fd);
    fuse_entry_param e;
    Remember(relative, st, e);
    fuse_reply_create(req, &e, fi);
}

void Read(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
    Delay(10);
    const std::unique_ptr<char[]> buffer(new char[size]);  // not zeroed: read over
    const ssize_t n = ::pread(static_cast<int>(fi->fh), buffer.get(), size, off);
    if (n < 0)
        return (void)fuse_reply_err(req, errno);
    fuse_reply_buf(req, buffer.get(), static_cast<size_t>(n));
}

void Write(fuse_req_t req, fuse_ino_t, const char* buf, size_t size, off_t off,
           fuse_file_info* fi) {
    Delay(11);
    const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buf, size, off);
    if (n < 0)
        return (void)fuse_reply_err(req, errno);
    fuse_reply_write(req, static_cast<size_t>(n));
}

void Flush(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
    Delay(12);
    fuse_reply_err(req, 0);
}

void Release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    Delay(13);
    ::close(static_cast<int>(fi->fh));  // drops the locks taken through this open
    fuse_reply_err(req, 0);
}

void Fsync(fuse_req_t req, fuse_ino_t, int dataOnly, fuse_file_info* fi) {
    Delay(14);
    const int fd = static_cast<int>(fi->fh);
    fuse_reply_err(req, (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : errno);
}

// A listing, read whole at the open (one query; the kernel then takes it in
// pieces, each a round trip as the pieces of a share's directory query are).
struct Listing {
    int fd = -1;
    std::vector<std::string> names;
};

void Opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    Delay(15);
    auto listing = std::make_unique<Listing>();
    listing->fd = ::open(Full(PathOf(ino)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing->fd < 0)
        return (void)fuse_reply_err(req, errno);
    DIR* dir = ::fdopendir(::dup(listing->fd));
    if (!dir) {
        const int e = errno;
        ::close(listing->fd);
        return (void)fuse_reply_err(req, e);
    }
    while (const dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
            listing->names.emplace_back(d->d_name);
    }
    ::closedir(dir);
    fi->fh = reinterpret_cast<std::uint64_t>(listing.release());
    fuse_reply_open(req, fi);
}

void ReaddirAny(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi,
                bool plus) {
    Delay(16);
    const Listing& listing = *reinterpret_cast<Listing*>(fi->fh);
    const std::string parent = PathOf(ino);
    const std::unique_ptr<char[]> buffer(new char[size]);  // not zeroed: only `used` is sent
    size_t used = 0;
    std::string child = parent.empty() ? std::string() : parent + "/";
    const std::size_t childAt = child.size();
    for (size_t i = static_cast<size_t>(off); i < listing.names.size(); ++i) {
        const std::string& name = listing.names[i];
        struct stat st;
        if (::fstatat(listing.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // gone since the listing
        const off_t next = static_cast<off_t>(i + 1);
        size_t needed;
        if (plus) {
            fuse_entry_param e;
            std::memset(&e, 0, sizeof e);
            e.attr = st;
            needed = fuse_add_direntry_plus(req, nullptr, 0, name.c_str(), &e, next);
            if (used + needed > size)
                break;
            // Counted as a lookup only once it is in the reply.
            child.resize(childAt);
            child += name;
            Remember(child, st, e);
            fuse_add_direntry_plus(req, buffer.get() + used, size - used, name.c_str(), &e, next);
        } else {
            needed = fuse_add_direntry(req, nullptr, 0, name.c_str(), &st, next);
            if (used + needed > size)
                break;
            fuse_add_direntry(req, buffer.get() + used, size - used, name.c_str(), &st, next);
        }
        used += needed;
    }
    fuse_reply_buf(req, buffer.get(), used);
}

void Readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi) {
    ReaddirAny(req, ino, size, off, fi, false);
}

void Readdirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi) {
    ReaddirAny(req, ino, size, off, fi, true);
}

void Releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    Delay(17);
    auto* listing = reinterpret_cast<Listing*>(fi->fh);
    ::close(listing->fd);
    delete listing;
    fuse_reply_err(req, 0);
}

void Fsyncdir(fuse_req_t req, fuse_ino_t, int, fuse_file_info* fi) {
    Delay(18);
    const auto* listing = reinterpret_cast<Listing*>(fi->fh);
    fuse_reply_err(req, ::fsync(listing->fd) == 0 ? 0 : errno);
}

void Statfs(fuse_req_t req, fuse_ino_t) {
    Delay(19);
    struct statvfs st;
    if (::statvfs(config.source.c_str(), &st) != 0)
        return (void)fuse_reply_err(req, errno);
    fuse_reply_statfs(req, &st);
}

// Byte-range locks: taken as open-file-description locks on this layer's own
// descriptor of that open, so each open through the mount is its own owner, as
// each client's handle is on a server.
void Getlk(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, struct flock* lock) {
    Delay(20);
    lock->l_pid = 0;
    if (::fcntl(static_cast<int>(fi->fh), F_OFD_GETLK, lock) != 0)
        return (void)fuse_reply_err(req, errno);
    fuse_reply_lock(req, lock);
}

void Setlk(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, struct flock* lock, int sleep) {
    Delay(21);
    lock->l_pid = 0;
    const int r = ::fcntl(static_cast<int>(fi->fh), sleep ? F_OFD_SETLKW : F_OFD_SETLK, lock);
    fuse_reply_err(req, r == 0 ? 0 : errno);
}

void Flock(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, int op) {
    Delay(22);
    fuse_reply_err(req, ::flock(static_cast<int>(fi->fh), op) == 0 ? 0 : errno);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: torvane_share_fs [--delay-ms 0.3] [--attr-timeout 1] [--threads 16] "
                 "[--count] SOURCE MOUNTPOINT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--count") {
            countCalls = true;
        } else if ((a == "--delay-ms" || a == "--attr-timeout" || a == "--threads") && i + 1 < argc) {
            const double v = std::atof(argv[++i]);
            if (a == "--delay-ms")
                config.delayNs = static_cast<long>(v * 1e6);
            else if (a == "--attr-timeout")
                config.attrTimeout = v;
            else
                config.threads = static_cast<unsigned>(v);
        } else if (!a.empty() && a[0] == '-') {
            return Usage();
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2)
        return Usage();
    char* source = ::realpath(positional[0].c_str(), nullptr);
    if (!source) {
        std::perror(positional[0].c_str());
        return 1;
    }
    config.source = source;
    std::free(source);
    {
        struct stat st;
        ::lstat(config.source.c_str(), &st);
        auto root = std::make_unique<Node>();
        root->dev = st.st_dev;
        root->ino = st.st_ino;
        root->lookups = 1;
        byFile[{st.st_dev, st.st_ino}] = FUSE_ROOT_ID;
        nodes[FUSE_ROOT_ID] = std::move(root);
    }
    // The delay is a sleep, precise to a few microseconds rather than the
    // default 50 us of slack (the threads made later inherit it).
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

    fuse_lowlevel_ops ops{};
    ops.init = Init;
    ops.lookup = Lookup;
    ops.forget = ForgetOne;
    ops.forget_multi = ForgetMulti;
    ops.getattr = Getattr;
    ops.setattr = Setattr;
    ops.mkdir = Mkdir;
    ops.unlink = Unlink;
    ops.rmdir = Rmdir;
    ops.rename = Rename;
    ops.link = Link;
    ops.open = Open;
    ops.create = Create;
    ops.read = Read;
    ops.write = Write;
    ops.flush = Flush;
    ops.release = Release;
    ops.fsync = Fsync;
    ops.opendir = Opendir;
    ops.readdir = Readdir;
    ops.readdirplus = Readdirplus;
    ops.releasedir = Releasedir;
    ops.fsyncdir = Fsyncdir;
    ops.statfs = Statfs;
    ops.getlk = Getlk;
    ops.setlk = Setlk;
    ops.flock = Flock;

    char* fuseArgv[] = {argv[0], const_cast<char*>("-o"),
                        const_cast<char*>("fsname=torvane_share,subtype=torvane_share"), nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
    fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
    if (!se)
        return 1;
    int rc = 1;
    if (fuse_set_signal_handlers(se) == 0) {
        if (fuse_session_mount(se, positional[1].c_str()) == 0) {
            // The older form of this setting caps the threads at libfuse's
            // default (10), whatever is asked.
            fuse_loop_config* loop = fuse_loop_cfg_create();
            if (loop) {
                fuse_loop_cfg_set_clone_fd(loop, 0);
                fuse_loop_cfg_set_max_threads(loop, config.threads);
                fuse_loop_cfg_set_idle_threads(loop, config.threads);
                rc = fuse_session_loop_mt(se, loop);
                fuse_loop_cfg_destroy(loop);
            }
            fuse_session_unmount(se);
        }
        fuse_remove_signal_handlers(se);
    }
    fuse_session_destroy(se);
    fuse_opt_free_args(&args);
    if (countCalls) {
        for (std::size_t i = 0; i < sizeof kCallNames / sizeof *kCallNames; ++i)
            if (calls[i])
                std::fprintf(stderr, "%s %lu\n", kCallNames[i], calls[i].load());
    }
    return rc == 0 ? 0 : 1;
}
