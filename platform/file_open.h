#pragma once
#include <cstdio>
#include <string>

// Opens a file for reading in binary mode, sharing it with writers and deleters (deny none).
// Windows paths on drive C ("C://ProgramData//Velomar Workspace//configuration.txt") resolve
// through the platform's drive mapping; other paths are used as they are. Null when the file
// cannot be opened.
std::FILE* openSharedRead(const std::string& path);
