#pragma once
// The control's status window as the engine sees it: it shows a session status (message
// number, text, a 16-bit flag) and is reference counted, so that a caller can keep it
// alive for the length of a call.

#include <cstdint>

#include "platform/sys/types.h"

namespace QRavix::UI {

class StatusWindow {
 public:
  virtual ~StatusWindow() = default;
  virtual void AddRef() = 0;
  virtual void Release() = 0;
  virtual void ShowSessionStatus(std::uint32_t number, const WCHAR* text, std::int16_t flag) = 0;
};

}  // namespace QRavix::UI
