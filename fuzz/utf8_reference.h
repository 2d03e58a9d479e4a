/*
 * Turns UTF-8 bytes into code points, cuts code points at delimiters and turns them back into
 * bytes. The three functions share no state, and what the decoder returns fits either of the
 * others. Only the decoder validates; the other two take the code points as they come.
 */
#pragma once
// A strict UTF-8 decoder for the reference readers of the fuzz targets, written
// apart from the program's own conversion so that the two can disagree.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The code points of well-formed UTF-8 (shortest forms, no surrogates), or nothing.
inline std::optional<std::u32string> DecodeUtf8Strict(std::string_view s) {
    std::u32string out;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        // C0 and C1 could only begin overlong forms of ASCII, and F5 upwards would pass 0x10FFFF,
        // so these ranges leave them out, as they do a stray continuation byte.
        if (b < 0x80) {
            len = 1, cp = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 2, cp = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, cp = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, cp = b & 0x07, min = 0x10000;
        } else {
            return std::nullopt;
        }
        // Tested before the loop, so that s[i + k] stays inside the view.
        if (i + len > s.size())
            return std::nullopt;
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (c & 0x3F);
        }
        // min refuses the overlong forms the lead byte lets through: E0 80 80 gives 0, below
        // 0x800. F4 90 80 80 gives 0x110000, past the upper limit.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        out.push_back(cp);
        i += len;
    }
    return out;
}

// The size of the code point picks the length: U+20AC becomes E2 82 AC. Nothing is refused, so the
// result is well-formed only when the input holds no surrogates and nothing above 0x10FFFF.
inline std::string EncodeUtf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The field rule on code points: the non-empty runs between delimiters.
inline std::vector<std::u32string> SplitFields(std::u32string_view text,
                                               std::u32string_view delimiters) {
    std::vector<std::u32string> fields;
    std::u32string field;
    for (char32_t c : text) {
        if (delimiters.find(c) != std::u32string_view::npos) {
            // Delimiters at the start or side by side leave no empty field.
            if (!field.empty())
                fields.push_back(field);
            field.clear();
        } else {
            field.push_back(c);
        }
    }
    // The last run has no delimiter after it to push it.
    if (!field.empty())
        fields.push_back(field);
    return fields;
}

}  // namespace fuzz
