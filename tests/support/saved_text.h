#pragma once
// Text as Windows editors and shells save it: CR LF line ends, byte-order marks, UTF-16.
#include <string>
#include <string_view>

inline std::string withCrLf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

inline std::string withUtf8Mark(std::string_view text) {
    return "\xEF\xBB\xBF" + std::string(text);
}

// UTF-16 of UTF-8 text (code points up to U+FFFF), with its byte-order mark unless told not.
inline std::string asUtf16(std::string_view utf8, bool bigEndian, bool byteOrderMark = true) {
    std::string out;
    auto unit = [&](unsigned u) {
        const char high = static_cast<char>(u >> 8);
        const char low = static_cast<char>(u & 0xFF);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    };
    if (byteOrderMark) unit(0xFEFF);
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        unsigned point = c;
        std::size_t length = 1;
        if (c >= 0xE0) {
            point = c & 0x0F;
            length = 3;
        } else if (c >= 0xC0) {
            point = c & 0x1F;
            length = 2;
        }
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
            point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        unit(point);
        i += length;
    }
    return out;
}
