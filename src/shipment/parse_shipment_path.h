#pragma once
// Reads a shipment's identity back from the path and name of its file.

#include <cstdint>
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
// Throws std::invalid_argument when the name has two fields or fewer.
ParsedShipmentPath ParseShipmentPath(std::string_view fullPath, std::string_view fileName);

// The error shown when a chosen file's name is not a shipment's name.
std::string NotAShipmentNameMessage(std::string_view fileName);

// The decimal value of a text as atoi reads it: leading white space, an optional
// sign, the digits up to the first other character; 0 without digits.
std::int32_t ParseLeadingInt(std::string_view text);

}  // namespace torvane
