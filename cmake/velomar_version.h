#pragma once
// The build's version, written at build time from project() and the git checkout built from
// (cmake/write_velomar_version.cmake).

namespace velomar {

// "1.0.0+57.g1a2b3c4d": project()'s version, the commits up to the one built and its name, and
// ".dirty" after them when built with changes not committed; "1.0.0" outside a git checkout.
extern const char* const versionText;
// "1.0.0.57": the four numbers of the version resources, the fourth the count of commits.
extern const char* const fileVersionText;

}  // namespace velomar
