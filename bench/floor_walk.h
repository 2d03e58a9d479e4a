#pragma once
// The floor every tree pass is measured against: the same three-level walk, every
// "*.sp?" file read with one read() into a reused buffer, then the warehouse file
// read the same way (the registry reads it too), nothing else.

#include <cstddef>
#include <filesystem>
#include <vector>

struct FloorResult {
    std::size_t files = 0;  // shipment files
    std::size_t bytes = 0;  // of the shipment files
    std::size_t warehouseBytes = 0;
};

FloorResult FloorWalk(const std::filesystem::path& workFolder);

// The "*.sp?" files of the same walk, in its order (for picking samples of a
// tree the generator did not make).
std::vector<std::filesystem::path> ShipmentFiles(const std::filesystem::path& workFolder);
