#pragma once
// Test doubles for the event tests: an IDispatch sink that records every Invoke with its
// arguments (reading event parameter objects as they stand during the call), and an owner
// for a connection point.

#include <functional>
#include <string>
#include <vector>

#include "platform/com/com_types.h"
#include "platform/com/connection_point.h"

namespace QRavix::UI::testing {

// {5B0E2A77-3C1D-4F6E-8A90-1D2C3B4A5F60}: the test's source dispinterface.
inline constexpr IID kTestSourceIid{0x5B0E2A77, 0x3C1D, 0x4F6E, {0x8A, 0x90, 0x1D, 0x2C, 0x3B, 0x4A, 0x5F, 0x60}};

// One argument as the target saw it.
struct SeenArg {
  VARTYPE vt = VT_EMPTY;
  LONG value = 0;              // VT_I4, VT_BOOL
  bool nullText = false;       // VT_BSTR: a null BSTR
  std::u16string text;         // VT_BSTR
  IDispatch* object = nullptr; // VT_DISPATCH (not held)
  // For an object answering Handled (1) and Canceled (2): their values during the call.
  bool isParam = false;
  VARIANT_BOOL handled = 0;
  VARIANT_BOOL canceled = 0;
};

struct SeenCall {
  std::string who;
  DISPID id = 0;
  WORD flags = 0;
  LCID lcid = 0;
  bool iidNull = false;
  bool hasResult = false;
  std::vector<SeenArg> args;  // in the event's order (reversed back from DISPPARAMS)
};

inline HRESULT PutBool(IDispatch* object, DISPID id, VARIANT_BOOL value) {
  VARIANT arg{};
  arg.vt = VT_BOOL;
  arg.boolVal = value;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&arg, &named, 1, 1};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

inline HRESULT GetBool(IDispatch* object, DISPID id, VARIANT_BOOL* value) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result{};
  const HRESULT hr =
      object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
  const bool isBool = result.vt == VT_BOOL;
  if (SUCCEEDED(hr) && isBool) *value = result.boolVal;
  VariantClear(&result);
  if (SUCCEEDED(hr) && !isBool) return DISP_E_TYPEMISMATCH;
  return hr;
}

class RecordingDispatch final : public IDispatch {
 public:
  RecordingDispatch(std::string who, std::vector<SeenCall>* log) : who_(std::move(who)), log_(log) {}

  // Runs inside Invoke after the call was recorded.
  std::function<void(const SeenCall&)> react;
  HRESULT answer = S_OK;
  // Set on every event parameter object the sink receives.
  bool setHandled = false;
  bool setCanceled = false;
  ULONG refs = 1;  // the test's own reference
  bool answersSource = true;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || (answersSource && iid == kTestSourceIid)) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }  // lives on the test's stack
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    SeenCall call;
    call.who = who_;
    call.id = id;
    call.flags = flags;
    call.lcid = lcid;
    call.iidNull = iid == IID_NULL;
    call.hasResult = result != nullptr;
    for (UINT i = params->cArgs; i-- > 0;) {
      const VARIANT& v = params->rgvarg[i];
      SeenArg a;
      a.vt = v.vt;
      if (v.vt == VT_I4) a.value = v.lVal;
      if (v.vt == VT_BOOL) a.value = v.boolVal;
      if (v.vt == VT_BSTR) {
        a.nullText = v.bstrVal == nullptr;
        a.text = std::u16string(pgr::com::BstrView(v.bstrVal));
      }
      if (v.vt == VT_DISPATCH) {
        a.object = v.pdispVal;
        if (v.pdispVal != nullptr && SUCCEEDED(GetBool(v.pdispVal, 1, &a.handled)) &&
            SUCCEEDED(GetBool(v.pdispVal, 2, &a.canceled))) {
          a.isParam = true;
          if (setHandled) PutBool(v.pdispVal, 1, VARIANT_TRUE);
          if (setCanceled) PutBool(v.pdispVal, 2, VARIANT_TRUE);
        }
      }
      call.args.push_back(a);
    }
    log_->push_back(call);
    if (react) react(log_->back());
    return answer;
  }

 private:
  std::string who_;
  std::vector<SeenCall>* log_;
};

// The controlling object a connection point lives in.
class PointOwner final : public IUnknown {
 public:
  PointOwner() : point(this, nullptr, kTestSourceIid) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid != IID_IUnknown) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }

  ULONG refs = 1;
  pgr::com::ConnectionPoint point;
};

}  // namespace QRavix::UI::testing
