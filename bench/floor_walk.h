#pragma once
// The floor every tree pass is measured against: the same three-level walk, every
// "*.sp?" file read with one read() into a reused buffer, then the warehouse file
// read the same way (the registry reads it too), nothing else.

#include <cstddef>
#include <filesystem>

struct FloorResult {
    std::size_t files = 0;  // shipment files
    std::size_t bytes = 0;  // of the shipment files
    std::size_t warehouseBytes = 0;
};

FloorResult FloorWalk(const std::filesystem::path& workFolder);
