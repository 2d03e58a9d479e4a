#pragma once
// A tiny tmpfs mounted on a folder, to make a full or read-only disk for fault
// tests. Mounting needs root (as in CI); where it is not allowed (and always on
// Windows), Mounted() is false and the caller falls back to permissions or skips.

#include <cstddef>
#include <filesystem>

class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& mountPoint, std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::filesystem::path& Path() const { return path_; }
    bool MakeReadOnly();
    bool MakeWritable();
    // Fills the free space with a file of its own, so that the next write fails.
    void Fill();
    // Gives back that many bytes of the filler (rounded up to whole pages by tmpfs).
    void Free(std::size_t bytes);

private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

// Makes a folder unwritable: a read-only tmpfs when mounts are allowed, otherwise
// the permission bits (which do not stop root).
bool IsRoot();
