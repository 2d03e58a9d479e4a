// Product archive lookup on any archive bytes, with the code, the separator, the
// header flag and the column numbers taken from the input, checked against a
// plain reading of the field rule (pieces of 199 bytes, fields numbered from 1,
// the code field compared without the LF that ends its line).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/codepage.h"
#include "common/file_io.h"
#include "common/line_format.h"
#include "fuzz_support.h"
#include "memory_settings_store.h"
#include "refdata/product_archive.h"
#include "utf8_reference.h"

using namespace torvane;

namespace {

int Column(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? in.ConsumeIntegralInRange(-1, 6) : in.ConsumeIntegral<int>();
}

// A field as the code is compared with it: without the LF that ends its line.
std::u32string WithoutLineEnd(std::u32string field) {
    if (!field.empty() && field.back() == U'\n')
        field.pop_back();
    return field;
}

// The description the archive gives for the code, read the slow way.
std::optional<std::u32string> Reference(const std::string& bytes, const std::u32string& code,
                                        const std::u32string& delimiters, int header,
                                        int codeColumn, int descriptionColumn) {
    std::string text = bytes;
    DropCrBeforeLf(text);
    bool skip = header == 1;
    std::optional<std::u32string> found;
    ForEachPiece(text, 199, [&](std::string_view piece) {
        if (found || std::exchange(skip, false))
            return;
        const auto fields =
            fuzz::SplitFields(*fuzz::DecodeUtf8Strict(Cp1252ToUtf8(piece)), delimiters);
        const auto has = [&](int n) {
            return n >= 1 && static_cast<std::size_t>(n) <= fields.size();
        };
        // An empty code matches nothing, not even a field that is only a LF.
        if (code.empty() || !has(codeColumn) || WithoutLineEnd(fields[codeColumn - 1]) != code)
            return;
        found = descriptionColumn != codeColumn && has(descriptionColumn)
                    ? fields[descriptionColumn - 1]
                    : std::u32string();
    });
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    MemorySettingsStore store;
    const int header = in.ConsumeIntegralInRange(-1, 2);
    const int codeColumn = Column(in);
    const int descriptionColumn = Column(in);
    store.ints[std::string(setting::kHeader)] = header;
    store.ints[std::string(setting::kCodeColumn)] = codeColumn;
    store.ints[std::string(setting::kDescriptionColumn)] = descriptionColumn;
    std::string separator = ";";
    if (in.ConsumeBool()) {
        separator = in.ConsumeRandomLengthString(4);
        store.texts[std::string(setting::kSeparator)] = separator;
    }
    const bool codeFromFile = in.ConsumeBool();
    const std::size_t codeAt = in.ConsumeIntegral<std::uint16_t>();
    const std::size_t spareField = in.ConsumeIntegralInRange<std::size_t>(0, 12);
    std::string code = in.ConsumeRandomLengthString(24);
    const std::string bytes = in.ConsumeRemainingBytesAsString();
    const auto delimiters = fuzz::DecodeUtf8Strict(separator);
    if (codeFromFile && delimiters) {
        // Mostly a code that stands in the file, so that lookups find something.
        std::string text = bytes;
        DropCrBeforeLf(text);
        std::vector<std::u32string> fields;
        std::size_t piece = 0;
        const std::size_t wanted = codeAt % 8;
        ForEachPiece(text, 199, [&](std::string_view p) {
            if (piece++ == wanted)
                fields = fuzz::SplitFields(*fuzz::DecodeUtf8Strict(Cp1252ToUtf8(p)), *delimiters);
        });
        if (!fields.empty()) {
            std::u32string field = fields[static_cast<std::size_t>(
                codeColumn >= 1 && static_cast<std::size_t>(codeColumn) <= fields.size()
                    ? codeColumn - 1
                    : spareField % fields.size())];
            // Mostly as an operator types it, now and then with the line end.
            code = fuzz::EncodeUtf8(spareField % 4 ? WithoutLineEnd(field) : field);
        }
    }

    FUZZ_CHECK(!LookupProduct(store, code), "found without an archive");
    const auto archive = fuzz::FreshFolder("archive") / "prodotti.csv";
    store.texts[std::string(setting::kProductArchive)] = PathToUtf8(archive);
    FUZZ_CHECK(!LookupProduct(store, code), "found in a missing archive");

    fuzz::WriteBytes(archive, bytes);
    const auto found = LookupProduct(store, code);
    if (found)
        FUZZ_CHECK(Utf8ToCp1252(*found).size() <= 199, "a description longer than a piece");

    // Settings and codes the program can hold are well-formed UTF-8.
    const auto codePoints = fuzz::DecodeUtf8Strict(code);
    if (!delimiters || !codePoints)
        return 0;
    const auto expected =
        Reference(bytes, *codePoints, *delimiters, header, codeColumn, descriptionColumn);
    FUZZ_CHECK(found.has_value() == expected.has_value(), "found where the reference is not");
    if (found)
        FUZZ_CHECK(fuzz::DecodeUtf8Strict(*found) == expected, "another description");
    return 0;
}
