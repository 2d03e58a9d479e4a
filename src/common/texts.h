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

// The registry and the file layer
inline constexpr std::string_view kIndexFull = "Superato numero massimo numeri di serie";
// "Numero di serie " + line + "\ntrovato in\n" + path: the piece that holds a
// serial (its LF kept) and the file it is in.
std::string SerialFoundIn(std::string_view line, std::string_view path);

}  // namespace torvane::text
