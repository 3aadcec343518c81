// IDispatch::Invoke through a member table, and VariantChangeType, on whatever arguments a
// script sends: any VARIANT kinds and values, any counts of positional and named
// arguments, any DISPID and flags. What must hold:
// - nothing crashes or leaks, and the caller's arguments come back exactly as sent;
// - on success every typed parameter reached the target with its declared type;
// - an argument error names an index inside rgvarg;
// - object arguments end with the references they started with;
// - number text that reads as an integer reads as the same real within rounding, and text
//   that reads as a real but not as an integer is out of the integer's range.
//
// Input: byte 0 the DISPID choice, byte 1 the flags (half the time the member's own kind),
// byte 2 the argument count (half the time the member's parameter count), byte 3 the named
// count; then per argument a kind byte and eight value bytes; named DISPIDs; the
// conversion targets; the rest is number text.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/com/dispatch.h"

namespace {

using pgr::com::DispArgs;
using pgr::com::DispMember;

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool AtEnd() const { return pos_ >= size_; }
  std::uint64_t Bits(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | Byte();
    return v;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// An object argument: answers its default value, or refuses; counts its references.
class Object final : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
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
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (value.vt == VT_EMPTY) return DISP_E_MEMBERNOTFOUND;
    return VariantCopy(result, &value);
  }
  ULONG refs = 1;
  VARIANT value{};
};

// Every member lands here: the arguments must have their declared types.
HRESULT Check(void*, DispArgs& a) {
  const DispMember& m = a.member();
  for (UINT i = 0; i < m.paramCount; ++i) {
    const pgr::com::DispParam& p = m.params[i];
    if (p.type == VT_VARIANT) continue;
    if ((p.flags & pgr::com::DISP_PARAM_OUT) != 0) {
      FUZZ_CHECK(a.At(i).vt == (p.type | VT_BYREF) && a.Out(i) != nullptr);
      continue;
    }
    FUZZ_CHECK(a.At(i).vt == p.type);
  }
  if (m.result == VT_BSTR) a.ReturnBstr(SysAllocString(u"result"));
  if (m.result == VT_I4) a.ReturnI4(1);
  return m.id == 7 ? E_FAIL : S_OK;
}

using pgr::com::DISP_PARAM_OPTIONAL;
using pgr::com::DISP_PARAM_OUT;

constexpr DispMember kMembers[] = {
    {1, u"Numbers", DISPATCH_METHOD, VT_I4, &Check, 0, 6,
     {{VT_I4}, {VT_I2}, {VT_UI1}, {VT_I8}, {VT_R8}, {VT_R4}}},
    {2, u"Mixed", DISPATCH_METHOD, VT_BSTR, &Check, 0, 5,
     {{VT_BSTR}, {VT_BOOL}, {VT_DISPATCH}, {VT_VARIANT}, {VT_UNKNOWN}}},
    {3, u"Optional", DISPATCH_METHOD, VT_EMPTY, &Check, 0, 4,
     {{VT_I4},
      {VT_BSTR, DISP_PARAM_OPTIONAL, u"b", VT_BSTR, 0, 0, u"12"},
      {VT_UI4, DISP_PARAM_OPTIONAL, u"c", VT_I4, 7},
      {VT_VARIANT, DISP_PARAM_OPTIONAL}}},
    {4, u"Out", DISPATCH_METHOD, VT_EMPTY, &Check, 0, 2, {{VT_I4, DISP_PARAM_OUT}, {VT_BSTR, DISP_PARAM_OUT}}},
    {5, u"Prop", DISPATCH_PROPERTYGET, VT_I4, &Check, 0, 0, {}},
    {5, u"Prop", DISPATCH_PROPERTYPUT, VT_EMPTY, &Check, 0, 1, {{VT_I4}}},
    {6, u"Text", DISPATCH_PROPERTYPUT, VT_EMPTY, &Check, 0, 1, {{VT_BSTR}}},
    {7, u"Fails", DISPATCH_METHOD, VT_EMPTY, &Check, 0, 1, {{VT_UINT, DISP_PARAM_OPTIONAL}}},
};

const VARTYPE kKinds[] = {VT_EMPTY, VT_NULL, VT_I1, VT_I2, VT_I4, VT_I8, VT_INT, VT_UI1, VT_UI2, VT_UI4,
                          VT_UI8, VT_UINT, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BOOL, VT_ERROR, VT_BSTR,
                          VT_DISPATCH, VT_UNKNOWN, VT_DECIMAL, VT_VARIANT, VT_ARRAY | VT_I4};

// Storage that by-reference arguments point at: zero, so every type reads a valid value.
struct RefStorage {
  VARIANT cells[16]{};
  int used = 0;
  void* Take() { return used < 16 ? &cells[used++] : nullptr; }
};

VARIANT MakeArg(Reader& in, Object* objects, RefStorage& refs, const std::u16string* texts) {
  VARIANT v{};
  const std::uint8_t kind = in.Byte();
  const std::uint64_t bits = in.Bits(8);
  if (kind >= 0xF0) {
    v.vt = static_cast<VARTYPE>(bits & 0xFFFF);  // any type number at all, with a zero value
    if ((v.vt & VT_BYREF) != 0) v.byref = refs.Take();
    return v;
  }
  const VARTYPE base = kKinds[kind % std::size(kKinds)];
  const bool byRef = (kind & 0x80) != 0 && base != VT_EMPTY && base != VT_NULL;
  v.vt = base;
  switch (base) {
    case VT_BSTR: {
      const std::u16string& t = texts[bits % 8];
      v.bstrVal = SysAllocStringLen(t.data(), static_cast<UINT>(t.size()));
      break;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN:
      if ((bits & 3) != 3) {
        v.pdispVal = &objects[bits & 3];
        objects[bits & 3].AddRef();
      }
      break;
    case VT_ERROR:
      v.scode = (bits & 1) != 0 ? DISP_E_PARAMNOTFOUND : static_cast<SCODE>(bits >> 32);
      break;
    case VT_VARIANT:
    case VT_DECIMAL:
    case VT_ARRAY | VT_I4:
      break;  // no value form of their own; a reference or zero
    default:
      v.llVal = static_cast<LONGLONG>(bits);
      break;
  }
  if (byRef) {
    // The value moves into storage; the argument points at it.
    auto* cell = static_cast<VARIANT*>(refs.Take());
    if (cell == nullptr) return v;
    if (base == VT_VARIANT) {
      v.vt = VT_VARIANT | VT_BYREF;
      v.pvarVal = cell;  // a zero VARIANT: VT_EMPTY
      return v;
    }
    std::memcpy(&cell->llVal, &v.llVal, sizeof v.llVal);
    cell->vt = v.vt;  // remembers what it owns for the clean-up
    v.vt = static_cast<VARTYPE>(base | VT_BYREF);
    v.byref = &cell->llVal;
  }
  return v;
}

struct Snapshot {
  VARTYPE vt;
  LONGLONG bits;
  std::u16string text;
};

Snapshot Take(const VARIANT& v) {
  Snapshot s{v.vt, v.llVal, {}};
  if (v.vt == VT_BSTR) s.text = pgr::com::BstrView(v.bstrVal);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const pgr::com::DispatchTable table(kMembers, std::size(kMembers));
  Reader in(data, size);
  const std::u16string texts[8] = {u"", u"42", u" -7.5 ", u"1e40", u"&HFFFF", u"True",
                                   std::u16string(u"1\0 2", 4), u"\xD800x"};
  Object objects[3];
  objects[0].value.vt = VT_I4;
  objects[0].value.lVal = 3;
  objects[1].value.vt = VT_BSTR;
  objects[1].value.bstrVal = SysAllocString(u"2.5");

  // Mostly members that exist, called the ways scripts call; now and then anything.
  const std::uint8_t idChoice = in.Byte();
  const DISPID id = idChoice < 240 ? static_cast<DISPID>(1 + idChoice % 7) : static_cast<DISPID>(in.Bits(4));
  const std::uint8_t flagChoice = in.Byte();
  static const WORD kScriptFlags[] = {DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                      DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF};
  // Half the calls match a member's kind and parameter count, so the conversions run.
  const DispMember* target = nullptr;
  for (const DispMember& m : kMembers) {
    if (m.id == id && (target == nullptr || (flagChoice & 0x20) != 0)) target = &m;
  }
  WORD flags = flagChoice < 200 ? kScriptFlags[flagChoice % 5] : static_cast<WORD>(flagChoice & 0xF);
  if (target != nullptr && flagChoice < 128) flags = target->kind;
  if ((flagChoice & 0x40) != 0) flags |= 0x10;  // ask for an exception record
  const std::uint8_t countChoice = in.Byte();
  const UINT count = target != nullptr && countChoice < 128 ? target->paramCount : countChoice % 10;
  // Named arguments are rarer than positional ones, as in scripts; a put names its value.
  const std::uint8_t namedChoice = in.Byte();
  UINT named = count == 0 ? 0 : (namedChoice < 128 ? 0 : namedChoice % (count + 1));
  if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0 && count > 0 && namedChoice < 192) named = 1;

  RefStorage refs;
  std::vector<VARIANT> args(count);
  for (VARIANT& a : args) a = MakeArg(in, objects, refs, texts);
  std::vector<DISPID> names(named);
  for (DISPID& n : names) {
    const std::uint8_t b = in.Byte();
    n = b < 10 ? static_cast<DISPID>(b) - 3 : static_cast<DISPID>(b) - 128;
  }
  if (named == 1 && (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0 && namedChoice < 192) {
    names[0] = DISPID_PROPERTYPUT;
  }
  std::vector<Snapshot> before;
  for (const VARIANT& a : args) before.push_back(Take(a));

  DISPPARAMS params{args.empty() ? nullptr : args.data(), names.empty() ? nullptr : names.data(), count, named};
  VARIANT result{};
  UINT argError = 0xFFFFFFFFu;
  EXCEPINFO exception{};
  const bool wantException = (flags & 0x10) != 0;
  const HRESULT hr = table.Invoke(nullptr, id, IID_NULL, LOCALE_USER_DEFAULT, static_cast<WORD>(flags & 0xF), &params,
                                  &result, wantException ? &exception : nullptr, &argError);
  if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW || hr == DISP_E_PARAMNOTFOUND ||
      hr == DISP_E_PARAMNOTOPTIONAL) {
    FUZZ_CHECK(argError == 0xFFFFFFFFu || argError < count);
  }
  if (hr == DISP_E_EXCEPTION) {
    FUZZ_CHECK(exception.scode == E_FAIL);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
  }
  VariantClear(&result);

  // Conversions of every argument to a type chosen by the input.
  for (const VARIANT& a : args) {
    VARIANT converted{};
    const VARTYPE wanted = kKinds[in.Byte() % std::size(kKinds)];
    if (SUCCEEDED(VariantChangeType(&converted, &a, in.Byte() & 0x3, wanted))) {
      FUZZ_CHECK(converted.vt == wanted);
    }
    FUZZ_CHECK(VariantClear(&converted) == S_OK);
  }

  for (std::size_t i = 0; i < args.size(); ++i) {
    const Snapshot after = Take(args[i]);
    FUZZ_CHECK(after.vt == before[i].vt && after.bits == before[i].bits && after.text == before[i].text);
    if (VariantClear(&args[i]) != S_OK) args[i].vt = VT_EMPTY;  // types the runtime refuses own nothing
  }
  for (int i = 0; i < refs.used; ++i) {
    VARIANT& cell = refs.cells[i];
    if (cell.vt == VT_BSTR || cell.vt == VT_DISPATCH || cell.vt == VT_UNKNOWN) VariantClear(&cell);
  }
  // Number text: what reads as an integer also reads as a real within rounding.
  std::u16string text;
  static const char kAlphabet[] = "0123456789+-.,eE&HhOo \t";
  while (!in.AtEnd() && text.size() < 64) {
    const std::uint8_t b = in.Byte();
    text.push_back(b < 200 ? static_cast<char16_t>(kAlphabet[b % (sizeof kAlphabet - 1)]) : static_cast<char16_t>(b * 131));
  }
  VARIANT number{};
  number.vt = VT_BSTR;
  number.bstrVal = pgr::com::BstrFrom(text);
  VARIANT asI8{}, asR8{}, asBool{};
  const HRESULT i8 = VariantChangeType(&asI8, &number, 0, VT_I8);
  const HRESULT r8 = VariantChangeType(&asR8, &number, 0, VT_R8);
  const HRESULT b = VariantChangeType(&asBool, &number, 0, VT_BOOL);
  if (SUCCEEDED(i8)) {
    FUZZ_CHECK(SUCCEEDED(r8) && SUCCEEDED(b));
    const double difference = static_cast<double>(asI8.llVal) - asR8.dblVal;
    FUZZ_CHECK(difference <= 0.5 + std::abs(asR8.dblVal) * 1e-15 && difference >= -0.5 - std::abs(asR8.dblVal) * 1e-15);
  }
  if (SUCCEEDED(r8) && FAILED(i8)) FUZZ_CHECK(i8 == DISP_E_OVERFLOW);
  VariantClear(&number);

  VariantClear(&objects[1].value);
  for (const Object& o : objects) FUZZ_CHECK(o.refs == 1);
  return 0;
}
