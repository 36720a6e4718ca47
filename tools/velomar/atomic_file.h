#pragma once
#include <string>

// Replaces the file at path with text so that a reader sees either the old or the new file, never
// part of one: the text goes to a temporary file in temporaryFolder (empty: the file's own
// folder), is flushed to disk, and is moved over path in one step. A folder that is watched for
// changes sees that one step only when temporaryFolder lies outside it (on the same volume).
// With createFolders, missing folders on the way are made first.
// Throws ToolFailure (bad input) naming path and the failing step.
void replaceFileAtomically(const std::string& path, const std::string& text, bool createFolders,
                           const std::string& temporaryFolder = "");
