#pragma once
// Test seams of the control library; only tests and the seams' own definitions include it.

#include <functional>

#include "platform/sys/types.h"

class KxInputSink;
class KxRcCommands;

namespace QRavix::X {

class Networker;

// The driver's input requests send through `sink` in place of its remote-control session
// (null: back to the session). The sink must outlive the driver or be reset first.
void SetInputSinkForTest(Networker* driver, KxInputSink* sink);

// The driver's remote-control requests go to `commands` in place of its remote-control
// session (null: back to the session). The same lifetime rule.
void SetRcCommandsForTest(Networker* driver, KxRcCommands* commands);

// The blank-screen exchange's message boxes are answered by `box` (the text's number, the
// MB_ type bits) instead of being shown (empty: shown again).
void SetBlankBoxForTest(Networker* driver, std::function<int(UINT text, UINT type)> box);

}  // namespace QRavix::X
