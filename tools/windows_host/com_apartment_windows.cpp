/*
 * Pairs each successful CoInitializeEx, S_FALSE included, with one CoUninitialize on destruction.
 */
#include "tools/windows_host/com_apartment.h"

ComApartment::ComApartment() : result(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}

ComApartment::~ComApartment() {
    if (SUCCEEDED(result)) CoUninitialize();
}
