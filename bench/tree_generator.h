#pragma once
// Deterministic work folders for the benchmark: 20 destinations, Air/Boat/Truck,
// 36 year-month folders, shipments of 1 to 500 pieces (about a quarter with two
// products, so TAB lines), most archived as ".spx", some ".bak" files beside
// them and a "Magazzino.spd" in the work folder. Every serial is unique; the tree
// holds exactly the asked number of serials in its ".spd"/".spx" files. A tree of
// small shipments (1 to kSmallShipmentPieces pieces) has the same serials in
// three and a half times as many files, as a desk that ships a few pieces at a
// time makes them.

#include <cstddef>
#include <filesystem>
#include <string>

// Serials in the generated warehouse file (none of them in a shipment file).
inline constexpr std::size_t kWarehouseSerials = 200;

struct BenchTree {
    std::filesystem::path folder;
    std::size_t serials = 0;    // in the shipment files
    std::size_t lines = 0;      // of the shipment files
    std::size_t shipments = 0;  // ".spd" and ".spx" files
    std::size_t bytes = 0;      // of the shipment files
    std::string present;        // a serial held by exactly one shipment file
    std::filesystem::path presentFile;
    bool generated = false;  // false: found ready from an earlier run
    double generateSeconds = 0;
    // Given with --tree: an existing work folder the generator did not make. The
    // counts above then come from reading it (serials: the entries a build
    // indexes, the warehouse's included), and present from one of its files.
    bool external = false;
    std::string label;  // the table's Tree column
};

inline constexpr std::size_t kShipmentPieces = 500;
inline constexpr std::size_t kSmallShipmentPieces = 141;

// The tree of this many serials under root (root / name), in shipments of 1 to
// maxPieces pieces, generated when it is not there yet. Throws
// std::runtime_error when it cannot be written.
BenchTree EnsureTree(const std::filesystem::path& root, const std::string& name,
                     std::size_t serials, std::size_t maxPieces = kShipmentPieces);

// The same with this many shipment lines (a quarter of the shipments with two
// products, so some 1.25 serials a line).
BenchTree EnsureTreeOfLines(const std::filesystem::path& root, const std::string& name,
                            std::size_t lines);

// Serials that look like the generated ones but stand in no file of any tree
// (k = 0, 1, 2, ... gives distinct serials). Serial 0 is planted in ".bak" files,
// which nothing may read.
std::string AbsentSerial(std::size_t k);
