#include "platform/com/dispatch.h"

#include "platform/com/error_info.h"
#include "platform/sys/codepage.h"

#include <algorithm>
#include <cstring>

namespace pgr::com {
namespace {

std::u16string Fold(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) c = pgr::sys::WinUpper(c);
  return folded;
}

std::u16string_view ZeroTerminated(const OLECHAR* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return {text, n};
}

bool IsMissing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// The default of a left-out optional parameter as a VARIANT of its default type.
HRESULT DefaultOf(const DispParam& p, VARIANT* out) {
  VARIANT v{};
  if (p.defaultType == VT_EMPTY) {
    if (p.type == VT_VARIANT) {
      v.vt = VT_ERROR;
      v.scode = DISP_E_PARAMNOTFOUND;
      *out = v;
      return S_OK;
    }
    if (p.type == VT_DISPATCH || p.type == VT_UNKNOWN) {
      v.vt = p.type;  // a null object
      *out = v;
      return S_OK;
    }
    v.vt = VT_EMPTY;  // converts to zero, "" or false
  } else if (p.defaultType == VT_BSTR) {
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(p.defaultText != nullptr ? p.defaultText : u"");
    if (v.bstrVal == nullptr) return E_OUTOFMEMORY;
  } else if (p.defaultType == VT_R8 || p.defaultType == VT_R4) {
    v.vt = VT_R8;
    v.dblVal = p.defaultReal;
  } else if (p.defaultType == VT_BOOL) {
    v.vt = VT_BOOL;
    v.boolVal = p.defaultInt != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  } else {
    v.vt = VT_I8;
    v.llVal = p.defaultInt;
  }
  if (p.type == VT_VARIANT) {
    *out = v;
    return S_OK;
  }
  const HRESULT hr = VariantChangeType(out, &v, 0, p.type);
  VariantClear(&v);
  return hr;
}

// Converted arguments the call owns, freed however the call ends.
struct OwnedArgs {
  VARIANT values[kMaxDispParams]{};
  bool owned[kMaxDispParams]{};
  ~OwnedArgs() {
    for (int i = 0; i < kMaxDispParams; ++i) {
      if (owned[i]) VariantClear(&values[i]);
    }
  }
};

}  // namespace

// ---- DispArgs ------------------------------------------------------------------------------

const VARIANT& DispArgs::At(UINT i) const {
  static const VARIANT kEmpty{};
  return i < count() ? args_[i] : kEmpty;
}

const VARIANT& DispArgs::Typed(UINT i, VARTYPE vt) const {
  static const VARIANT kEmpty{};
  const VARIANT& v = At(i);
  return v.vt == vt ? v : kEmpty;
}

SHORT DispArgs::I2(UINT i) const { return Typed(i, VT_I2).iVal; }
LONG DispArgs::I4(UINT i) const { return Typed(i, VT_I4).lVal; }
LONGLONG DispArgs::I8(UINT i) const { return Typed(i, VT_I8).llVal; }
BYTE DispArgs::UI1(UINT i) const { return Typed(i, VT_UI1).bVal; }
USHORT DispArgs::UI2(UINT i) const { return Typed(i, VT_UI2).uiVal; }
ULONG DispArgs::UI4(UINT i) const { return Typed(i, VT_UI4).ulVal; }
float DispArgs::R4(UINT i) const { return Typed(i, VT_R4).fltVal; }
double DispArgs::R8(UINT i) const { return Typed(i, VT_R8).dblVal; }
VARIANT_BOOL DispArgs::Bool(UINT i) const { return Typed(i, VT_BOOL).boolVal; }
BSTR DispArgs::Bstr(UINT i) const { return Typed(i, VT_BSTR).bstrVal; }
IDispatch* DispArgs::Dispatch(UINT i) const { return Typed(i, VT_DISPATCH).pdispVal; }
IUnknown* DispArgs::Unknown(UINT i) const { return Typed(i, VT_UNKNOWN).punkVal; }
VARIANT DispArgs::Variant(UINT i) const { return At(i); }
void* DispArgs::Out(UINT i) const {
  const VARIANT& v = At(i);
  return (v.vt & VT_BYREF) != 0 ? v.byref : nullptr;
}

namespace {
void Put(VARIANT* result, VARTYPE vt) {
  VariantClear(result);
  result->vt = vt;
}
}  // namespace

void DispArgs::ReturnI2(SHORT v) { Put(&result_, VT_I2); result_.iVal = v; }
void DispArgs::ReturnI4(LONG v) { Put(&result_, VT_I4); result_.lVal = v; }
void DispArgs::ReturnI8(LONGLONG v) { Put(&result_, VT_I8); result_.llVal = v; }
void DispArgs::ReturnUI1(BYTE v) { Put(&result_, VT_UI1); result_.bVal = v; }
void DispArgs::ReturnUI2(USHORT v) { Put(&result_, VT_UI2); result_.uiVal = v; }
void DispArgs::ReturnUI4(ULONG v) { Put(&result_, VT_UI4); result_.ulVal = v; }
void DispArgs::ReturnR4(float v) { Put(&result_, VT_R4); result_.fltVal = v; }
void DispArgs::ReturnR8(double v) { Put(&result_, VT_R8); result_.dblVal = v; }
void DispArgs::ReturnBool(VARIANT_BOOL v) { Put(&result_, VT_BOOL); result_.boolVal = v; }
void DispArgs::ReturnBstr(BSTR v) { Put(&result_, VT_BSTR); result_.bstrVal = v; }
void DispArgs::ReturnDispatch(IDispatch* v) { Put(&result_, VT_DISPATCH); result_.pdispVal = v; }
void DispArgs::ReturnUnknown(IUnknown* v) { Put(&result_, VT_UNKNOWN); result_.punkVal = v; }
void DispArgs::ReturnVariant(VARIANT v) {
  VariantClear(&result_);
  result_ = v;
}

// ---- DispatchTable -------------------------------------------------------------------------

DispatchTable::DispatchTable(const DispMember* members, std::size_t count) : members_(members), count_(count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (members[i].name == nullptr) continue;
    std::u16string folded = Fold(members[i].name);
    const bool known = std::any_of(names_.begin(), names_.end(),
                                   [&](const NameEntry& e) { return e.folded == folded; });
    if (!known) names_.push_back({std::move(folded), i});
  }
  std::sort(names_.begin(), names_.end(), [](const NameEntry& a, const NameEntry& b) { return a.folded < b.folded; });
  // Interfaces of two hundred members are called by DISPID: a sorted index, not a scan.
  ids_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) ids_.emplace_back(members[i].id, i);
  std::sort(ids_.begin(), ids_.end());
}

std::string DispatchTable::Problem() const {
  auto named = [](const DispMember& m) {
    std::string s;
    for (const char16_t* p = m.name; p != nullptr && *p != 0; ++p) s.push_back(static_cast<char>(*p));
    return s + " (" + std::to_string(m.id) + ")";
  };
  for (std::size_t i = 0; i < count_; ++i) {
    const DispMember& m = members_[i];
    if (m.name == nullptr || m.call == nullptr) return "member " + std::to_string(i) + " lacks a name or a target";
    if (m.kind != DISPATCH_METHOD && m.kind != DISPATCH_PROPERTYGET && m.kind != DISPATCH_PROPERTYPUT)
      return named(m) + ": unknown kind";
    if (m.paramCount > kMaxDispParams) return named(m) + ": too many parameters";
    if (m.kind == DISPATCH_PROPERTYPUT && (m.paramCount != 1 || m.params[0].flags != 0))
      return named(m) + ": a put takes exactly one in-parameter";
    if (m.kind == DISPATCH_PROPERTYGET && m.result == VT_EMPTY) return named(m) + ": a get needs a result type";
    bool optionalSeen = false;
    for (int p = 0; p < m.paramCount; ++p) {
      const bool optional = (m.params[p].flags & DISP_PARAM_OPTIONAL) != 0;
      if (optionalSeen && !optional) return named(m) + ": a required parameter after an optional one";
      optionalSeen = optionalSeen || optional;
    }
    for (std::size_t j = 0; j < i; ++j) {
      const DispMember& o = members_[j];
      const bool sameName = Fold(o.name) == Fold(m.name);
      if (o.id == m.id && o.kind == m.kind) return named(m) + ": DISPID and kind used twice";
      if (o.id == m.id && !sameName) return named(m) + ": DISPID shared with another name";
      if (sameName && o.id != m.id) return named(m) + ": name used with two DISPIDs";
      if (o.id == m.id && (o.kind == DISPATCH_METHOD || m.kind == DISPATCH_METHOD))
        return named(m) + ": a method shares its DISPID";
      const DispMember* get = o.kind == DISPATCH_PROPERTYGET ? &o : m.kind == DISPATCH_PROPERTYGET ? &m : nullptr;
      const DispMember* put = o.kind == DISPATCH_PROPERTYPUT ? &o : m.kind == DISPATCH_PROPERTYPUT ? &m : nullptr;
      if (o.id == m.id && get != nullptr && put != nullptr && get->result != put->params[0].type)
        return named(m) + ": get and put disagree on the type";
    }
  }
  return {};
}

const DispMember* DispatchTable::Find(DISPID id, WORD kind) const {
  auto it = std::lower_bound(ids_.begin(), ids_.end(), std::make_pair(id, std::size_t{0}));
  for (; it != ids_.end() && it->first == id; ++it) {
    if (members_[it->second].kind == kind) return &members_[it->second];
  }
  return nullptr;
}

const DispMember* DispatchTable::FindByName(std::u16string_view name) const {
  const std::u16string folded = Fold(name);
  auto it = std::lower_bound(names_.begin(), names_.end(), folded,
                             [](const NameEntry& e, const std::u16string& key) { return e.folded < key; });
  if (it == names_.end() || it->folded != folded) return nullptr;
  return &members_[it->index];
}

HRESULT DispatchTable::GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID /*lcid*/,
                                     DISPID* ids) const {
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (count == 0) return S_OK;
  if (names == nullptr || ids == nullptr) return E_INVALIDARG;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (names[0] == nullptr) return DISP_E_UNKNOWNNAME;
  const DispMember* member = FindByName(ZeroTerminated(names[0]));
  if (member == nullptr) return DISP_E_UNKNOWNNAME;
  ids[0] = member->id;
  // Parameter names belong to the method, or else to the property's accessors.
  const DispMember* withParams = Find(member->id, DISPATCH_METHOD);
  if (withParams == nullptr) withParams = member;
  HRESULT hr = S_OK;
  for (UINT i = 1; i < count; ++i) {
    bool found = false;
    if (names[i] != nullptr) {
      const std::u16string folded = Fold(ZeroTerminated(names[i]));
      for (int p = 0; p < withParams->paramCount && !found; ++p) {
        if (withParams->params[p].name != nullptr && Fold(withParams->params[p].name) == folded) {
          ids[i] = p;
          found = true;
        }
      }
    }
    if (!found) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT DispatchTable::Invoke(void* object, DISPID id, REFIID iid, LCID /*lcid*/, WORD flags,
                              DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                              UINT* argError) const {
  if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (params == nullptr || (params->cArgs > 0 && params->rgvarg == nullptr) ||
      params->cNamedArgs > params->cArgs ||
      (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr)) {
    return E_INVALIDARG;
  }
  auto failArg = [&](HRESULT hr, UINT index) {
    if (argError != nullptr) *argError = index;
    return hr;
  };

  const DispMember* member = nullptr;
  if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0) {
    member = Find(id, DISPATCH_PROPERTYPUT);
  } else {
    if ((flags & DISPATCH_METHOD) != 0) member = Find(id, DISPATCH_METHOD);
    if (member == nullptr && (flags & DISPATCH_PROPERTYGET) != 0) member = Find(id, DISPATCH_PROPERTYGET);
  }
  if (member == nullptr) return DISP_E_MEMBERNOTFOUND;

  const UINT cArgs = params->cArgs;
  const UINT cNamed = params->cNamedArgs;
  // Where each parameter's argument sits in rgvarg; -1: left out.
  int source[kMaxDispParams];
  std::fill(std::begin(source), std::end(source), -1);

  if (member->kind == DISPATCH_PROPERTYPUT) {
    UINT putIndex = cArgs;
    for (UINT n = 0; n < cNamed; ++n) {
      if (params->rgdispidNamedArgs[n] == DISPID_PROPERTYPUT && putIndex == cArgs) {
        putIndex = n;
      } else {
        return failArg(DISP_E_PARAMNOTFOUND, n);
      }
    }
    if (putIndex == cArgs) return DISP_E_PARAMNOTFOUND;
    if (cArgs != 1) return DISP_E_BADPARAMCOUNT;
    source[0] = static_cast<int>(putIndex);
  } else {
    const UINT positional = cArgs - cNamed;
    if (positional > member->paramCount) return DISP_E_BADPARAMCOUNT;
    for (UINT p = 0; p < positional; ++p) source[p] = static_cast<int>(cArgs - 1 - p);
    for (UINT n = 0; n < cNamed; ++n) {
      const DISPID named = params->rgdispidNamedArgs[n];
      if (named < 0 || named >= member->paramCount || source[named] >= 0) {
        return failArg(DISP_E_PARAMNOTFOUND, n);
      }
      source[named] = static_cast<int>(n);
    }
  }

  OwnedArgs args;
  for (int p = 0; p < member->paramCount; ++p) {
    const DispParam& param = member->params[p];
    const bool optional = (param.flags & DISP_PARAM_OPTIONAL) != 0;
    const VARIANT* arg = source[p] >= 0 ? &params->rgvarg[source[p]] : nullptr;
    if (arg != nullptr && IsMissing(*arg) && (param.flags & DISP_PARAM_OUT) == 0) {
      if (!optional) return failArg(DISP_E_PARAMNOTOPTIONAL, static_cast<UINT>(source[p]));
      arg = nullptr;
    }
    if (arg == nullptr) {
      if (!optional) return DISP_E_BADPARAMCOUNT;
      const HRESULT hr = DefaultOf(param, &args.values[p]);
      if (FAILED(hr)) return hr;
      args.owned[p] = true;
      continue;
    }
    const UINT index = static_cast<UINT>(source[p]);
    if ((param.flags & DISP_PARAM_OUT) != 0) {
      if (arg->vt != (param.type | VT_BYREF) || arg->byref == nullptr) return failArg(DISP_E_TYPEMISMATCH, index);
      args.values[p] = *arg;
      continue;
    }
    if (param.type == VT_VARIANT) {
      args.values[p] = *arg;
      continue;
    }
    HRESULT hr = VariantChangeType(&args.values[p], arg, 0, param.type);
    if (FAILED(hr)) {
      if (hr != DISP_E_OVERFLOW && hr != E_OUTOFMEMORY) hr = DISP_E_TYPEMISMATCH;
      return failArg(hr, index);
    }
    args.owned[p] = true;
  }

  DispArgs call(*member, args.values);
  // Error info left from an earlier call must not describe this one.
  SetErrorInfo(0, nullptr);
  const HRESULT hr = member->call(object, call);
  if (FAILED(hr)) {
    VariantClear(call.Result());
    if (exception == nullptr) return hr;
    FillExcepInfo(hr, exception);
    return DISP_E_EXCEPTION;
  }
  if (result != nullptr) {
    *result = *call.Result();
  } else {
    VariantClear(call.Result());
  }
  return hr;
}

void FillExcepInfo(HRESULT hr, EXCEPINFO* exception) {
  if (exception == nullptr) return;
  std::memset(exception, 0, sizeof *exception);
  exception->scode = hr;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
    info->GetSource(&exception->bstrSource);
    info->GetDescription(&exception->bstrDescription);
    info->GetHelpFile(&exception->bstrHelpFile);
    info->GetHelpContext(&exception->dwHelpContext);
    info->Release();
  }
}

}  // namespace pgr::com
