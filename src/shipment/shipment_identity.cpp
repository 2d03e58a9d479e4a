#include "shipment/shipment_identity.h"

#include <stdexcept>
#include <string>

#include "common/file_io.h"

namespace torvane {
namespace fs = std::filesystem;

namespace {

// Joins as plain text: no separator is added to or
// removed from the end of the work folder.
fs::path Join(const fs::path& folder, std::string_view name) {
    fs::path p = folder;
    p += fs::path::preferred_separator;
    p += PathFromUtf8(name);
    return p;
}

}  // namespace

std::string_view YearMonth(std::string_view timestamp) {
    std::size_t end = 0;
    for (int chars = 0; chars < 4 && end < timestamp.size(); ++chars) {
        ++end;
        while (end < timestamp.size() &&
               (static_cast<unsigned char>(timestamp[end]) & 0xC0) == 0x80) {
            ++end;
        }
    }
    return timestamp.substr(0, end);
}

std::string FormatTimestamp(std::time_t time) {
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &time) != 0)
        throw std::invalid_argument("invalid time");
#else
    if (localtime_r(&time, &local) == nullptr)
        throw std::invalid_argument("invalid time");
#endif
    char buf[32];
    if (std::strftime(buf, sizeof buf, "%y%m%d%H%M%S", &local) == 0) {
        throw std::invalid_argument("invalid time");
    }
    return buf;
}

std::string ShipmentFileStem(std::string_view timestamp, std::string_view code1,
                             std::string_view code2, std::int32_t total) {
    std::string stem;
    stem.append(timestamp).append("_").append(code1).append("_");
    stem.append(code2.empty() ? std::string_view(" ") : code2);
    stem.append("_").append(std::to_string(total));
    return stem;
}

fs::path BuildShipmentPath(std::string_view workFolder, std::string_view timestamp,
                           std::string_view code1, std::string_view code2,
                           std::string_view destination, std::string_view method,
                           std::int32_t total) {
    fs::path p = Join(PathFromUtf8(workFolder), destination);
    CreateFolder(p);
    p = Join(p, method);
    CreateFolder(p);
    p = Join(p, YearMonth(timestamp));
    CreateFolder(p);
    return Join(p, ShipmentFileStem(timestamp, code1, code2, total));
}

fs::path BuildShipmentPath(std::string_view workFolder, const ShipmentIdentity& id) {
    return BuildShipmentPath(workFolder, id.timestamp, id.code1, id.code2, id.destination,
                             id.method, id.total);
}

fs::path ShipmentBase(const WorkFolder& folder, const ShipmentIdentity& id) {
    return BuildShipmentPath(folder.Utf8(), id);
}

fs::path WithExtension(const fs::path& base, std::string_view extension) {
    fs::path p = base;
    p += PathFromUtf8(extension);
    return p;
}

namespace {

// A device name that Windows keeps for itself: CON, PRN, AUX, NUL, COM1-COM9 and
// LPT1-LPT9 (the superscript digits count as digits there), in any case, alone or
// followed by an extension, with the spaces Windows ignores before the dot.
bool IsReservedDeviceName(std::string_view text) {
    std::string_view base = text.substr(0, text.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    if (base.size() < 3)
        return false;
    std::string head(base.substr(0, 3));
    for (char& c : head) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    const std::string_view digit = base.substr(3);
    if (digit.empty())
        return head == "CON" || head == "PRN" || head == "AUX" || head == "NUL";
    if (head != "COM" && head != "LPT")
        return false;
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";  // ¹ ² ³
}

}  // namespace

bool IsValidNameComponent(std::string_view text) {
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            return false;
        // Separators, and the characters a Windows desk cannot hold in a name.
        if (std::string_view("/\\<>:\"|?*").find(c) != std::string_view::npos)
            return false;
    }
    // Windows drops a trailing space or dot, so such a name is another file there.
    if (!text.empty() && (text.back() == ' ' || text.back() == '.'))
        return false;
    return !IsReservedDeviceName(text);
}

bool IsValidFolderComponent(std::string_view text) {
    // A folder whose name begins with a dot is hidden from the registry's walk, so
    // the serials of its shipments would be accepted again.
    return !text.empty() && text.front() != '.' && IsValidNameComponent(text);
}

}  // namespace torvane
