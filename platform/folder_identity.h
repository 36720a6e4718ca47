#pragma once
#include <cstdint>
#include <string>

// What tells one folder from another on its volume, whatever it is named: a folder keeps it when
// it is renamed or moved, and a new folder made in the place of an old one has another.
struct FolderIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FolderIdentity&) const = default;
};

// The identity of the folder a path names now, links followed; Windows paths on drive C resolve
// through the platform's drive mapping. False when nothing, or no folder, is there.
bool identifyFolder(const std::string& path, FolderIdentity& identity);
