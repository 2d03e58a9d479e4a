#pragma once
// Paths as the system spells them: the character and string type of
// std::filesystem::path (char on POSIX systems, wchar_t on Windows), and the
// separators a path may hold.

#include <filesystem>
#include <string_view>

namespace torvane {

using NativeChar = std::filesystem::path::value_type;
using NativeString = std::filesystem::path::string_type;
using NativeView = std::basic_string_view<NativeChar>;

inline bool IsPathSeparator(NativeChar c) {
#ifdef _WIN32
    return c == L'\\' || c == L'/';
#else
    return c == '/';
#endif
}

}  // namespace torvane
