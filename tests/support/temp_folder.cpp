/*
 * Makes a uniquely named folder under the system's temporary directory, writes test files below it
 * and deletes the tree on destruction. ReadAll stands apart and reads any file, turning a failed
 * read into a marker text that an assertion can compare.
 */
#include "temp_folder.h"

#include <fstream>
#include <random>
#include <sstream>

#include "common/file_io.h"

namespace fs = std::filesystem;

TempFolder::TempFolder() {
    std::random_device rd;
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        path_ = base / ("torvane-test-" + std::to_string(rd()) + std::to_string(rd()));
        // False means the name is already taken, so another is drawn; any other failure throws and
        // ends the loop.
        if (fs::create_directory(path_))
            break;
    }
}

TempFolder::~TempFolder() {
    // Errors go into ec because a destructor must not throw.
    std::error_code ec;
    // Put back write permission taken away by a test, so the folder can go.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::string TempFolder::Utf8() const {
    return torvane::PathToUtf8(path_);
}

fs::path TempFolder::Write(const fs::path& relative, std::string_view bytes) const {
    // With the platform's separator throughout, as the program forms its paths.
    const fs::path p = (path_ / relative).make_preferred();
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
}

std::string ReadAll(const fs::path& file) {
    std::string out;
    if (!torvane::ReadFileBytes(file, out))
        return "<missing>";
    return out;
}
