#pragma once
// COM interfaces the control answers that neither the COM runtime nor the containment layer
// declares: scripting safety and the control's private trace sink.

#include "platform/com/com_types.h"
#include "platform/com/type_info.h"  // IProvideClassInfo2

// What a scripting host asks before it lets a page script the object.
class IObjectSafety : public IUnknown {
 public:
  virtual HRESULT GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) = 0;
  virtual HRESULT SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) = 0;

 protected:
  ~IObjectSafety() = default;
};

// The control's private trace sink: one method after IUnknown's three, called for every
// trace line with the posting thread's id, the tick count in milliseconds, three words 0
// and the line (the callee copies it if it keeps it).
class ISabrelTrace : public IUnknown {
 public:
  virtual HRESULT Trace(DWORD threadId, DWORD tickCount, DWORD reserved1, DWORD reserved2,
                        DWORD reserved3, BSTR text) = 0;

 protected:
  ~ISabrelTrace() = default;
};

namespace QRavix {
// The class and interface ids the control's COM face needs. The type library's own ids
// belong to its id list; these are the values the control answers with.
struct ControlIds {
  GUID clsid;          // the creatable class
  IID eventSource;     // the event dispinterface: first connection point, default source
  IID traceSink;       // ISabrelTrace: second connection point
};
const ControlIds& GetControlIds();
}  // namespace QRavix
