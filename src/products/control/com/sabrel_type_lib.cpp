#include "products/control/com/sabrel_type_lib.h"

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "products/control/com/aux_internal.h"
#include "products/control/com/com_events.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/com/sabrel_ids.h"
#include "products/control/com/script_events.h"

namespace QRavix {
namespace {

VARTYPE EventArgType(char kind) {
  switch (kind) {
    case 'l': return VT_I4;
    case 'b': return VT_BOOL;
    case 's': return VT_BSTR;
    default:  // the event parameter, login data, access-control data, font, action objects
      return VT_DISPATCH;
  }
}

struct EventRows {
  std::vector<std::u16string> names;  // the rows point into these
  std::vector<pgr::com::DispMember> rows;
};

const EventRows& MadeEventRows() {
  static const EventRows made = [] {
    EventRows r;
    const UI::EventInfo* table = UI::EventTable();
    const std::size_t count = UI::EventTableSize();
    r.names.reserve(count);
    r.rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      r.names.push_back(AuxDetail::FromUtf8(table[i].name));
      pgr::com::DispMember m;
      m.id = table[i].id;
      m.name = r.names.back().c_str();
      m.kind = DISPATCH_METHOD;
      m.result = VT_EMPTY;
      const std::string_view args = table[i].args;
      m.paramCount = static_cast<BYTE>(args.size());
      for (std::size_t a = 0; a < args.size() && a < pgr::com::kMaxDispParams; ++a) {
        m.params[a].type = EventArgType(args[a]);
      }
      r.rows.push_back(m);
    }
    return r;
  }();
  return made;
}

// Holds the module for one library (and so for the type information it hands out).
class ModuleHold final : public IUnknown {
 public:
  ModuleHold() { AuxDetail::ObjectMade(); }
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
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  ~ModuleHold() { AuxDetail::ObjectGone(); }
  std::atomic<ULONG> refs_{0};
};

// Indices of the library's types, in the order the library lists them.
enum : int { kEvents, kClass, kCore, kDispatch, kScriptEvents };

pgr::com::TypeDescription Face(REFGUID guid, const char16_t* name, TYPEKIND kind, unsigned flags,
                               const pgr::com::DispatchTable& members) {
  pgr::com::TypeDescription d;
  d.guid = guid;
  d.name = name;
  d.kind = kind;
  d.flags = static_cast<WORD>(flags);
  d.members = &members;
  return d;
}

const pgr::com::TypeLibDescription& Description() {
  static const pgr::com::TypeLibDescription d = [] {
    pgr::com::TypeLibDescription made;
    made.libId = LIBID_SabrinLib20;
    made.major = 1;
    made.minor = 0;
    made.lcid = 1033;
    made.name = u"SabrinLib20";
    made.docString = u"Sabrel Type Library";
    constexpr WORD kDual = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
    made.types.push_back(Face(DIID__ISabrinControlCP20, u"_ISabrinControlCP20", TKIND_DISPATCH,
                              TYPEFLAG_FDISPATCHABLE, SabrelEventDispatchTable()));
    pgr::com::TypeDescription control;
    control.guid = CLSID_Sabrel20;
    control.name = u"Sabrel20";
    control.docString = u"Sabrel Class";
    control.kind = TKIND_COCLASS;
    control.flags = TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL;
    control.implemented = {{kCore, 0},
                           {kDispatch, IMPLTYPEFLAG_FDEFAULT},
                           {kEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
    made.types.push_back(control);
    made.types.push_back(Face(IID_ISabrinCore20, u"ISabrinCore20", TKIND_INTERFACE,
                              TYPEFLAG_FOLEAUTOMATION, SabrelDispatchTable()));
    made.types.push_back(Face(IID__ISabrel20, u"_ISabrel20", TKIND_DISPATCH,
                              kDual | TYPEFLAG_FHIDDEN, SabrelDispatchTable()));
    made.types.push_back(Face(DIID__ISabrinEvents, u"_ISabrinEvents", TKIND_DISPATCH,
                              kDual | TYPEFLAG_FHIDDEN, UI::SabrinEventsTable::Table()));
    return made;
  }();
  return d;
}

}  // namespace

const pgr::com::DispatchTable& SabrelEventDispatchTable() {
  static const pgr::com::DispatchTable table(MadeEventRows().rows.data(),
                                             MadeEventRows().rows.size());
  return table;
}

HRESULT CreateSabrelTypeLib(ITypeLib** lib) {
  if (lib == nullptr) return E_POINTER;
  *lib = nullptr;
  auto* hold = new (std::nothrow) ModuleHold;
  if (hold == nullptr) return E_OUTOFMEMORY;
  hold->AddRef();
  const HRESULT hr = pgr::com::CreateTypeLib(Description(), hold, lib);
  hold->Release();
  return hr;
}

HRESULT SabrelTypeInfo(REFGUID guid, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  ITypeLib* lib = nullptr;
  HRESULT hr = CreateSabrelTypeLib(&lib);
  if (FAILED(hr)) return hr;
  hr = lib->GetTypeInfoOfGuid(guid, info);
  lib->Release();
  return hr;
}

}  // namespace QRavix
