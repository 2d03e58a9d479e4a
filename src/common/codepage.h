#pragma once
// Conversion between text in memory (UTF-8) and the single-byte code page of the
// files and the clipboard (Windows-1252).

#include <string>
#include <string_view>

namespace torvane {

// UTF-8 to Windows-1252. A character the code page cannot hold becomes '?'; so does
// every byte of an invalid UTF-8 sequence.
std::string Utf8ToCp1252(std::string_view utf8);

// Windows-1252 to UTF-8. The five bytes that Windows-1252 leaves undefined map to
// the C1 control characters of the same value, so every byte round-trips.
std::string Cp1252ToUtf8(std::string_view bytes);

// True when the UTF-8 text can be written in Windows-1252 without loss.
bool FitsCp1252(std::string_view utf8);

}  // namespace torvane
