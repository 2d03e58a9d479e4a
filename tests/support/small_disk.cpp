/*
 * Backs a SmallDisk with a tmpfs on its folder where mounting succeeds, and with a plain folder
 * otherwise. The constructor's mount result decides the rest: remounts and the final unmount
 * happen only if it succeeded. Fill and Free share one file named filler, so Free has an effect
 * only after Fill.
 */
#include "small_disk.h"

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

#ifdef _WIN32
// Windows has no tmpfs to mount: the folder is a plain one and Mounted() false.
SmallDisk::SmallDisk(const fs::path& mountPoint, std::size_t) : path_(mountPoint) {
    fs::create_directories(path_);
}

SmallDisk::~SmallDisk() = default;

bool SmallDisk::MakeReadOnly() {
    return false;
}

bool SmallDisk::MakeWritable() {
    return false;
}
#else
SmallDisk::SmallDisk(const fs::path& mountPoint, std::size_t bytes) : path_(mountPoint) {
    fs::create_directories(path_);
    const std::string opts = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, opts.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    // The lazy detach succeeds even while a file on the disk is still open.
    if (mounted_)
        ::umount2(path_.c_str(), MNT_DETACH);
}

bool SmallDisk::MakeReadOnly() {
    if (!mounted_)
        return false;
    return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool SmallDisk::MakeWritable() {
    if (!mounted_)
        return false;
    return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT, nullptr) == 0;
}
#endif

void SmallDisk::Free(std::size_t bytes) {
    std::error_code ec;
    const auto size = fs::file_size(path_ / "filler", ec);
    // The size is unsigned, so a request above it is cut to zero: a filler of 65536 bytes becomes
    // 61440 after Free(4096) and 0 after Free(100000).
    if (!ec)
        fs::resize_file(path_ / "filler", size > bytes ? size - bytes : 0, ec);
}

void SmallDisk::Fill() {
    std::ofstream out(path_ / "filler", std::ios::binary);
    const std::vector<char> block(4096, 'x');
    // Stops at the first failed write, or after 2^20 blocks (4 GiB) where no small tmpfs sets a
    // limit.
    for (int i = 0; i < 1 << 20 && out; ++i)
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

bool IsRoot() {
#ifdef _WIN32
    return false;  // permissions are the file's own there; nobody passes them all
#else
    return ::geteuid() == 0;
#endif
}
