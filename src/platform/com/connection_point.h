#pragma once
// Connection points: how a container hands an object the sinks that receive its events.
//
// pgr::com::ConnectionPoint is the reusable point an object embeds, one per source
// interface. Sinks sit in an array of slots that starts with 4 and doubles when full;
// Advise takes the lowest empty slot and answers slot + 1 as the cookie; slots are never
// compacted, so firing order is slot order. Firing walks the slots with the count taken
// when it starts, so a sink unadvised during a firing is skipped when the walk has not
// reached it yet, and a sink advised during a firing is called only when it lands in an
// empty slot below that count that the walk has not passed. The walk holds a reference
// to each sink while it calls it, so a sink that unadvises itself is not freed under the
// call.

#include "platform/com/com_types.h"

#include <cstddef>
#include <vector>

struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

class PGR_COM_INTERFACE IEnumConnections : public IUnknown {
 public:
  // Up to `count` entries, each pUnk with a reference for the caller. S_OK when all were
  // given, S_FALSE when fewer; `fetched` may be null only for a count of 1.
  virtual HRESULT Next(ULONG count, CONNECTDATA* data, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnections** copy) = 0;

 protected:
  ~IEnumConnections() = default;
};

class IConnectionPointContainer;

class PGR_COM_INTERFACE IConnectionPoint : public IUnknown {
 public:
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;

 protected:
  ~IConnectionPoint() = default;
};

class PGR_COM_INTERFACE IEnumConnectionPoints : public IUnknown {
 public:
  virtual HRESULT Next(ULONG count, IConnectionPoint** points, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** copy) = 0;

 protected:
  ~IEnumConnectionPoints() = default;
};

class PGR_COM_INTERFACE IConnectionPointContainer : public IUnknown {
 public:
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

namespace pgr::com {

class PGR_COM_API ConnectionPoint final : public IConnectionPoint {
 public:
  // `owner` is the object's controlling IUnknown: the point has no count of its own and
  // lives as long as the object. `container` is the object's container face.
  ConnectionPoint(IUnknown* owner, IConnectionPointContainer* container, REFIID iid);
  // Releases every sink still advised.
  ~ConnectionPoint();
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  // E_POINTER for a null sink or cookie; CONNECT_E_CANNOTCONNECT when the sink does not
  // answer the point's interface; CONNECT_E_ADVISELIMIT when no slot can be had.
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  // CONNECT_E_NOCONNECTION for a cookie that names no advised sink.
  HRESULT Unadvise(DWORD cookie) override;
  // A snapshot of the advised sinks in slot order.
  HRESULT EnumConnections(IEnumConnections** connections) override;

  const IID& iid() const { return iid_; }
  // Slots in the array, empty ones included.
  DWORD SlotCount() const { return static_cast<DWORD>(slots_.size()); }
  // The sink in a slot as the point's interface (no added reference), or null.
  IUnknown* SinkAt(DWORD slot) const { return slot < slots_.size() ? slots_[slot] : nullptr; }
  std::size_t SinkCount() const;

  // The walk over the sinks of one firing (see above). Next gives each sink with a
  // reference for the caller, null at the end.
  class PGR_COM_API Walk {
   public:
    explicit Walk(const ConnectionPoint& point) : point_(point), count_(point.SlotCount()) {}
    IUnknown* Next();

   private:
    const ConnectionPoint& point_;
    DWORD count_;
    DWORD index_ = 0;
  };

  // For a dispinterface source: calls Invoke(id, IID_NULL, LOCALE_USER_DEFAULT,
  // DISPATCH_METHOD) on every sink the walk yields, then on `scriptHandler` (when given)
  // with DISPID_VALUE. `args` are in DISPPARAMS order (the last argument first); each
  // target gets its own copies (new BSTRs, added references), freed after its call, so a
  // target that changes or keeps its arguments cannot affect the next. A target's failure
  // does not stop the firing. Returns the last Invoke's HRESULT, S_OK without targets; a
  // copy that fails for lack of memory abandons the firing with E_OUTOFMEMORY.
  HRESULT Fire(DISPID id, const VARIANT* args, UINT count, IDispatch* scriptHandler = nullptr);

 private:
  IUnknown* owner_;
  IConnectionPointContainer* container_;
  IID iid_;
  std::vector<IUnknown*> slots_;
};

// An object's IConnectionPointContainer answers through these from its points.
// E_POINTER for a null out; CONNECT_E_NOCONNECTION when no point has the interface.
PGR_COM_API HRESULT FindConnectionPointIn(ConnectionPoint* const* points, std::size_t count, REFIID iid,
                                          IConnectionPoint** point);
// An enumerator that holds a reference to each point (and so to their object).
PGR_COM_API HRESULT EnumConnectionPointsOf(ConnectionPoint* const* points, std::size_t count,
                                           IEnumConnectionPoints** enumerator);

}  // namespace pgr::com
