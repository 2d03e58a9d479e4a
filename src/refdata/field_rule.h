#pragma once
// The field rule: a text is cut into fields at delimiter characters, runs of
// delimiters counting as one, so a field is never empty.

#include <cstddef>
#include <string>
#include <string_view>

namespace torvane {

// Takes one field per call from a position carried between calls. When only
// delimiters (or nothing) remain, Next() returns an empty field and the cutter is
// exhausted; calling Next() on an exhausted cutter throws std::invalid_argument.
class FieldCutter {
public:
    explicit FieldCutter(std::string_view text) : text_(text) {}

    std::string_view Next(std::string_view delimiters);
    bool Exhausted() const { return exhausted_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    bool exhausted_ = false;
};

}  // namespace torvane
