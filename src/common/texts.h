#pragma once
// Every fixed text the program shows, and the formatters that put numbers and
// names into them, in one place: the messages, questions, captions and reports,
// in Italian, UTF-8. The dialogs show these and hold no text of their own; the
// domain returns them inside its outcomes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvane::text {

// Scans held behind a message box
inline constexpr std::string_view kCloseWithHeldScansQuestion =
    "Letture in attesa non registrate: chiudere ?";
inline constexpr std::string_view kHeldScansNotRegisteredMessage =
    "Spedizione archiviata: letture in attesa non registrate";
// The note under a box's text: "1 lettura in attesa", "2 letture in attesa".
std::string HeldScansNote(std::size_t count);

}  // namespace torvane::text
