#pragma once
// IDispatch served from a member table.
//
// Each interface that scripts reach has one table of its members: DISPID, name, kind
// (method, property get, property put), parameter types, optional parameters with their
// defaults, result type and the call target. DispatchTable::Invoke checks and converts the
// arguments as the platform's DispInvoke does, calls the target with them in declaration
// order, and hands the result back. dispatch_gen.h generates a table and the interface's
// virtual slots from one list.

#include "platform/com/com_types.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace pgr::com {

inline constexpr int kMaxDispParams = 8;

// Parameter flags.
inline constexpr BYTE DISP_PARAM_OPTIONAL = 0x1;
// By-reference out argument: the caller passes VT_BYREF | type and gets the value back.
inline constexpr BYTE DISP_PARAM_OUT = 0x2;

struct DispParam {
  VARTYPE type = VT_EMPTY;  // VT_VARIANT: the argument as the caller gave it
  BYTE flags = 0;
  const char16_t* name = nullptr;  // for named arguments
  // The value of an optional parameter that the caller left out, converted to `type`.
  // VT_EMPTY: none, and a VARIANT parameter then receives VT_ERROR DISP_E_PARAMNOTFOUND
  // (the platform's "missing" marker); a typed parameter receives zero.
  VARTYPE defaultType = VT_EMPTY;
  LONGLONG defaultInt = 0;  // VT_I4, VT_BOOL, ... defaults
  double defaultReal = 0;   // VT_R8 defaults
  const char16_t* defaultText = nullptr;  // VT_BSTR defaults
};

class DispArgs;
// The call target. `object` is the pointer the owner passed to Invoke.
using DispCall = HRESULT (*)(void* object, DispArgs& args);

struct DispMember {
  DISPID id = DISPID_UNKNOWN;
  const char16_t* name = nullptr;
  WORD kind = DISPATCH_METHOD;  // DISPATCH_METHOD, DISPATCH_PROPERTYGET or DISPATCH_PROPERTYPUT
  VARTYPE result = VT_EMPTY;    // VT_EMPTY: the member returns nothing
  DispCall call = nullptr;
  int tag = 0;                  // the owner's own attribute of the member
  BYTE paramCount = 0;          // a put has one: the new value
  DispParam params[kMaxDispParams] = {};
};

// The arguments of one call, converted to the declared types, in declaration order; and
// the result the target hands back. A reader of the wrong type gets zero/null.
class PGR_COM_API DispArgs {
 public:
  const DispMember& member() const { return *member_; }
  UINT count() const { return member_->paramCount; }
  const VARIANT& At(UINT i) const;

  SHORT I2(UINT i) const;
  LONG I4(UINT i) const;
  LONGLONG I8(UINT i) const;
  BYTE UI1(UINT i) const;
  USHORT UI2(UINT i) const;
  ULONG UI4(UINT i) const;
  float R4(UINT i) const;
  double R8(UINT i) const;
  VARIANT_BOOL Bool(UINT i) const;
  // Owned by the caller for the time of the call.
  BSTR Bstr(UINT i) const;
  IDispatch* Dispatch(UINT i) const;
  IUnknown* Unknown(UINT i) const;
  // Shallow: owned by the caller for the time of the call.
  VARIANT Variant(UINT i) const;
  // The out argument's target (VT_BYREF | type), or null.
  void* Out(UINT i) const;

  // The result; each Return takes ownership of what it is given.
  VARIANT* Result() { return &result_; }
  void ReturnI2(SHORT v);
  void ReturnI4(LONG v);
  void ReturnI8(LONGLONG v);
  void ReturnUI1(BYTE v);
  void ReturnUI2(USHORT v);
  void ReturnUI4(ULONG v);
  void ReturnR4(float v);
  void ReturnR8(double v);
  void ReturnBool(VARIANT_BOOL v);
  void ReturnBstr(BSTR v);
  void ReturnDispatch(IDispatch* v);
  void ReturnUnknown(IUnknown* v);
  void ReturnVariant(VARIANT v);

 private:
  friend class DispatchTable;
  DispArgs(const DispMember& member, VARIANT* args) : member_(&member), args_(args) {}
  const VARIANT& Typed(UINT i, VARTYPE vt) const;

  const DispMember* member_;
  VARIANT* args_;
  VARIANT result_{};
};

class PGR_COM_API DispatchTable {
 public:
  DispatchTable(const DispMember* members, std::size_t count);

  // The table's own consistency: one get and one put per property sharing a DISPID, name
  // and type, one method per DISPID, no name used twice for different DISPIDs, parameter
  // counts within bounds, optional parameters last, a put with one in-parameter, a get
  // with a result. Empty when sound, otherwise the first problem.
  std::string Problem() const;

  // Names without case. The first name is a member's, the rest that member's parameter
  // names (ids: their positions). Unknown names get DISPID_UNKNOWN and the call answers
  // DISP_E_UNKNOWNNAME; the known ones are still filled in.
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) const;

  // DispInvoke's rules:
  // - iid other than IID_NULL: DISP_E_UNKNOWNINTERFACE.
  // - no member with this DISPID and a kind the flags allow: DISP_E_MEMBERNOTFOUND.
  //   DISPATCH_METHOD | DISPATCH_PROPERTYGET (as scripts call) takes the method when there
  //   is one, else the get. DISPATCH_PROPERTYPUTREF reaches a put.
  // - a put needs exactly one argument, named DISPID_PROPERTYPUT (DISP_E_PARAMNOTFOUND
  //   without it, DISP_E_BADPARAMCOUNT for a different count).
  // - more positional arguments than parameters, or fewer than the required ones:
  //   DISP_E_BADPARAMCOUNT. A named argument that names no parameter, names DISPID_
  //   PROPERTYPUT outside a put, or names one already given: DISP_E_PARAMNOTFOUND.
  //   VT_ERROR DISP_E_PARAMNOTFOUND in an optional parameter's place leaves it out; in a
  //   required one's: DISP_E_PARAMNOTOPTIONAL.
  // - an argument that does not convert to its parameter's type: VariantChangeType's
  //   DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW (a type it does not know: DISP_E_
  //   TYPEMISMATCH). An out parameter needs exactly VT_BYREF | its type.
  //   These four report the argument's index in rgvarg through *argError.
  // - a target that fails: with an exception record, DISP_E_EXCEPTION and the record
  //   filled (scode, and the texts of the thread's error info when there is one); without
  //   one, the target's HRESULT.
  // *result (when given) receives the return value or VT_EMPTY; it is written only on
  // success and never cleared first.
  HRESULT Invoke(void* object, DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* exception, UINT* argError) const;

  // The member of this DISPID and kind (one of the DISPATCH_* values), or null.
  const DispMember* Find(DISPID id, WORD kind) const;
  const DispMember* begin() const { return members_; }
  const DispMember* end() const { return members_ + count_; }
  std::size_t size() const { return count_; }

 private:
  struct NameEntry {
    std::u16string folded;
    std::size_t index;  // of the first member with this name
  };
  const DispMember* FindByName(std::u16string_view name) const;

  const DispMember* members_;
  std::size_t count_;
  std::vector<NameEntry> names_;  // sorted by folded name
  std::vector<std::pair<DISPID, std::size_t>> ids_;  // (DISPID, member index), sorted
};

// Fills an exception record from a failing HRESULT and this thread's error info (taken).
PGR_COM_API void FillExcepInfo(HRESULT hr, EXCEPINFO* exception);

}  // namespace pgr::com
