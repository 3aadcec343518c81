#pragma once
// The chat font between the control's font object and the chat command: the object's
// record (height, weight, character set, effects, underline, a reserved byte, text and
// background colour, face name) and the 48 bytes the chat command carries, field for
// field in the same order.

#include "lib/remotecontrol/rc_session.h"
#include "products/control/com/aux_records.h"

namespace QRavix::X {

// The face name keeps at most 31 bytes and its terminator: the record's and the
// command's field are 32 bytes, and the Host reads the face up to its terminator.
KxRcChatFont ChatFontToWire(const ::QRavix::ChatFontRecord& record);
::QRavix::ChatFontRecord ChatFontFromWire(const KxRcChatFont& font);

}  // namespace QRavix::X
