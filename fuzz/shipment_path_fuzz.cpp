// A shipment's identity read back from any path and file name: the fields are
// the runs between "_" (the total cut at "_" or "."), the destination and the
// method the folders above the file's folder; a name of too few fields gives
// nothing. Checked against a plain split; the
// checks of a name that stands in the tree against a plain reading of what a
// Windows desk refuses.

#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/texts.h"
#include "fuzz_support.h"
#include "shipment/list_transfer.h"
#include "workfolder/parse_shipment_path.h"
#include "shipment/shipment_files.h"
#include "shipment/shipment_identity.h"

using namespace torvane;

namespace {

struct Field {
    std::size_t begin;
    std::size_t end;
};

// The non-empty runs of text between delimiters.
std::vector<Field> Runs(std::string_view text, std::string_view delimiters) {
    std::vector<Field> runs;
    std::size_t i = 0;
    while (i < text.size()) {
        if (delimiters.find(text[i]) != std::string_view::npos) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && delimiters.find(text[end]) == std::string_view::npos) ++end;
        runs.push_back({i, end});
        i = end;
    }
    return runs;
}

std::string Cut(std::string_view text, Field f) {
    return std::string(text.substr(f.begin, f.end - f.begin));
}

// atoi as the C library reads it, held to the 32-bit range.
std::int32_t ReferenceInt(std::string_view text) {
    const std::string copy(text);
    const long long v = std::strtoll(copy.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

// Whether Windows would take the text as a name of its own: none of the
// characters it refuses, no trailing space or dot, no device name before the first
// dot (trailing spaces there ignored, case ignored, superscript digits counted).
bool WindowsKeepsName(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 32 || c == 127 || std::string_view("<>:\"/\\|?*").find(char(c)) != text.npos)
            return false;
    }
    if (!text.empty() && (text.back() == ' ' || text.back() == '.'))
        return false;
    std::string stem(text.substr(0, std::min(text.find('.'), text.size())));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = char(std::toupper(static_cast<unsigned char>(c)));
    static const std::set<std::string> devices = [] {
        std::set<std::string> d{"CON", "PRN", "AUX", "NUL"};
        for (const char* port : {"COM", "LPT"}) {
            for (const char* n :
                 {"1", "2", "3", "4", "5", "6", "7", "8", "9", "\u00B9", "\u00B2", "\u00B3"}) {
                d.insert(std::string(port) + n);
            }
        }
        return d;
    }();
    return !devices.contains(stem);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string fullPath = in.ConsumeRandomLengthString(300);
    const std::string name = in.ConsumeRemainingBytesAsString();

    FUZZ_CHECK(ParseLeadingInt(name) == ReferenceInt(name), "another integer than atoi's");
    // Any text as a name in the tree: taken exactly when every desk can hold it.
    for (const std::string_view text : {std::string_view(fullPath), std::string_view(name)}) {
        const bool keeps = WindowsKeepsName(text);
        FUZZ_CHECK(IsValidNameComponent(text) == keeps, "another name check");
        FUZZ_CHECK(IsValidFolderComponent(text) == (keeps && !text.empty() && text[0] != '.'),
                   "another folder check");
    }
    (void)text::NotAShipmentName(name);

    const auto fields = Runs(name, "_");
    const std::optional<ParsedShipmentPath> parsed = ParseShipmentPath(fullPath, name);
    const bool refused = !parsed;
    if (parsed) {
        const ParsedShipmentPath& p = *parsed;
        FUZZ_CHECK(fields.size() >= 3, "a name of two fields or fewer was taken");
        FUZZ_CHECK(p.timestamp == Cut(name, fields[0]), "another timestamp");
        FUZZ_CHECK(p.code1 == Cut(name, fields[1]), "another code 1");
        const std::string code2 = Cut(name, fields[2]);
        FUZZ_CHECK(p.code2 == (code2 == " " ? "" : code2), "another code 2");
        const std::string_view rest =
            std::string_view(name).substr(std::min(fields[2].end + 1, name.size()));
        const auto totals = Runs(rest, "_.");
        const std::int32_t total = totals.empty() ? 0 : ReferenceInt(Cut(rest, totals[0]));
        FUZZ_CHECK(p.total == total, "another total");

        auto folders = Runs(fullPath, "/");
        std::vector<std::string> names;
        for (const auto f : folders) names.push_back(Cut(fullPath, f));
        while (names.size() < 4) names.insert(names.begin(), std::string());
        FUZZ_CHECK(p.destination == names[names.size() - 4], "another destination");
        FUZZ_CHECK(p.method == names[names.size() - 3], "another method");
    }
    FUZZ_CHECK(refused == (fields.size() <= 2), "refused a name of three fields or more");

    const std::optional<std::string> third = ThirdNamePiece(name);
    if (third) {
        FUZZ_CHECK(*third == (fields.size() >= 3 ? Cut(name, fields[2]) : std::string()),
                   "another third piece");
    }
    FUZZ_CHECK(!third == (fields.size() <= 1), "third piece refused otherwise");
    return 0;
}
