#include "refdata/field_rule.h"

#include <stdexcept>

namespace torvane {

std::string_view FieldCutter::Next(std::string_view delimiters) {
    if (exhausted_)
        throw std::invalid_argument("field taken from an exhausted position");
    size_t start = pos_ < text_.size() ? text_.find_first_not_of(delimiters, pos_) : text_.npos;
    if (start == text_.npos) {
        exhausted_ = true;
        return {};
    }
    size_t end = text_.find_first_of(delimiters, start);
    if (end == text_.npos)
        end = text_.size();
    pos_ = end + 1;
    return text_.substr(start, end - start);
}

}  // namespace torvane
