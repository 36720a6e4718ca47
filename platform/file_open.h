#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

// Opens a file for reading in binary mode, sharing it with writers and deleters (deny none).
// Windows paths on drive C ("C://ProgramData//Velomar Workspace//configuration.txt") resolve
// through the platform's drive mapping; other paths are used as they are. Null when the file
// cannot be opened. A read that would have to wait for the file's data ends the stream there.
std::FILE* openSharedRead(const std::string& path);

// Reads a file shared as openSharedRead shares it, without ever waiting for its data: at most
// the size the file reports when opened, and at most maxBytes (a file that reports size 0 reads
// as empty). contents holds what could be read at once; a read that would wait or fails ends it
// there. False, with contents empty, when the file cannot be opened (missing, no access, not a
// file on disk). Throws std::bad_alloc when contents cannot be held.
bool readSharedFile(const std::string& path, std::size_t maxBytes, std::string& contents);
