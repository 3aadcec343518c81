#include "platform/com/connection_point.h"

#include <algorithm>
#include <new>
#include <utility>

namespace pgr::com {
namespace {

constexpr std::size_t kFirstSlots = 4;

// A snapshot enumerator over references it owns. Item is CONNECTDATA or IConnectionPoint*.
class ConnectionsEnum final : public IEnumConnections {
 public:
  explicit ConnectionsEnum(std::vector<CONNECTDATA> items) : items_(std::move(items)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid != IID_IUnknown && iid != IID_IEnumConnections) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IEnumConnections*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT Next(ULONG count, CONNECTDATA* data, ULONG* fetched) override {
    if (data == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
    ULONG given = 0;
    for (; given < count && position_ < items_.size(); ++given, ++position_) {
      data[given] = items_[position_];
      data[given].pUnk->AddRef();
    }
    if (fetched != nullptr) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    const std::size_t left = items_.size() - position_;
    position_ += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumConnections** copy) override {
    if (copy == nullptr) return E_POINTER;
    for (const CONNECTDATA& d : items_) d.pUnk->AddRef();
    auto* clone = new (std::nothrow) ConnectionsEnum(items_);
    if (clone == nullptr) {
      for (const CONNECTDATA& d : items_) d.pUnk->Release();
      *copy = nullptr;
      return E_OUTOFMEMORY;
    }
    clone->position_ = position_;
    *copy = clone;
    return S_OK;
  }

 private:
  ~ConnectionsEnum() {
    for (const CONNECTDATA& d : items_) d.pUnk->Release();
  }
  ULONG refs_ = 1;
  std::vector<CONNECTDATA> items_;
  std::size_t position_ = 0;
};

class PointsEnum final : public IEnumConnectionPoints {
 public:
  explicit PointsEnum(std::vector<IConnectionPoint*> items) : items_(std::move(items)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid != IID_IUnknown && iid != IID_IEnumConnectionPoints) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IEnumConnectionPoints*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT Next(ULONG count, IConnectionPoint** points, ULONG* fetched) override {
    if (points == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
    ULONG given = 0;
    for (; given < count && position_ < items_.size(); ++given, ++position_) {
      points[given] = items_[position_];
      points[given]->AddRef();
    }
    if (fetched != nullptr) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    const std::size_t left = items_.size() - position_;
    position_ += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumConnectionPoints** copy) override {
    if (copy == nullptr) return E_POINTER;
    for (IConnectionPoint* p : items_) p->AddRef();
    auto* clone = new (std::nothrow) PointsEnum(items_);
    if (clone == nullptr) {
      for (IConnectionPoint* p : items_) p->Release();
      *copy = nullptr;
      return E_OUTOFMEMORY;
    }
    clone->position_ = position_;
    *copy = clone;
    return S_OK;
  }

 private:
  ~PointsEnum() {
    for (IConnectionPoint* p : items_) p->Release();
  }
  ULONG refs_ = 1;
  std::vector<IConnectionPoint*> items_;
  std::size_t position_ = 0;
};

// One target's call with its own copies of the arguments. *copyFailed tells a failed copy
// (which abandons the firing) from a failed call (which does not).
HRESULT InvokeOne(IDispatch* target, DISPID id, const VARIANT* args, UINT count, bool* copyFailed) {
  std::vector<VARIANT> copies(count);
  for (UINT i = 0; i < count; ++i) {
    const HRESULT hr = VariantCopy(&copies[i], &args[i]);
    if (FAILED(hr)) {
      for (UINT k = 0; k < i; ++k) VariantClear(&copies[k]);
      *copyFailed = true;
      return hr;
    }
  }
  DISPPARAMS params{copies.empty() ? nullptr : copies.data(), nullptr, count, 0};
  VARIANT result{};
  const HRESULT hr =
      target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
  VariantClear(&result);
  // A target may have replaced an argument (it should not): whatever it holds now is freed.
  for (VARIANT& v : copies) VariantClear(&v);
  return hr;
}

}  // namespace

ConnectionPoint::ConnectionPoint(IUnknown* owner, IConnectionPointContainer* container, REFIID iid)
    : owner_(owner), container_(container), iid_(iid), slots_(kFirstSlots, nullptr) {}

ConnectionPoint::~ConnectionPoint() {
  for (IUnknown*& sink : slots_) {
    if (sink != nullptr) std::exchange(sink, nullptr)->Release();
  }
}

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid != IID_IUnknown && iid != IID_IConnectionPoint) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  *object = static_cast<IConnectionPoint*>(this);
  AddRef();
  return S_OK;
}

ULONG ConnectionPoint::AddRef() { return owner_->AddRef(); }
ULONG ConnectionPoint::Release() { return owner_->Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (iid == nullptr) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (container == nullptr) return E_POINTER;
  *container = container_;
  if (container_ == nullptr) return E_UNEXPECTED;
  container_->AddRef();
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  if (sink == nullptr) return E_POINTER;
  void* asInterface = nullptr;
  if (FAILED(sink->QueryInterface(iid_, &asInterface)) || asInterface == nullptr) return CONNECT_E_CANNOTCONNECT;
  auto* held = static_cast<IUnknown*>(asInterface);
  auto empty = std::find(slots_.begin(), slots_.end(), nullptr);
  std::size_t slot = static_cast<std::size_t>(empty - slots_.begin());
  if (empty == slots_.end()) {
    // Cookies are 32-bit: stop doubling well before they would run out.
    if (slots_.size() >= (std::size_t{1} << 30)) {
      held->Release();
      return CONNECT_E_ADVISELIMIT;
    }
    try {
      slots_.resize(slots_.size() * 2, nullptr);
    } catch (const std::bad_alloc&) {
      held->Release();
      return CONNECT_E_ADVISELIMIT;
    }
  }
  slots_[slot] = held;
  *cookie = static_cast<DWORD>(slot + 1);
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  if (cookie == 0 || cookie > slots_.size() || slots_[cookie - 1] == nullptr) return CONNECT_E_NOCONNECTION;
  // The slot is empty before the sink hears of it: its release may advise again.
  std::exchange(slots_[cookie - 1], nullptr)->Release();
  return S_OK;
}

std::size_t ConnectionPoint::SinkCount() const {
  return static_cast<std::size_t>(std::count_if(slots_.begin(), slots_.end(), [](IUnknown* s) { return s != nullptr; }));
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** connections) {
  if (connections == nullptr) return E_POINTER;
  *connections = nullptr;
  std::vector<CONNECTDATA> items;
  try {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i] != nullptr) items.push_back({slots_[i], static_cast<DWORD>(i + 1)});
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (const CONNECTDATA& d : items) d.pUnk->AddRef();
  auto* e = new (std::nothrow) ConnectionsEnum(items);
  if (e == nullptr) {
    for (const CONNECTDATA& d : items) d.pUnk->Release();
    return E_OUTOFMEMORY;
  }
  *connections = e;
  return S_OK;
}

IUnknown* ConnectionPoint::Walk::Next() {
  while (index_ < count_) {
    IUnknown* sink = point_.SinkAt(index_++);
    if (sink != nullptr) {
      sink->AddRef();
      return sink;
    }
  }
  return nullptr;
}

HRESULT ConnectionPoint::Fire(DISPID id, const VARIANT* args, UINT count, IDispatch* scriptHandler) {
  if (count > 0 && args == nullptr) return E_INVALIDARG;
  HRESULT last = S_OK;
  bool copyFailed = false;
  Walk walk(*this);
  while (IUnknown* sink = walk.Next()) {
    // The sink answered the point's interface, a dispinterface: its pointer is an IDispatch.
    last = InvokeOne(static_cast<IDispatch*>(sink), id, args, count, &copyFailed);
    sink->Release();
    if (copyFailed) return last;
  }
  if (scriptHandler != nullptr) {
    scriptHandler->AddRef();
    last = InvokeOne(scriptHandler, DISPID_VALUE, args, count, &copyFailed);
    scriptHandler->Release();
  }
  return last;
}

HRESULT FindConnectionPointIn(ConnectionPoint* const* points, std::size_t count, REFIID iid,
                              IConnectionPoint** point) {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    if (points[i] != nullptr && points[i]->iid() == iid) {
      points[i]->AddRef();
      *point = points[i];
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

HRESULT EnumConnectionPointsOf(ConnectionPoint* const* points, std::size_t count, IEnumConnectionPoints** enumerator) {
  if (enumerator == nullptr) return E_POINTER;
  *enumerator = nullptr;
  std::vector<IConnectionPoint*> items;
  try {
    for (std::size_t i = 0; i < count; ++i) {
      if (points[i] != nullptr) items.push_back(points[i]);
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (IConnectionPoint* p : items) p->AddRef();
  auto* e = new (std::nothrow) PointsEnum(items);
  if (e == nullptr) {
    for (IConnectionPoint* p : items) p->Release();
    return E_OUTOFMEMORY;
  }
  *enumerator = e;
  return S_OK;
}

}  // namespace pgr::com
