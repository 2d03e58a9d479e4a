/*
 * Walks a work folder three directory levels down with raw POSIX calls, adding up file counts and
 * bytes in one FloorResult passed by reference through the recursion. A second walk, built on
 * std::filesystem, collects the paths instead of reading the files. Both share the same name test,
 * and folders that cannot be opened add nothing.
 */
#include "floor_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;  // larger than any generated file

// Compares three of the last four characters, leaving the final one free: for "a.spd", n is 5 and
// the comparison starts at index 1, on ".sp".
bool EndsLikeShipment(const char* name) {
    const std::size_t n = std::strlen(name);
    return n >= 4 && std::memcmp(name + n - 4, ".sp", 3) == 0;
}

// Takes ownership of fd: closedir closes it through dir, or close does when fdopendir fails.
// Depths 0 to 2 only descend; files count at depth 3 alone.
void Walk(int fd, int depth, char* buffer, FloorResult& result) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    const int dfd = ::dirfd(dir);
    while (const dirent* item = ::readdir(dir)) {
        if (depth < 3) {
            if (item->d_name[0] == '.' || item->d_type != DT_DIR)
                continue;
            const int sub = ::openat(dfd, item->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub >= 0)
                Walk(sub, depth + 1, buffer, result);
        } else {
            if (item->d_type != DT_REG || !EndsLikeShipment(item->d_name))
                continue;
            const int file = ::openat(dfd, item->d_name, O_RDONLY | O_CLOEXEC);
            if (file < 0)
                continue;
            const ssize_t n = ::read(file, buffer, kBufferSize);
            ::close(file);
            if (n > 0)
                result.bytes += static_cast<std::size_t>(n);
            // Counts every file that opened, even an empty one or one whose read failed.
            ++result.files;
        }
    }
    ::closedir(dir);
}

}  // namespace

FloorResult FloorWalk(const std::filesystem::path& workFolder) {
    // Allocated on the first call and kept, so later walks reuse its pages; calls must not
    // overlap.
    static const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    FloorResult result;
    const int fd = ::open(workFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        Walk(fd, 0, buffer.get(), result);
    const int warehouse = ::open((workFolder / "Magazzino.spd").c_str(), O_RDONLY | O_CLOEXEC);
    if (warehouse >= 0) {
        const ssize_t n = ::read(warehouse, buffer.get(), kBufferSize);
        ::close(warehouse);
        if (n > 0)
            result.warehouseBytes = static_cast<std::size_t>(n);
    }
    return result;
}

namespace {

void List(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& out) {
    std::error_code ec;
    // An error ends this folder's listing without throwing, keeping the paths already found.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (depth < 3) {
            if (name[0] != '.' && it->is_directory(ec))
                List(it->path(), depth + 1, out);
        } else if (it->is_regular_file(ec) && EndsLikeShipment(name.c_str())) {
            out.push_back(it->path());
        }
    }
}

}  // namespace

std::vector<std::filesystem::path> ShipmentFiles(const std::filesystem::path& workFolder) {
    std::vector<std::filesystem::path> files;
    List(workFolder, 0, files);
    return files;
}
