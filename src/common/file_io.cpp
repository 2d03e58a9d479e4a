#include "common/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX  // else windows.h makes min and max macros, breaking std::min
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#endif

namespace torvane {
namespace fs = std::filesystem;

fs::path PathFromUtf8(std::string_view utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathToUtf8(const fs::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr OpenFile(const fs::path& path, const char* mode) {
#ifdef _WIN32
    std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
    return FilePtr(_wfopen(path.c_str(), wmode.c_str()));
#else
    return FilePtr(std::fopen(path.c_str(), mode));
#endif
}

bool SyncFile(std::FILE* f) {
    if (std::fflush(f) != 0)
        return false;
#ifdef _WIN32
    return _commit(_fileno(f)) == 0;
#else
    return ::fsync(fileno(f)) == 0;
#endif
}

void SyncFolder(const fs::path& folder) {
#ifndef _WIN32
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    (void)folder;
#endif
}

// Writes and syncs; the stream is closed here so that a failing close counts.
bool WriteAllAndClose(FilePtr file, std::string_view bytes) {
    bool ok =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    ok = SyncFile(file.get()) && ok;
    ok = std::fclose(file.release()) == 0 && ok;
    return ok;
}

// A name beside target that is unique, ends in ".tmp" and starts with a dot.
fs::path TemporaryNameFor(const fs::path& target) {
    static std::mt19937_64 rng{std::random_device{}()};
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                  static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    fs::path name = target.filename();
    name += suffix;
    return target.parent_path() / (fs::path(".") += name);
}

bool MakeBackup(const fs::path& target, const fs::path& backup) {
    std::error_code ec;
    if (!fs::exists(target, ec) || fs::exists(backup, ec))
        return false;
    fs::create_hard_link(target, backup, ec);
    if (!ec)
        return true;
    // No hard links here: copy to a temporary file, then move it into place
    // without replacing a backup that appeared meanwhile.
    std::string content;
    if (!ReadFileBytes(target, content))
        return false;
    const fs::path temp = TemporaryNameFor(backup);
    FilePtr f = OpenFile(temp, "wbx");
    if (!f)
        return false;
    if (!WriteAllAndClose(std::move(f), content) || !RenameNoReplace(temp, backup)) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace

bool ReadFileBytes(const fs::path& path, std::string& out) {
    out.clear();
    FilePtr f = OpenFile(path, "rb");
    if (!f)
        return false;
    char buf[1 << 16];
    for (;;) {
        const size_t n = std::fread(buf, 1, sizeof buf, f.get());
        out.append(buf, n);
        if (n < sizeof buf)
            break;
    }
    if (std::ferror(f.get())) {
        out.clear();
        return false;
    }
    return true;
}

void DropCrBeforeLf(std::string& text) {
    size_t w = 0;
    for (size_t r = 0; r < text.size(); ++r) {
        if (text[r] == '\r' && r + 1 < text.size() && text[r + 1] == '\n')
            continue;
        text[w++] = text[r];
    }
    text.resize(w);
}

void ForEachPiece(std::string_view text, std::size_t maxPiece,
                  const std::function<void(std::string_view)>& piece) {
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t limit = std::min(text.size(), pos + maxPiece);
        size_t end = limit;
        for (size_t i = pos; i < limit; ++i) {
            if (text[i] == '\n') {
                end = i + 1;
                break;
            }
        }
        piece(text.substr(pos, end - pos));
        pos = end;
    }
}

bool WriteFileAtomic(const fs::path& target, std::string_view bytes, const fs::path& backup) {
    if (!backup.empty())
        MakeBackup(target, backup);
    const fs::path temp = TemporaryNameFor(target);
    FilePtr f = OpenFile(temp, "wbx");
    if (!f)
        return false;
    std::error_code ec;
    if (!WriteAllAndClose(std::move(f), bytes)) {
        fs::remove(temp, ec);
        return false;
    }
#ifdef _WIN32
    const bool renamed = MoveFileExW(temp.c_str(), target.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    const bool renamed = std::rename(temp.c_str(), target.c_str()) == 0;
#endif
    if (!renamed) {
        fs::remove(temp, ec);
        return false;
    }
    SyncFolder(target.parent_path());
    return true;
}

bool AppendFileBytes(const fs::path& target, std::string_view bytes) {
    std::error_code ec;
    const bool existed = fs::exists(target, ec);
    const auto oldSize = existed ? fs::file_size(target, ec) : 0;
    if (ec)
        return false;
    FilePtr f = OpenFile(target, "ab");
    if (!f)
        return false;
    if (WriteAllAndClose(std::move(f), bytes)) {
        if (!existed)
            SyncFolder(target.parent_path());
        return true;
    }
    if (existed) {
        fs::resize_file(target, oldSize, ec);
    } else {
        fs::remove(target, ec);
    }
    return false;
}

bool RenameNoReplace(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
    return MoveFileExW(from.c_str(), to.c_str(), 0) != 0;
#else
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        SyncFolder(to.parent_path());
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without RENAME_NOREPLACE: link() fails when the target exists.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    SyncFolder(to.parent_path());
    return true;
#endif
}

bool CreateFolder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directory(folder, ec);
    return fs::is_directory(folder, ec);
}

}  // namespace torvane
