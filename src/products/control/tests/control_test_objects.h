#pragma once
// Small COM objects the control's tests hand to it: an object that aggregates the control,
// and an event sink that records what it hears.

#include <string>
#include <utility>
#include <vector>

#include "platform/com/com_base.h"
#include "platform/com/com_types.h"
#include "platform/com/dispatch.h"
#include "products/control/com/sabrel_ids.h"

// An object that aggregates the control: it answers IUnknown itself and hands every other
// question to the control's own unknown.
class Outer final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown) {
      *object = this;
      AddRef();
      return S_OK;
    }
    return inner != nullptr ? inner->QueryInterface(iid, object) : E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  IUnknown* inner = nullptr;
  ULONG refs = 1;
};

// An event sink (or script handler) recording each call's DISPID and first argument, and
// "<tag><DISPID>" into a shared order when given one. One that does not answer the event
// interface stands for a container's wrong sink.
class RecordingEventSink final : public IDispatch {
 public:
  explicit RecordingEventSink(std::vector<std::string>* order = nullptr, std::string tag = {},
                              bool answersEvents = true)
      : order_(order), tag_(std::move(tag)), answersEvents_(answersEvents) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch ||
        (answersEvents_ && iid == QRavix::GetControlIds().eventSource)) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 UINT*) override {
    ids.push_back(id);
    if (order_ != nullptr) order_->push_back(tag_ + std::to_string(id));
    LONG first = 0;
    if (params != nullptr && params->cArgs > 0) {
      const VARIANT& arg = params->rgvarg[params->cArgs - 1];
      first = arg.vt == VT_BOOL ? arg.boolVal : arg.vt == VT_I4 ? arg.lVal : 0;
    }
    firstArgs.push_back(first);
    return S_OK;
  }
  ULONG refs = 1;
  std::vector<DISPID> ids;
  std::vector<LONG> firstArgs;

 private:
  std::vector<std::string>* order_;
  std::string tag_;
  bool answersEvents_;
};
