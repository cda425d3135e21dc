#pragma once
// The live C++ heap of this program, counted by replacements of the global
// operator new and delete (tests/support/CountingHeap.cpp). A program links
// that file to count: it replaces the allocation functions for the whole
// program, so it goes only into programs of their own. Thread-safe.
namespace testsupport {

// Bytes allocated through operator new and not yet freed (usable sizes).
long long liveHeapBytes();

}  // namespace testsupport
