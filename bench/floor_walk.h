#pragma once
// The floor every tree pass is measured against: the same three-level walk, and
// every "*.sp?" file read with one read() into a reused buffer, nothing else.

#include <cstddef>
#include <filesystem>

struct FloorResult {
    std::size_t files = 0;
    std::size_t bytes = 0;
};

FloorResult FloorWalk(const std::filesystem::path& workFolder);
