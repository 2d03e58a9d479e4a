/*
 * Sets a file's length through the system, without writing the bytes it gains. On Windows it opens
 * the file, asks for it to be sparse and moves the end of file; elsewhere resize_file does it all.
 * Both ways report failure as a filesystem_error.
 */
#include "sparse_file.h"

#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>
#endif

namespace fs = std::filesystem;

#ifdef _WIN32
void ResizeSparse(const fs::path& file, std::uintmax_t size) {
    // OPEN_EXISTING makes a missing file an error instead of creating it.
    const HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw fs::filesystem_error("cannot resize file", file,
                                   std::error_code(static_cast<int>(::GetLastError()),
                                                   std::system_category()));
    }
    // Not every file system keeps holes (FAT does not): the size is set all the same.
    DWORD returned = 0;
    (void)::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile cuts or extends at the current file pointer, so the pointer has to move first.
    const bool ok = ::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
    // Taken before CloseHandle, which may overwrite the thread's last error.
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    if (!ok) {
        throw fs::filesystem_error("cannot resize file", file,
                                   std::error_code(static_cast<int>(error), std::system_category()));
    }
}
#else
void ResizeSparse(const fs::path& file, std::uintmax_t size) {
    fs::resize_file(file, size);
}
#endif
