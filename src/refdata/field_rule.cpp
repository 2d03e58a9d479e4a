#include "refdata/field_rule.h"

#include <stdexcept>

namespace torvane {

namespace {

// The delimiter sets are a character or a few: a plain loop beats a library
// search per character.
bool IsDelimiter(char c, std::string_view delimiters) {
    for (const char d : delimiters) {
        if (d == c)
            return true;
    }
    return false;
}

}  // namespace

std::string_view FieldCutter::Next(std::string_view delimiters) {
    if (exhausted_)
        throw std::invalid_argument("field taken from an exhausted position");
    std::size_t start = pos_;
    while (start < text_.size() && IsDelimiter(text_[start], delimiters)) ++start;
    if (start >= text_.size()) {
        exhausted_ = true;
        return {};
    }
    std::size_t end = start + 1;
    while (end < text_.size() && !IsDelimiter(text_[end], delimiters)) ++end;
    pos_ = end + 1;
    return text_.substr(start, end - start);
}

}  // namespace torvane
