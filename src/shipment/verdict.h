#pragma once
// The answer of a check made before a command: go on, or stop with the reason to
// show the operator. The flag decides; the reason is only the text.

#include <string>
#include <utility>

namespace torvane {

struct Verdict {
    bool accepted = true;
    std::string reason;  // the refusal text (from the catalogue); empty when accepted

    static Verdict Accept() { return {}; }
    static Verdict Refuse(std::string reason) { return {false, std::move(reason)}; }
};

}  // namespace torvane
