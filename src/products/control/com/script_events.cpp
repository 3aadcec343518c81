#include "products/control/com/script_events.h"

#include <iterator>
#include <new>

namespace QRavix::UI {
namespace {

constexpr DISPID kSlotIds[] = {
#define QRAVIX_SCRIPT_EVENT_ID_(M, id, Name) id,
    QRAVIX_SCRIPT_EVENT_LIST(QRAVIX_SCRIPT_EVENT_ID_, _)
#undef QRAVIX_SCRIPT_EVENT_ID_
};
static_assert(std::size(kSlotIds) == SabrinEvents::kSlotCount);

// {6A1D3F52-8C47-4E0B-9F16-2B7C5E3A9D41}: _ISabrinEvents.
constexpr IID kInterfaceId{0x6A1D3F52, 0x8C47, 0x4E0B, {0x9F, 0x16, 0x2B, 0x7C, 0x5E, 0x3A, 0x9D, 0x41}};

}  // namespace

const IID& SabrinEvents::InterfaceId() { return kInterfaceId; }

SabrinEvents* SabrinEvents::Create(void* control, void (*lockModule)(), void (*unlockModule)()) {
  auto* object = new (std::nothrow) SabrinEvents(control, lockModule, unlockModule);
  return object;
}

SabrinEvents::SabrinEvents(void* control, void (*lockModule)(), void (*unlockModule)())
    : control_(control), unlockModule_(unlockModule) {
  if (lockModule != nullptr) lockModule();
}

SabrinEvents::~SabrinEvents() {
  // Last slot first; a handler's release may call back into scripts, so each slot is empty
  // before its handler hears of it.
  for (std::size_t i = kSlotCount; i-- > 0;) {
    if (IDispatch* handler = slots_[i]) {
      slots_[i] = nullptr;
      handler->Release();
    }
  }
  if (unlockModule_ != nullptr) unlockModule_();
}

HRESULT SabrinEvents::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == kInterfaceId) {
    *object = static_cast<_ISabrinEvents*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG SabrinEvents::AddRef() { return ++refs_; }

ULONG SabrinEvents::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

int SabrinEvents::SlotOf(DISPID id) {
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    if (kSlotIds[i] == id) return static_cast<int>(i);
  }
  return -1;
}

IDispatch* SabrinEvents::Handler(DISPID id) const {
  const int slot = SlotOf(id);
  return slot < 0 ? nullptr : slots_[slot];
}

HRESULT SabrinEvents::Get(int slot, VARIANT* value) {
  if (value == nullptr) return E_POINTER;
  VARIANT result{};
  if (IDispatch* handler = slots_[slot]) {
    result.vt = VT_DISPATCH;
    result.pdispVal = handler;
    handler->AddRef();
  } else {
    result.vt = VT_NULL;
  }
  const HRESULT cleared = VariantClear(value);
  if (FAILED(cleared)) {
    VariantClear(&result);
    return cleared;
  }
  *value = result;
  return S_OK;
}

HRESULT SabrinEvents::Put(int slot, const VARIANT& value) {
  switch (value.vt) {
    case VT_DISPATCH: {
      IDispatch* handler = value.pdispVal;
      IDispatch* old = slots_[slot];
      if (handler == old) return S_OK;
      if (handler != nullptr) handler->AddRef();
      slots_[slot] = handler;
      if (old != nullptr) old->Release();
      return S_OK;
    }
    case VT_NULL:
      if (IDispatch* old = slots_[slot]) {
        slots_[slot] = nullptr;
        old->Release();
      }
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

namespace {
// The slot of each accessor, known when the list is expanded.
enum SlotIndex : int {
#define QRAVIX_SCRIPT_EVENT_SLOT_(M, id, Name) kSlot_##Name,
  QRAVIX_SCRIPT_EVENT_LIST(QRAVIX_SCRIPT_EVENT_SLOT_, _)
#undef QRAVIX_SCRIPT_EVENT_SLOT_
};
}  // namespace

#define QRAVIX_SCRIPT_EVENT_ACCESSORS_(M, id, Name)                                     \
  HRESULT SabrinEvents::get_##Name(VARIANT* value) { return Get(kSlot_##Name, value); } \
  HRESULT SabrinEvents::put_##Name(VARIANT value) { return Put(kSlot_##Name, value); }
QRAVIX_SCRIPT_EVENT_LIST(QRAVIX_SCRIPT_EVENT_ACCESSORS_, _)
#undef QRAVIX_SCRIPT_EVENT_ACCESSORS_

}  // namespace QRavix::UI
