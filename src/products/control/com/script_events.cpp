#include "products/control/com/script_events.h"

#include <iterator>
#include <new>

#include "products/control/com/sabrel_ids.h"

namespace QRavix::UI {
namespace {

constexpr DISPID kSlotIds[] = {
#define QRAVIX_SCRIPT_EVENT_ID_(M, id, Name) id,
    QRAVIX_SCRIPT_EVENT_LIST(QRAVIX_SCRIPT_EVENT_ID_, _)
#undef QRAVIX_SCRIPT_EVENT_ID_
};
static_assert(std::size(kSlotIds) == SabrinEvents::kSlotCount);

constexpr const IID& kInterfaceId = DIID__ISabrinEvents;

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

namespace {
// Slot by DISPID: every event fires through this look-up, so it is one index.
constexpr DISPID kLastId = 150;
struct SlotByIdTable {
  signed char slot[kLastId + 1];
  constexpr SlotByIdTable() : slot() {
    for (signed char& s : slot) s = -1;
    for (std::size_t i = 0; i < std::size(kSlotIds); ++i) slot[kSlotIds[i]] = static_cast<signed char>(i);
  }
};
constexpr SlotByIdTable kSlotById;
}  // namespace

int SabrinEvents::SlotOf(DISPID id) {
  return id < 0 || id > kLastId ? -1 : kSlotById.slot[id];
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
