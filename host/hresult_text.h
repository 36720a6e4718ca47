#pragma once
#include <string>

#include "platform/win32.h"

// "APOERR_FORMAT_NOT_SUPPORTED (0x887D0003)": the code's name where it is known, always its value.
std::string describeHresult(HRESULT hr);
