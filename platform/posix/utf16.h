#pragma once
#include <string>
#include <string_view>

// Conversions between the UTF-16 text of the Win32 wide functions and the UTF-8 of Linux.
// Malformed input (an unpaired surrogate, a bad UTF-8 sequence) becomes U+FFFD.
std::string utf8FromUtf16(std::u16string_view text);
std::u16string utf16FromUtf8(std::string_view text);
