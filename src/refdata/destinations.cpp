#include "refdata/destinations.h"

#include "common/codepage.h"
#include "common/file_io.h"
#include "refdata/field_rule.h"

namespace torvane {
namespace {
constexpr std::size_t kDestinationPiece = 98;
constexpr std::string_view kDestinationDelimiters = ";,\n";
}  // namespace

std::optional<std::vector<std::string>> LoadDestinations(const SettingsStore& store) {
    return LoadDestinations(store.ReadText(setting::kDestinationsFile).value_or(""));
}

std::optional<std::vector<std::string>> LoadDestinations(std::string_view file) {
    if (file.empty())
        return std::nullopt;
    std::string bytes;
    if (!ReadFileBytes(PathFromUtf8(file), bytes))
        return std::nullopt;
    DropCrBeforeLf(bytes);

    std::vector<std::string> names;
    bool ended = false;
    ForEachPiece(bytes, kDestinationPiece, [&](std::string_view piece) {
        if (ended)
            return;
        FieldCutter cutter(piece);
        const std::string_view first = cutter.Next(kDestinationDelimiters);
        if (cutter.Exhausted()) {
            ended = true;  // a line without a name ends the list
            return;
        }
        names.push_back(Cp1252ToUtf8(first));
    });
    return names;
}

}  // namespace torvane
