#include "common/texts.h"

namespace torvane::text {

// The registry and the file layer
std::string SerialFoundIn(std::string_view line, std::string_view path) {
    std::string out = "Numero di serie ";
    out.append(line).append("\ntrovato in\n").append(path);
    return out;
}

}  // namespace torvane::text
