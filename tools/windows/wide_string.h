#pragma once
#include <string>

// UTF-8, as the tool prints and takes text, to and from the UTF-16 of the Windows wide functions.
// An invalid sequence becomes U+FFFD.
std::wstring toWide(const std::string& text);
std::string toUtf8(const std::wstring& text);

// A path as the effect writes it ("C://ProgramData//..."), as a person writes it on Windows: one
// backslash per separator, none at the end.
std::string personsPath(const std::string& effectPath);

// "0x80070005 (Access is denied.)": a Win32 error code or an HRESULT as Windows words it.
std::string systemMessage(unsigned long code);
// "Access is denied": Windows' own sentence for the code without its final stop, or "" when
// Windows has none; the sentence a person reads, where systemMessage goes after "details:".
std::string systemWords(unsigned long code);

// Writes one line of UTF-8 text and a line end to standard output: to a console as UTF-16, so that
// names such as "Kopfhörer" show as written whatever the console's code page; elsewhere (a pipe,
// a file) as the UTF-8 bytes.
void printLine(const std::string& text);
