#pragma once
// A fresh folder for one test, removed with everything in it afterwards, and
// small helpers to put files in it and read them back.

#include <filesystem>
#include <string>
#include <string_view>

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string Utf8() const;

    // Writes bytes to a file below the folder, creating the folders on the way;
    // returns its path, written with the platform's separator.
    std::filesystem::path Write(const std::filesystem::path& relative,
                                std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

// The whole file as bytes; "<missing>" when it cannot be read.
std::string ReadAll(const std::filesystem::path& file);
