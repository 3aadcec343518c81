#pragma once
// Rich error information: an object sets an IErrorInfo on its thread before it returns a
// failure, and the caller (or Invoke, on its behalf) takes it from there.

#include "platform/com/com_types.h"

class PGR_COM_INTERFACE IErrorInfo : public IUnknown {
 public:
  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(BSTR* source) = 0;
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;

 protected:
  ~IErrorInfo() = default;
};

class PGR_COM_INTERFACE ICreateErrorInfo : public IUnknown {
 public:
  virtual HRESULT SetGUID(REFGUID guid) = 0;
  virtual HRESULT SetSource(LPOLESTR source) = 0;
  virtual HRESULT SetDescription(LPOLESTR description) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR helpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD helpContext) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};

class PGR_COM_INTERFACE ISupportErrorInfo : public IUnknown {
 public:
  // S_OK when the interface sets error info on failure, S_FALSE otherwise.
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

// A new error object (one reference for the caller) that answers both ICreateErrorInfo
// and IErrorInfo. E_POINTER for a null out, E_OUTOFMEMORY.
PGR_COM_API HRESULT CreateErrorInfo(ICreateErrorInfo** info);
// Replaces this thread's error object (null clears it); the slot takes a reference of its
// own. `reserved` must be 0 (E_INVALIDARG otherwise).
PGR_COM_API HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Hands this thread's error object to the caller (with the slot's reference) and clears
// the slot: S_OK, or S_FALSE with *info null when there is none.
PGR_COM_API HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info);

namespace pgr::com {
// The usual way to report: an error object with these texts set on this thread, then `hr`
// returned, so a failing member reads `return ReportError(E_INVALIDARG, IID_..., u"...")`.
PGR_COM_API HRESULT ReportError(HRESULT hr, REFIID iid, std::u16string_view source,
                                std::u16string_view description);
}  // namespace pgr::com
