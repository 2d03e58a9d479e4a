// Destinations file: any bytes give the first field (";", "," or LF) of every
// 98-byte piece up to the first piece without one, and no more than 10000 of
// them, checked against a plain reading; an empty setting or a missing file gives
// no list.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/codepage.h"
#include "common/file_io.h"
#include "common/line_format.h"
#include "fuzz_support.h"
#include "refdata/destinations.h"
#include "utf8_reference.h"

using namespace torvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto folder = fuzz::FreshFolder("destinations");
    const auto file = folder / "destinazioni.txt";
    const std::string fileUtf8 = PathToUtf8(file);

    FUZZ_CHECK(!LoadDestinations(""), "a list without a file");
    FUZZ_CHECK(!LoadDestinations(fileUtf8), "a list from a missing file");

    fuzz::WriteBytes(file, bytes);
    const auto names = LoadDestinations(fileUtf8);
    FUZZ_CHECK(names.has_value(), "a written file could not be read");

    std::string text = bytes;
    DropCrBeforeLf(text);
    std::vector<std::u32string> expected;
    bool ended = false;
    bool cut = false;
    ForEachPiece(text, 98, [&](std::string_view piece) {
        if (ended)
            return;
        const auto fields =
            fuzz::SplitFields(*fuzz::DecodeUtf8Strict(Cp1252ToUtf8(piece)), U";,\n");
        if (fields.empty()) {
            ended = true;
        } else if (expected.size() == kMaxDestinations) {
            ended = cut = true;
        } else {
            expected.push_back(fields.front());
        }
    });
    FUZZ_CHECK(names->cut == cut, "the list cut otherwise");
    FUZZ_CHECK(names->names.size() == expected.size(), "another number of destinations");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        FUZZ_CHECK(fuzz::DecodeUtf8Strict(names->names[i]) == expected[i], "another destination");
        FUZZ_CHECK(Utf8ToCp1252(names->names[i]).size() <= 98, "a destination longer than a piece");
    }
    return 0;
}
