// The portable walk, with std::filesystem and the file layer's calls: the walk
// Windows runs (where a folder's files are listed with their stamps in one
// query), built on other systems too to put it through the walk's tests
// (tests_portable_walk); the listed file opened by its path. POSIX systems
// have their own walk (shipment_walk_posix.cpp).
#include "serials/shipment_walk.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <vector>

#include "common/file_sys.h"
#include "serials/shipment_walk_base.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace torvane {
namespace fs = std::filesystem;

namespace {
using namespace walk;

// The walk with std::filesystem (see the POSIX walk for what each step passes
// over and counts).
class Walker : public WalkerBase<std::vector<fs::path>> {
public:
    using WalkerBase::WalkerBase;

    // Starts straight at kShipmentDepth, so Folder takes the entries as files and never descends.
    // The descriptor is neither used nor set here. The report is not handed back: what could not
    // be read reaches the caller as an item marked unreadable.
    void ListFolder(NativeView folder, int&) {
        path_.assign(folder);
        Folder(fs::path(path_), kShipmentDepth);
    }

    WalkReport Run(const fs::path& workFolder) {
        path_ = workFolder.native();
        std::error_code ec;
        if (path_.empty() || !fs::is_directory(workFolder, ec)) {
            // Only an error that leaves the folder's existence open counts as unreadable. An empty
            // path, a path that leads nowhere or one that names a file is reported as a missing
            // work folder.
            if (ec && ec != std::errc::no_such_file_or_directory &&
                ec != std::errc::not_a_directory) {
                Unreadable(path_.size(), {});
            } else {
                report_.workFolderMissing = true;
            }
            return report_;
        }
        // The work folder opens the chain, so a link further down that leads back to it is
        // recognised in Enter.
        chain_.push_back(workFolder);
        report_.stopped = Folder(workFolder, 0);
        return report_;
    }

private:
    bool Folder(const fs::path& folder, int depth) {
        // A listing of folders ends here, before the folder is opened. This also keeps such a walk
        // out of File, which would need a visitor or listed_.
        if (folders_ && depth == kShipmentDepth) {
            (*folders_)(ListedFolder{path_, false, -1});
            return false;
        }
        // self is the folder's length as reports name it, base the length entries are added to.
        // For a files' folder "w/a/b", self is 5 and base 6, with the separator; higher up both
        // are equal, since Enter adds the separator with the name.
        const std::size_t self = path_.size();
        if (Faulted(FileCall::Open)) {
            Unreadable(self, {});
            return false;
        }
#ifdef _WIN32
        // False means nothing was handed over yet, so the listing below can start afresh without
        // naming a file twice.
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
            // A copy is needed: the path that filename() returns is a temporary and ends with this
            // statement.
            const NativeString name = it->path().filename().native();
            if (depth < kShipmentDepth) {
                stop = Subfolder(*it, name, depth);
            } else {
                stop = File(*it, name);
            }
            // Takes off what Enter appended, so the next entry starts from this folder's path
            // again.
            path_.resize(base);
            // A failed increment leaves the iterator at the end, so the error must be looked at
            // here, or a listing cut short would pass for a complete one.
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
        // Windows opens a folder as a handle only with FILE_FLAG_BACKUP_SEMANTICS.
        const HANDLE folder = ::CreateFileW(
            path_.c_str(), FILE_LIST_DIRECTORY,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (folder == INVALID_HANDLE_VALUE)
            return false;  // the walk's own listing says what it is
        constexpr DWORD kBytes = 64 * 1024;
        // Allocated as 64-bit integers because the entries laid over it hold 64-bit fields and
        // need that alignment.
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
                // Only a failure of the very first query may send the caller to its own listing.
                // Once a buffer has been handed on, starting again would repeat its files, so a
                // later failure counts the folder as unreadable instead.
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
                // FileNameLength is in bytes and the name has no terminating null: 24 bytes make a
                // name of 12 characters.
                const NativeView name(e->FileName, e->FileNameLength / sizeof(wchar_t));
                if (!(e->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsShipmentFileName(name))
                    ListStampedFile(base, name, *e);
                path_.resize(base);
                if (e->NextEntryOffset == 0)
                    break;
                // The offset counts from the current entry, not from the start of the buffer; zero
                // marks the buffer's last entry, after which the next query continues the listing.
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
        // For a link, the entry's size, times and id are those of the link and not of the file it
        // leads to, so they are not used as a stamp.
        if (e.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            path_.append(name.data(), name.size());
            std::error_code ec;
            const fs::directory_entry item(fs::path(path_), ec);
            // Shortened before either return and before Unreadable, which builds the path from the
            // first base characters and the name.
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
        // status follows the link. An error other than a loop, such as a refused access, also
        // counts as leading nowhere, so the callers report the item instead of passing over it
        // silently.
        const fs::file_status st = fs::status(item.path(), ec);
        if (ec == std::errc::too_many_symbolic_link_levels)
            return false;
        return ec || st.type() == fs::file_type::not_found;
    }

    bool Subfolder(const fs::directory_entry& item, const NativeString& name, int depth) {
        if (name.empty() || name[0] == '.')
            return false;
        std::error_code ec;
        // Checked before is_directory, which would answer no for a link that leads nowhere and let
        // it go uncounted.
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
        // Compares the folders themselves, not their spelling, so a link under another name is
        // caught too. A comparison that fails counts as no match; the descent still ends at
        // kShipmentDepth.
        const bool loops = std::any_of(chain_.begin(), chain_.end(), [&](const fs::path& up) {
            std::error_code eec;
            return fs::equivalent(sub, up, eec);
        });
        if (loops)
            return false;
        // Pushed and popped around the descent, so the chain holds just the folders above the
        // current one. Two sibling links to one folder are therefore both walked.
        chain_.push_back(sub);
        const bool stop = Folder(sub, depth + 1);
        chain_.pop_back();
        return stop;
    }

    bool File(const fs::directory_entry& item, const NativeString& name) {
        // The name is tested first, so other entries cost no status call and are not counted when
        // they are dangling links.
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
            // stat follows links, so the stamp is the target's. If it fails or finds no regular
            // file, the item is still handed over, only unstamped.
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
        // A file that is gone or not a regular one is passed over uncounted. Stopped travels up
        // through Folder and Enter and ends the whole walk.
        if (read == ReadResult::Failed)
            Unreadable(path_.size(), name);
        return read == ReadResult::Stopped;
    }
};

}  // namespace

#ifdef _WIN32
// Accepts names ending in ".sp" and exactly one character, which in UTF-16 may take two units.
// "a.sp1" matches with last = 1: at is 4 and ".sp" starts at 1. "a.sp12" fails: last = 1 finds
// "sp1", and last = 2 finds ".sp" but "12" is no surrogate pair.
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
    // Joined without adding a separator: folder must already end with one, as the listings give
    // it.
    NativeString path(file.folder);
    path += file.name;
    result = ReadResult::Failed;
    const int fd = sys::Open(fs::path(path), sys::OpenFor::Reading);
    if (fd < 0) {
        result = NotOpened(fs::path(path));
        return -1;
    }
    bool regular = false;
    // One status call serves both cases; with a stamp asked for, the size is taken from it.
    const bool known = stamp ? sys::StampOf(fd, *stamp, regular) : sys::FileStat(fd, size, regular);
    if (known) {
        if (stamp)
            size = static_cast<sys::FileSize>(stamp->size);
        if (regular)
            return fd;
        result = ReadResult::NotAFile;
    }
    // Reached when the status failed (result is still Failed) or the file is not regular. The
    // caller gets no descriptor then, so it is closed here; a returned one is the caller's to
    // close with CloseListed.
    sys::Close(fd);
    return -1;
}

void walk::CloseListed(int fd) {
    sys::Close(fd);
}

// No file system is known here to be a local disk's.
bool OnLocalDisk(NativeView) {
    return false;
}

}  // namespace torvane
