/*
 * Converts text between UTF-8 and UTF-16, tidies paths for display, words system error codes and
 * prints lines. Both converters return early on empty input and otherwise call the Windows
 * function twice, once for the length and once to fill a string of that size. Both error wordings
 * go through windowsSentence and differ in what they add or strip.
 */
#include "tools/windows/wide_string.h"

#include <cstdio>

#include "platform/win32.h"

std::wstring toWide(const std::string& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // The explicit size means no terminator is counted in length, and zero characters inside the
    // text are converted like others.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string personsPath(const std::string& effectPath) {
    std::string path;
    for (const char c : effectPath) {
        const bool separator = c == '/' || c == '\\';
        if (separator && !path.empty() && path.back() == '\\') continue;
        path += separator ? '\\' : c;
    }
    // The size test keeps a path that is just one backslash.
    if (path.size() > 1 && path.back() == '\\') path.pop_back();
    return path;
}

std::string toUtf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

namespace {

// Windows' sentence for code, without the line end it comes with; "" when it has none.
std::string windowsSentence(unsigned long code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own buffer through this argument,
    // hence the cast; LocalFree must release it.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring words = length > 0 && text != nullptr ? std::wstring(text, length) : L"";
    if (text != nullptr) LocalFree(text);
    while (!words.empty() &&
           (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' '))
        words.pop_back();
    return toUtf8(words);
}

}  // namespace

std::string systemWords(unsigned long code) {
    std::string words = windowsSentence(code);
    if (!words.empty() && words.back() == '.') words.pop_back();
    return words;
}

std::string systemMessage(unsigned long code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", code);
    const std::string words = windowsSentence(code);
    return words.empty() ? hex : std::string(hex) + " (" + words + ")";
}

void printLine(const std::string& text) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output != INVALID_HANDLE_VALUE && output != nullptr && GetConsoleMode(output, &mode)) {
        // WriteConsoleW bypasses stdio's buffer, so earlier printf output must go out first to
        // keep the lines in order.
        std::fflush(stdout);
        const std::wstring wide = toWide(text) + L"\r\n";
        DWORD written = 0;
        if (WriteConsoleW(output, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr))
            return;
    }
    std::printf("%s\n", text.c_str());
}
