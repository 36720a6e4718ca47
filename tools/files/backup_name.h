#pragma once
#include <cstddef>
#include <functional>
#include <string>

// What both platforms' writers share (file_writer_posix.cpp, file_writer_windows.cpp).

// name (UTF-8) cut to at most size bytes, never inside a character.
std::string cutName(const std::string& name, std::size_t size);

// Keeps a foreign file beside itself under the first free name of NAME.bak, NAME.bak.2, ...,
// each cut to fit longestName bytes. keep(backupName) makes the copy under that name in the
// file's folder: true when made, false when the name is taken (any other failure it throws).
// Returns the name made; throws ToolFailure for typed when every name is taken.
std::string keepBesideAs(const std::string& typed, const std::string& name, std::size_t longestName,
                         const std::function<bool(const std::string& backupName)>& keep);
