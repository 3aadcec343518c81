#pragma once
// Small COM objects for the runtime's tests: they count references, so a test can tell a
// leak or an extra release from correct ownership.

#include "platform/com/com_types.h"

#include <functional>

namespace pgr::com::testing {

// An IDispatch whose Invoke runs a test's function; lives on the stack, so its count can
// be checked after the code under test is done with it.
class FakeDispatch : public IDispatch {
 public:
  using InvokeFn = std::function<HRESULT(DISPID, WORD, DISPPARAMS*, VARIANT*)>;
  explicit FakeDispatch(InvokeFn fn = nullptr) : fn_(std::move(fn)) {}
  FakeDispatch(const FakeDispatch&) = delete;
  FakeDispatch& operator=(const FakeDispatch&) = delete;
  virtual ~FakeDispatch() = default;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || (extraIid_ != nullptr && iid == *extraIid_)) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO*, UINT*) override {
    ++invokes_;
    return fn_ ? fn_(id, flags, params, result) : DISP_E_MEMBERNOTFOUND;
  }

  // References held by others than the creator (who holds the first).
  ULONG refs() const { return refs_; }
  int invokes() const { return invokes_; }
  void AlsoAnswer(const IID* iid) { extraIid_ = iid; }
  void SetInvoke(InvokeFn fn) { fn_ = std::move(fn); }

 private:
  ULONG refs_ = 1;
  int invokes_ = 0;
  const IID* extraIid_ = nullptr;
  InvokeFn fn_;
};

// An IUnknown that answers nothing but IUnknown.
class FakeUnknown : public IUnknown {
 public:
  virtual ~FakeUnknown() = default;
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override { return --refs_; }
  ULONG refs() const { return refs_; }

 private:
  ULONG refs_ = 1;
};

}  // namespace pgr::com::testing
