/*
 * Recovers a shipment's identity by cutting its path into folders and its file name into fields.
 * The folders are counted back from the end of the path, so the depth of the work folder does not
 * matter.
 */
#include "workfolder/parse_shipment_path.h"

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
        // Clamping at each digit keeps long inputs from overflowing value. The negative limit is
        // one larger: "2147483648" gives 2147483647, while "-2147483648" keeps its exact value.
        if (value > std::numeric_limits<std::int32_t>::max()) {
            value = std::numeric_limits<std::int32_t>::max() + (negative ? 1LL : 0LL);
        }
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

// A path without a delimiter is returned whole; one that ends in a delimiter gives an empty view.
// The result points into fullPath.
std::string_view LastPathLevel(std::string_view fullPath) {
    const std::size_t last = fullPath.find_last_of(kPathDelimiters);
    return last == std::string_view::npos ? fullPath : fullPath.substr(last + 1);
}

std::optional<ParsedShipmentPath> ParseShipmentPath(std::string_view fullPath,
                                                    std::string_view fileName) {
    std::vector<std::string> fields;
    FieldCutter path(fullPath);
    for (;;) {
        const std::string_view f = path.Next(kPathDelimiters);
        if (f.empty())
            break;
        fields.emplace_back(f);
    }
    while (fields.size() < 4) fields.insert(fields.begin(), std::string());
    // The padding guarantees n >= 4. For /work/Roma/Corriere/2403/x.spd, n is 5, so n - 4 is Roma
    // and n - 3 is Corriere; a shorter path gives empty names.
    const size_t n = fields.size();

    ParsedShipmentPath p;
    p.destination = fields[n - 4];
    p.method = fields[n - 3];

    FieldCutter name(fileName);
    // The total is read even when nothing is left for it (it is then 0); a name
    // that runs out before the third field is not a shipment's.
    for (std::string* field : {&p.timestamp, &p.code1, &p.code2}) {
        *field = name.Next("_");
        if (name.Exhausted())
            return std::nullopt;
    }
    const std::string_view total = name.Next("_.");
    // ShipmentFileStem writes a space for a missing second code, since an empty field would merge
    // its two "_" and shift the total into code2. Here the space is turned back into empty.
    if (p.code2 == " ")
        p.code2.clear();
    p.total = ParseLeadingInt(total);
    return p;
}

}  // namespace torvane
