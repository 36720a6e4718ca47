#pragma once
#include <array>
#include <cstddef>

#include "platform/win32.h"

// Wide text from an ASCII literal at compile time, the same on every target: WCHAR is wchar_t on
// Windows and char16_t elsewhere, so a single L"" or u"" literal cannot serve both.
template <std::size_t N>
constexpr std::array<WCHAR, N> wideText(const char (&text)[N]) {
    std::array<WCHAR, N> wide{};
    for (std::size_t i = 0; i < N; ++i) wide[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
    return wide;
}
