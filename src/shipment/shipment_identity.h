#pragma once
// What names a shipment: its identity (destination, method, timestamp, products,
// pieces), the file stem and the base path it lives at under the work folder, and
// the checks that keep every part of that name inside its place in the tree on
// every desk that shares the folder.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "workfolder/work_folder.h"

namespace torvane {

struct ShipmentIdentity {
    std::string destination;
    std::string method;
    std::string timestamp;  // "%y%m%d%H%M%S"
    std::string code1;
    std::string description1;
    std::string code2;         // may be empty
    std::string description2;  // empty: the shipment carries one product
    std::int32_t total = 0;

    bool HasSecondProduct() const { return !description2.empty(); }
};

// Local time as twelve digits "%y%m%d%H%M%S"; throws std::invalid_argument when
// the time cannot be converted.
std::string FormatTimestamp(std::time_t time);

// The year-month folder of a timestamp: its first four characters (all of it
// when shorter), never cutting a UTF-8 sequence.
std::string_view YearMonth(std::string_view timestamp);

// "timestamp_code1_code2_total", code 2 written as " " when empty.
std::string ShipmentFileStem(std::string_view timestamp, std::string_view code1,
                             std::string_view code2, std::int32_t total);

// The base path (no extension): work folder / destination / method / year-month /
// stem. The three folders below the work folder are created; the work folder is
// never created.
std::filesystem::path BuildShipmentPath(std::string_view workFolder, std::string_view timestamp,
                                        std::string_view code1, std::string_view code2,
                                        std::string_view destination, std::string_view method,
                                        std::int32_t total);
std::filesystem::path BuildShipmentPath(std::string_view workFolder, const ShipmentIdentity& id);

// The same under a work folder: its root / destination / method / year-month /
// stem.
std::filesystem::path ShipmentBase(const WorkFolder& folder, const ShipmentIdentity& id);

// base + extension, where extension is one of the shipment files' (work_folder.h).
std::filesystem::path WithExtension(const std::filesystem::path& base, std::string_view extension);

// Whether a text may stand as a folder name (destination, method) or inside a file
// name (product codes) without leaving its place in the tree, on every desk that
// shares the work folder (Windows included). Refused: "/", "\", a control
// character, one of < > : " | ? *, a trailing space or dot, a device name Windows
// keeps (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in any case, with or without an
// extension). A name component may be empty; a folder component may not, nor
// begin with "." (the registry does not look into such folders).
bool IsValidFolderComponent(std::string_view text);
bool IsValidNameComponent(std::string_view text);

}  // namespace torvane
