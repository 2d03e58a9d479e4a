/*
 * Converts text between UTF-8 and Windows-1252, one code point at a time. One way runs DecodeUtf8
 * and then CodePointToByte, the other ByteToCodePoint and then AppendUtf8. What has no
 * Windows-1252 byte becomes '?' without an error, so a caller that must not lose text asks
 * FitsCp1252 first.
 */
#include "common/codepage.h"

#include <array>
#include <cstdint>

namespace torvane {
namespace {

// Code points of the bytes 0x80-0x9F; 0 marks the five undefined bytes.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Every byte gets a code point: 0x80 gives U+20AC from the table, while the undefined 0x81 stays
// U+0081.
char32_t ByteToCodePoint(unsigned char b) {
    if (b >= 0x80 && b <= 0x9F && kHigh[b - 0x80] != 0)
        return kHigh[b - 0x80];
    return b;
}

// Returns the byte for a code point, or -1 when Windows-1252 has none.
int CodePointToByte(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<int>(cp);
    // Zero has already returned above, so the table's 0 marks cannot match here. U+201A is found
    // at index 2 and gives 0x82.
    for (int i = 0; i < 32; ++i) {
        if (kHigh[i] == cp)
            return 0x80 + i;
    }
    // The undefined bytes come back from the C1 controls they were read as.
    if (cp >= 0x80 && cp <= 0x9F && kHigh[cp - 0x80] == 0)
        return static_cast<int>(cp);
    return -1;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one UTF-8 sequence at s[i]; returns the code point, or -1 for an invalid
// byte, and advances i past what was consumed.
long DecodeUtf8(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        ++i;
        return -1;
    }
    // A sequence cut off by the end of the text costs one byte only, and the caller goes on from
    // the next.
    if (i + len > s.size()) {
        ++i;
        return -1;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        // Only the lead byte is consumed, so the byte that broke the sequence is read again: C3 41
        // gives -1 and then 'A'.
        if ((b & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += len;
    return static_cast<long>(cp);
}

}  // namespace

std::string Utf8ToCp1252(std::string_view utf8) {
    std::string out;
    // Enough for the whole result, since each step consumes at least one byte and adds exactly
    // one.
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {  // fast path for ASCII
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const long cp = DecodeUtf8(utf8, i);
        // A valid character outside Windows-1252 gives a single '?', however many bytes it had; a
        // broken sequence can give several.
        const int byte = cp < 0 ? -1 : CodePointToByte(static_cast<char32_t>(cp));
        out.push_back(byte < 0 ? '?' : static_cast<char>(byte));
    }
    return out;
}

std::string Cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    // Only a starting size: a byte from 0x80 up grows to two or three.
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            AppendUtf8(out, ByteToCodePoint(b));
        }
    }
    return out;
}

// Takes the same two steps as Utf8ToCp1252, so true means that the conversion would put in no '?'
// of its own. Empty text fits.
bool FitsCp1252(std::string_view utf8) {
    size_t i = 0;
    while (i < utf8.size()) {
        const long cp = DecodeUtf8(utf8, i);
        if (cp < 0 || CodePointToByte(static_cast<char32_t>(cp)) < 0)
            return false;
    }
    return true;
}

}  // namespace torvane
