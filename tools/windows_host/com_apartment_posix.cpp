#include "tools/windows_host/com_apartment.h"

// The stand-in needs no initialisation: its COM is a handful of plain functions.
ComApartment::ComApartment() : result(S_OK) {}

ComApartment::~ComApartment() = default;
