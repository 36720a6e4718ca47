#pragma once
#include "platform/win32.h"

// COM initialised for the calling thread (multithreaded apartment) for the life of the object,
// where the platform has COM; elsewhere nothing to do. Create it before any effect and destroy it
// after the last one is released.
class ComApartment {
  public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    // S_OK (or S_FALSE) when COM can be used on this thread, else the failure of CoInitializeEx.
    HRESULT status() const { return result; }

  private:
    HRESULT result;
};
