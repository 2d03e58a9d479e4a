#pragma once
// The move records a work folder holds: the names of its ".torvane.move.*"
// files, for tests that check none is left behind.

#include <filesystem>
#include <string>
#include <vector>

inline std::vector<std::string> MoveRecordsIn(const std::filesystem::path& root) {
    std::vector<std::string> out;
    for (const auto& item : std::filesystem::directory_iterator(root)) {
        const std::string name = item.path().filename().string();
        if (name.starts_with(".torvane.move."))
            out.push_back(name);
    }
    return out;
}
