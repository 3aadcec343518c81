#pragma once
// The interface of the tests' in-process server (test_server.cpp, built as its own
// library): one apartment-threaded counter class and one free-threaded class.

#include "platform/com/com_base.h"

inline constexpr CLSID CLSID_TestCounter{
    0x5E6A1C10, 0x2B7D, 0x4C11, {0x9A, 0x01, 0x3C, 0x55, 0x10, 0x7E, 0x42, 0x01}};
inline constexpr CLSID CLSID_TestFreeCounter{
    0x5E6A1C10, 0x2B7D, 0x4C11, {0x9A, 0x01, 0x3C, 0x55, 0x10, 0x7E, 0x42, 0x02}};
// Registered by the tests under a class id the library does not serve.
inline constexpr CLSID CLSID_TestUnserved{
    0x5E6A1C10, 0x2B7D, 0x4C11, {0x9A, 0x01, 0x3C, 0x55, 0x10, 0x7E, 0x42, 0x03}};
inline constexpr IID IID_ITestCounter{
    0x5E6A1C10, 0x2B7D, 0x4C11, {0x9A, 0x01, 0x3C, 0x55, 0x10, 0x7E, 0x42, 0x10}};

class ITestCounter : public IUnknown {
 public:
  // Adds `amount` and gives the new total.
  virtual HRESULT Add(LONG amount, LONG* total) = 0;
  // The thread that created the object.
  virtual HRESULT CreatorThread(DWORD* thread) = 0;

 protected:
  ~ITestCounter() = default;
};

// Exported by the server besides the four COM exports: objects alive now.
using TestServerObjectCountFn = LONG (*)();
