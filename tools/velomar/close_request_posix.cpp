#include "tools/velomar/close_request.h"

// No setup program replaces the tool on Linux: the package manager does, between runs.
CloseRequestWatch::CloseRequestWatch() = default;
CloseRequestWatch::~CloseRequestWatch() = default;

bool CloseRequestWatch::requested() const {
    return false;
}
