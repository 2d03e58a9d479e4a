#pragma once
// Sets a file's size without writing to it: what it gains reads as zero bytes and
// takes no disk, so tests can hand the readers files of many gigabytes.

#include <cstdint>
#include <filesystem>

// Like std::filesystem::resize_file (and throws as it does), but a hole on every
// platform: on Windows the file is marked sparse first, since mingw-w64's own
// resize refuses any size above the free disk space.
void ResizeSparse(const std::filesystem::path& file, std::uintmax_t size);
