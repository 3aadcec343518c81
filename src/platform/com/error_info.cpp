/*
 * Keeps one error object per thread, so that a failing call can leave texts behind for its caller.
 * ReportError builds an ErrorObject through its ICreateErrorInfo side, asks it for IErrorInfo and
 * puts that in the slot with SetErrorInfo; GetErrorInfo later empties the slot into the caller's
 * hands. The slot is thread local, so the functions here take no lock, and it owns one reference
 * to what it holds.
 */
#include "platform/com/error_info.h"

#include <atomic>
#include <new>
#include <utility>

namespace {

class ErrorObject final : public IErrorInfo, public ICreateErrorInfo {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // Both bases derive from IUnknown, so IUnknown must come from the same one each time: COM
    // compares these pointers to tell whether two interfaces belong to one object.
    if (iid == IID_IUnknown || iid == IID_IErrorInfo) {
      *object = static_cast<IErrorInfo*>(this);
    } else if (iid == IID_ICreateErrorInfo) {
      *object = static_cast<ICreateErrorInfo*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because refs_ is gone once the object has deleted itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT GetGUID(GUID* guid) override {
    if (guid == nullptr) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT GetSource(BSTR* text) override { return Give(source_, text); }
  HRESULT GetDescription(BSTR* text) override { return Give(description_, text); }
  HRESULT GetHelpFile(BSTR* text) override { return Give(helpFile_, text); }
  HRESULT GetHelpContext(DWORD* context) override {
    if (context == nullptr) return E_INVALIDARG;
    *context = helpContext_;
    return S_OK;
  }

  HRESULT SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT SetSource(LPOLESTR text) override { return Take(text, &source_); }
  HRESULT SetDescription(LPOLESTR text) override { return Take(text, &description_); }
  HRESULT SetHelpFile(LPOLESTR text) override { return Take(text, &helpFile_); }
  HRESULT SetHelpContext(DWORD context) override {
    helpContext_ = context;
    return S_OK;
  }

 private:
  ~ErrorObject() = default;

  // A text that was never set gives S_OK with a null BSTR. Otherwise the caller gets a copy of its
  // own, which Detach keeps from being freed here.
  static HRESULT Give(const pgr::com::Bstr& from, BSTR* to) {
    if (to == nullptr) return E_INVALIDARG;
    *to = nullptr;
    if (from.get() == nullptr) return S_OK;
    pgr::com::Bstr copy = from;
    if (copy.get() == nullptr) return E_OUTOFMEMORY;
    *to = copy.Detach();
    return S_OK;
  }
  static HRESULT Take(LPOLESTR text, pgr::com::Bstr* to) {
    if (text == nullptr) {
      *to = pgr::com::Bstr();
      return S_OK;
    }
    // The copy is made before the old text is replaced, so running out of memory leaves the old
    // text as it was.
    BSTR copy = SysAllocString(text);
    if (copy == nullptr) return E_OUTOFMEMORY;
    *to = pgr::com::Bstr::Attach(copy);
    return S_OK;
  }

  // Error objects may travel to another thread's slot, so the count is atomic.
  std::atomic<ULONG> refs_{1};
  GUID guid_ = GUID_NULL;
  pgr::com::Bstr source_;
  pgr::com::Bstr description_;
  pgr::com::Bstr helpFile_;
  DWORD helpContext_ = 0;
};

// The slot releases what it holds when its thread ends.
struct ThreadSlot {
  IErrorInfo* info = nullptr;
  ~ThreadSlot() {
    if (info != nullptr) std::exchange(info, nullptr)->Release();
  }
};
thread_local ThreadSlot t_slot;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  // refs_ starts at 1, which is the caller's reference, so no AddRef follows.
  auto* object = new (std::nothrow) ErrorObject;
  if (object == nullptr) return E_OUTOFMEMORY;
  *info = object;
  return S_OK;
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) {
  if (reserved != 0) return E_INVALIDARG;
  // Taken before the old object is released: setting the object already in the slot goes from 1 to
  // 2 and back to 1, and never touches 0.
  if (info != nullptr) info->AddRef();
  IErrorInfo* old = std::exchange(t_slot.info, info);
  // Released after the slot changed: a release that reports an error of its own must not
  // find the old object still in the slot.
  if (old != nullptr) old->Release();
  return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  *info = std::exchange(t_slot.info, nullptr);
  return *info != nullptr ? S_OK : S_FALSE;
}

namespace pgr::com {

HRESULT ReportError(HRESULT hr, REFIID iid, std::u16string_view source, std::u16string_view description) {
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create))) return hr;
  // A string_view need not end in a null character, which SetSource and SetDescription rely on to
  // find the end.
  const std::u16string sourceText(source);
  const std::u16string descriptionText(description);
  create->SetGUID(iid);
  create->SetSource(const_cast<LPOLESTR>(sourceText.c_str()));
  create->SetDescription(const_cast<LPOLESTR>(descriptionText.c_str()));
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
    SetErrorInfo(0, info);
    info->Release();
  }
  // The count starts at 1, QueryInterface makes it 2 and the slot 3; the two releases leave 1, the
  // slot's.
  create->Release();
  return hr;
}

}  // namespace pgr::com
