#pragma once
#include <cstddef>
#include <string>

// A new secret for one run of the settings server: 32 bytes from the operating system's
// cryptographic random source, as 64 hexadecimal digits. Throws ToolFailure when the source fails.
std::string newSessionToken();

// Fills bytes[0, count) from the operating system's cryptographic random source, one per
// platform. Throws ToolFailure when the source fails.
void fillFromSystemRandom(unsigned char* bytes, std::size_t count);
