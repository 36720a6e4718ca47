#pragma once
#include <string>

// Replaces the file at path with text so that a reader sees either the old or the new file, never
// part of one: the text goes to a temporary file in the same folder, is flushed to disk, and is
// renamed over path. With createFolders, missing folders on the way are made first.
// Throws ToolFailure (bad input) naming path and the failing step.
void replaceFileAtomically(const std::string& path, const std::string& text, bool createFolders);
