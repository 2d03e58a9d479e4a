/*
 * Recovers a shipment's values from its file's path and name alone. Folder levels are counted from
 * the end of the path, so whatever lies above the last four has no effect, while the name is cut
 * from the front, one call per field in order.
 */
#include "shipment/parse_shipment_path.h"

#include <limits>
#include <vector>

#include "refdata/field_rule.h"

namespace torvane {

namespace {
#ifdef _WIN32
constexpr std::string_view kPathDelimiters = "\\/";
#else
constexpr std::string_view kPathDelimiters = "/";
#endif
}  // namespace

std::int32_t ParseLeadingInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamped at each digit so that value cannot outgrow long long: 99999999999 gives
        // 2147483647, and after a minus sign 2147483648 is kept, which negates to the lowest
        // int32.
        if (value > std::numeric_limits<std::int32_t>::max()) {
            value = std::numeric_limits<std::int32_t>::max() + (negative ? 1LL : 0LL);
        }
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::string NotAShipmentNameMessage(std::string_view fileName) {
    return "Il nome del file non e' quello di una spedizione:\n" + std::string(fileName) +
           "\nIl nome deve avere la forma data_codice1_codice2_pezzi.";
}

ParsedShipmentPath ParseShipmentPath(std::string_view fullPath, std::string_view fileName) {
    std::vector<std::string> fields;
    FieldCutter path(fullPath);
    for (;;) {
        const std::string_view f = path.Next(kPathDelimiters);
        if (f.empty())
            break;
        fields.emplace_back(f);
    }
    while (fields.size() < 4) fields.insert(fields.begin(), std::string());
    // The padding in front keeps n - 4 in range: a path of three levels gives an empty destination
    // and its first level as the method.
    const size_t n = fields.size();

    ParsedShipmentPath p;
    p.destination = fields[n - 4];
    p.method = fields[n - 3];

    FieldCutter name(fileName);
    p.timestamp = name.Next("_");
    p.code1 = name.Next("_");
    p.code2 = name.Next("_");
    const std::string_view total = name.Next("_.");
    // The space holds the place of a missing second code: with runs of "_" cut as one, an empty
    // field would vanish and the total be taken for the code.
    if (p.code2 == " ")
        p.code2.clear();
    p.total = ParseLeadingInt(total);
    return p;
}

}  // namespace torvane
