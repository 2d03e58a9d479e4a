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

}  // namespace torvane::text
