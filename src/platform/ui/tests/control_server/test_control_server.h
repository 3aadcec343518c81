#pragma once
// The tests' control server (test_control_server.cpp, a library of its own that a
// container loads by class id): one windowed control.

#include "platform/com/com_base.h"

inline constexpr CLSID CLSID_TestServedControl{
    0x2C0F7A51, 0x66E1, 0x4B8D, {0x90, 0x3A, 0x51, 0x0B, 0x7C, 0x22, 0x19, 0x02}};
// The class name of the control's window.
inline constexpr char16_t kTestServedControlClass[] = u"PgrServedTestControl";
