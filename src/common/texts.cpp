#include "common/texts.h"

namespace torvane::text {

// Scans held behind a message box
std::string HeldScansNote(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " lettura in attesa" : " letture in attesa");
}

}  // namespace torvane::text
