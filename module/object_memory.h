#pragma once
#include <cstddef>

// Raw memory for one object the module hands out (the class factory, the effect), from the
// nothrow form of ::operator new so that a shortage comes back as null instead of an exception
// that would cross a COM boundary. Released with ordinary delete.
void* allocateObject(std::size_t size) noexcept;

// While set, allocateObject gives null: the way tests reach the out-of-memory paths.
void failObjectAllocation(bool fail) noexcept;
