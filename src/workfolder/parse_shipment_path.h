#pragma once
// Reads a shipment's identity back from the path and name of its file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvane {

struct ParsedShipmentPath {
    std::string destination;  // folder two levels above the file's folder
    std::string method;       // folder just above the file's folder
    std::string timestamp;    // first name field
    std::string code1;        // second name field
    std::string code2;        // third name field; a single space becomes empty
    std::int32_t total = 0;   // fourth name field, up to its first "_" or "."
};

// Name fields are cut at "_" (runs counting as one), the total at "_" or ".".
// Nothing when the name has two fields or fewer.
std::optional<ParsedShipmentPath> ParseShipmentPath(std::string_view fullPath,
                                                    std::string_view fileName);

// The last level of a path (the file's name), cut where ParseShipmentPath cuts
// the folders: at "/", on Windows at "\" too.
std::string_view LastPathLevel(std::string_view fullPath);

// The decimal value of a text as atoi reads it: leading white space, an optional
// sign, the digits up to the first other character; 0 without digits.
std::int32_t ParseLeadingInt(std::string_view text);

}  // namespace torvane
