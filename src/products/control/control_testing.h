#pragma once
// Test seams of the control library; only tests and the seams' own definitions include it.

class KxInputSink;

namespace QRavix::X {

class Networker;

// The driver's input requests send through `sink` in place of its remote-control session
// (null: back to the session). The sink must outlive the driver or be reset first.
void SetInputSinkForTest(Networker* driver, KxInputSink* sink);

}  // namespace QRavix::X
