#pragma once
// COM interfaces the control answers that neither the COM runtime nor the containment layer
// declares: scripting safety, class information, and the control's private trace sink.

#include "platform/com/com_types.h"

class ITypeInfo;

// What a scripting host asks before it lets a page script the object.
class IObjectSafety : public IUnknown {
 public:
  virtual HRESULT GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) = 0;
  virtual HRESULT SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) = 0;

 protected:
  ~IObjectSafety() = default;
};

class IProvideClassInfo : public IUnknown {
 public:
  // This runtime has no type information: the control answers E_NOTIMPL.
  virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;

 protected:
  ~IProvideClassInfo() = default;
};

inline constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

class IProvideClassInfo2 : public IProvideClassInfo {
 public:
  // GUIDKIND_DEFAULT_SOURCE_DISP_IID: the event dispinterface the container advises.
  virtual HRESULT GetGUID(DWORD kind, GUID* guid) = 0;

 protected:
  ~IProvideClassInfo2() = default;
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
