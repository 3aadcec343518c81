#pragma once
// The tests' stand-in for the engine control: a library of its own, registered under the
// control's class id, so the Guest program's wrapper creates it as it creates the real one.
// It answers the containment faces, the control's dual interface (every member but Open
// answers "not built"), the event connection point, and IFakeSabrelControl, through which
// a test fires events, decides what Open does, and reads the log of every member call.

#include <string>
#include <vector>

#include "platform/com/com_types.h"

inline constexpr IID IID_IFakeSabrelControl{
    0x5E0C2D41, 0x8B7A, 0x4F63, {0x9A, 0x21, 0x3C, 0x44, 0x0D, 0x7E, 0x61, 0x50}};

// What the fake's Open does.
enum class FakeOpen : LONG {
  Answer = 0,       // returns S_OK with the given result
  FailHresult = 1,  // returns the given value as a failed HRESULT
  Throw = 2,        // raises a C++ exception
};

class PGR_COM_INTERFACE IFakeSabrelControl : public IUnknown {
 public:
  // Fires an event to every advised sink; `args` in declaration order. The last sink's
  // Invoke result.
  virtual HRESULT Fire(DISPID id, const VARIANT* args, UINT count) = 0;
  virtual void SetOpen(FakeOpen mode, LONG value) = 0;
  virtual LONG OpenCalls() = 0;
  // Sinks advised on the event point now.
  virtual ULONG SinkCount() = 0;
  // The session types EndSession was called with (it answers 0), up to `capacity` of them
  // into `types`; the count of calls.
  virtual LONG EndSessionCalls(LONG* types, LONG capacity) = 0;
  // Calls of Close (it answers as before, "not built").
  virtual LONG CloseCalls() = 0;

  // Every member call that reached the control since the last ClearCalls, in order, as
  // UTF-8 text:
  //   "put_HostAddress=host.example"   a put and its value (BOOL as 0 or -1)
  //   "get_HostType"                   a get
  //   "SendLoginPassword(secret)"      a method and its arguments; "*" for an out argument
  //   "RcArea.put_Mode=2"              a put on a settings object the control handed out
  //                                    (ChatFont, RcArea, Skins, QfmOptions; the shortcut of
  //                                    type n as "Shortcut<n>")
  // Calls the control's own wrapper refuses (not open, unsafe) never reach it.
  virtual void Calls(std::vector<std::string>* out) = 0;
  virtual void ClearCalls() = 0;
  // What a get of `member` answers from now on (a put of it stores the same way): VT_I4,
  // VT_BOOL or VT_BSTR. "RcArea.Mode" names a settings object's member, "Method.arg" an
  // out argument of a method. Unset members answer the wrapper's preset.
  virtual void SetValue(const char* member, const VARIANT& value) = 0;
  // What a method answers in its result (0 unless set).
  virtual void SetResult(const char* member, LONG result) = 0;

 protected:
  ~IFakeSabrelControl() = default;
};

// The class name of the fake's window.
inline constexpr char16_t kFakeSabrelWindowClass[] = u"PgrFakeSabrel";
