#pragma once
#include <string>

// The effect module to render through: $VELOMAR_APO_MODULE when set, else libvelomar_apo.so next
// to this program, else the one installed with it (../lib/velomar/), else the one this program
// was built with.
std::string effectModulePath();
