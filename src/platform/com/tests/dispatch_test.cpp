/*
 * Tests DispatchTable with a table generated from a macro list, a hand-written one and
 * deliberately inconsistent ones. WIDGET_MEMBERS yields two interfaces and one table, and Widget
 * implements both interfaces with a single set of methods, so a direct call and an Invoke by
 * DISPID end in the same code. InvokeTable::Run feeds rows of arguments to Invoke and compares the
 * HRESULT, the error index and the result as text. HandDispatch covers what the macro list does
 * not use: optional parameters, defaults and out parameters. Arguments and results can own strings
 * and references, so tests free them and check counts.
 */
#include "platform/com/dispatch.h"
#include "platform/com/dispatch_gen.h"
#include "platform/com/error_info.h"
#include "platform/com/tests/test_objects.h"
#include "platform/com/tests/test_variants.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using pgr::com::BstrView;
using pgr::com::DispArgs;
using pgr::com::DispatchTable;
using pgr::com::DispCall;
using pgr::com::DispMember;
using pgr::com::DispParam;
using pgr::com::testing::Bool;
using pgr::com::testing::FakeDispatch;
using pgr::com::testing::I4;
using pgr::com::testing::R8;
using pgr::com::testing::Str;

// ---- one list, two faces ----------------------------------------------------------------

#define WIDGET_MEMBERS(X)                                                          \
  X(GET, 1, 0, Count, I4)                                                          \
  X(PUT, 1, 0, Count, I4)                                                          \
  X(GET, 2, 0, Name, BSTR)                                                         \
  X(PUT, 2, 0, Name, BSTR)                                                         \
  X(GET, 3, 7, Enabled, BOOL)                                                      \
  X(METHOD0, 10, 0, Reset, VOID)                                                   \
  X(METHOD2, 11, 1, Add, I4, I4, Left, I4, Right)                                  \
  X(METHOD3, 12, 0, Join, BSTR, BSTR, First, BSTR, Second, BOOL, Twice)            \
  X(METHOD1, 13, 0, Keep, VOID, VARIANT, Value)                                    \
  X(METHOD1, 14, 0, Half, R8, R8, Value)                                           \
  X(GET, 15, 0, Self, DISPATCH)                                                    \
  X(METHOD6, 16, 0, Digits, I4, I4, A, I4, B, I4, C, I4, D, I4, E, UI1, F)         \
  X(METHOD1, 17, 0, Fail, I4, BSTR, Why)                                          \
  X(GET, 18, 0, Child, OBJECT(IWidgetChild))                                       \
  X(METHOD1, 19, 0, MakeChild, OBJECT(IWidgetChild), I4, Number)

// A dual interface that the widget hands out as itself.
class IWidgetChild : public IDispatch {
 public:
  virtual HRESULT get_Number(LONG* value) = 0;

 protected:
  // Protected and not virtual: the object cannot be deleted through the interface, and no
  // destructor entries are added to the virtual table, whose layout callers depend on.
  ~IWidgetChild() = default;
};

// The face without IDispatch. IUnknown fills slots 0 to 2, so the first list member is in slot 3.
class IWidgetCore : public IUnknown {
 public:
  PGR_DISP_SLOTS(WIDGET_MEMBERS)

 protected:
  ~IWidgetCore() = default;
};
// The dual face: IDispatch adds four slots to IUnknown's three, so the same members start at slot
// 7.
class IWidget : public IDispatch {
 public:
  PGR_DISP_SLOTS(WIDGET_MEMBERS)

 protected:
  ~IWidget() = default;
};
// A list row gives the kind, DISPID, tag, name, result type and then type and name pairs for the
// parameters. Row order fixes both the slot order and the table order, so inserting a row in the
// middle moves the slots of those after it.
PGR_DISP_TABLE(WidgetTable, IWidget, WIDGET_MEMBERS)
#undef WIDGET_MEMBERS

inline constexpr IID IID_IWidget{0x5A1D0001, 0x36, 0x26, {1, 2, 3, 4, 5, 6, 7, 8}};

// One set of code behind both faces: each member counts its calls, so a test can tell
// which implementation a call reached.
class Child final : public IWidgetChild {
 public:
  // Refuses every interface, so a Child can come back from Invoke as VT_DISPATCH only if its typed
  // pointer is converted directly, without a query.
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT get_Number(LONG* value) override {
    *value = number;
    return S_OK;
  }
  // Counts without deleting, because the Child is a member of Widget and lives as long as it does.
  ULONG refs = 1;
  LONG number = 0;
};

// A method such as get_Count overrides the pure virtual of both bases at once, as do
// QueryInterface, AddRef and Release, so both faces share one count and one state.
class Widget final : public IWidget, public IWidgetCore {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    // The object contains IUnknown twice, once under each face. Answering by way of IWidget gives
    // the same pointer each time, as COM identity requires. IWidgetCore is not offered here; the
    // tests reach it by a plain pointer conversion.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IWidget) {
      *object = static_cast<IWidget*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  // Supplies the four IDispatch methods from the table; BothFacesAndInvokeReachTheSameCode shows
  // that they report no type information.
  PGR_DISP_IDISPATCH_MEMBERS(WidgetTable)

  HRESULT get_Count(LONG* value) override {
    if (value == nullptr) return E_POINTER;
    *value = count;
    return S_OK;
  }
  HRESULT put_Count(LONG value) override {
    count = value;
    return S_OK;
  }
  // Returns a new string that the caller frees; an Invoke without a result VARIANT has to free it
  // itself.
  HRESULT get_Name(BSTR* value) override {
    *value = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    return S_OK;
  }
  HRESULT put_Name(BSTR value) override {
    name = BstrView(value);
    return S_OK;
  }
  HRESULT get_Enabled(VARIANT_BOOL* value) override {
    *value = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT Reset() override {
    ++resets;
    count = 0;
    return S_OK;
  }
  HRESULT Add(LONG left, LONG right, LONG* result) override {
    *result = left + right;
    return S_OK;
  }
  HRESULT Join(BSTR first, BSTR second, VARIANT_BOOL twice, BSTR* result) override {
    std::u16string s = std::u16string(BstrView(first)) + std::u16string(BstrView(second));
    // For "a", "b" and true this gives "ab" and then "abab". VARIANT_TRUE is -1, so the test is
    // for non-zero.
    if (twice) s += s;
    *result = pgr::com::BstrFrom(s);
    return S_OK;
  }
  // Notes just the type, which is enough to see whether a by-reference VARIANT arrived unresolved,
  // and takes no ownership of the contents.
  HRESULT Keep(VARIANT value) override {
    kept = value.vt;
    return S_OK;
  }
  HRESULT Half(double value, double* result) override {
    *result = value / 2;
    return S_OK;
  }
  HRESULT get_Self(IDispatch** value) override {
    *value = static_cast<IWidget*>(this);
    AddRef();
    return S_OK;
  }
  // Builds a decimal number from the arguments, so two swapped positions change the result: 1 to 6
  // in order give 123456. The last parameter is a byte, which lets a test row overflow it with
  // 256.
  HRESULT Digits(LONG a, LONG b, LONG c, LONG d, LONG e, BYTE f, LONG* result) override {
    *result = ((((a * 10 + b) * 10 + c) * 10 + d) * 10 + e) * 10 + f;
    return S_OK;
  }
  HRESULT get_Child(IWidgetChild** value) override {
    *value = &child;
    child.AddRef();
    return S_OK;
  }
  HRESULT MakeChild(LONG number, IWidgetChild** result) override {
    child.number = number;
    return get_Child(result);
  }
  // Leaves a description for GetErrorInfo and returns E_ACCESSDENIED; Invoke turns the two into an
  // EXCEPINFO when the caller supplies one.
  HRESULT Fail(BSTR why, LONG*) override {
    return pgr::com::ReportError(E_ACCESSDENIED, IID_IWidget, u"Widget", BstrView(why));
  }

  ULONG refs = 1;
  LONG count = 0;
  int resets = 0;
  VARTYPE kept = 0;
  std::u16string name;
  Child child;
};

// The virtual slot of a member function pointer (the Itanium C++ ABI keeps 1 + the byte
// offset in the table for virtual functions).
template <typename M>
std::ptrdiff_t Slot(M member) {
  std::ptrdiff_t raw;
  static_assert(sizeof(member) >= sizeof raw);
  std::memcpy(&raw, &member, sizeof raw);
  // With 8-byte pointers get_Count on IWidgetCore is stored as 25: 25 - 1 = 24, and 24 / 8 = slot
  // 3.
  return (raw - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(DispatchGen, BothFacesKeepTheListsSlotOrder) {
  // Reset is the sixth row: 3 + 5 = 8 on this face and 7 + 5 = 12 on the dual one.
  EXPECT_EQ(Slot(&IWidgetCore::get_Count), 3);
  EXPECT_EQ(Slot(&IWidgetCore::put_Count), 4);
  EXPECT_EQ(Slot(&IWidgetCore::Reset), 8);
  EXPECT_EQ(Slot(&IWidgetCore::Fail), 15);
  EXPECT_EQ(Slot(&IWidget::get_Count), 7);
  EXPECT_EQ(Slot(&IWidget::put_Count), 8);
  EXPECT_EQ(Slot(&IWidget::Reset), 12);
  EXPECT_EQ(Slot(&IWidget::Fail), 19);
  // The table lists the members in the same order as the slots.
  const DispatchTable& table = WidgetTable::Table();
  ASSERT_EQ(table.size(), 15u);
  EXPECT_EQ(Slot(&IWidgetCore::get_Child), 16);
  EXPECT_EQ(Slot(&IWidgetCore::MakeChild), 17);
  EXPECT_EQ(table.begin()[5].id, 10);
  EXPECT_EQ(std::u16string(table.begin()[5].name), u"Reset");
  EXPECT_EQ(table.begin()[4].tag, 7);
  EXPECT_EQ(table.Problem(), "");
}

TEST(DispatchGen, BothFacesAndInvokeReachTheSameCode) {
  Widget w;
  IWidgetCore* core = &w;
  IWidget* disp = &w;
  ASSERT_EQ(core->put_Count(5), S_OK);
  LONG n = 0;
  ASSERT_EQ(disp->get_Count(&n), S_OK);
  EXPECT_EQ(n, 5);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result{};
  ASSERT_EQ(disp->Invoke(10, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(w.resets, 1);
  ASSERT_EQ(core->get_Count(&n), S_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(result.vt, VT_EMPTY);
  // The start values 9 and 1 show that the calls overwrite their outputs; the pointer made from 1
  // is never dereferenced.
  UINT infos = 9;
  EXPECT_EQ(disp->GetTypeInfoCount(&infos), S_OK);
  EXPECT_EQ(infos, 0u);
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_EQ(disp->GetTypeInfo(0, 0, &info), DISP_E_BADINDEX);
  EXPECT_EQ(info, nullptr);
}

// ---- Invoke's argument rules --------------------------------------------------------------

VARIANT Missing() { VARIANT v{}; v.vt = VT_ERROR; v.scode = DISP_E_PARAMNOTFOUND; return v; }
// Unlike the missing marker, VT_NULL is an argument that was given but has no conversion to I4: it
// yields DISP_E_TYPEMISMATCH where the marker yields DISP_E_PARAMNOTOPTIONAL.
VARIANT Null() { VARIANT v{}; v.vt = VT_NULL; return v; }

// Puts the type in front of the value, so a right number of the wrong type still fails the
// comparison. std::to_string prints six decimals, hence "R8 2.500000" for 2.5.
std::string ShowResult(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY: return "empty";
    case VT_I4: return "I4 " + std::to_string(v.lVal);
    case VT_R8: return "R8 " + std::to_string(v.dblVal);
    case VT_BOOL: return "BOOL " + std::to_string(v.boolVal);
    case VT_BSTR: {
      std::string s;
      for (char16_t c : BstrView(v.bstrVal)) s.push_back(static_cast<char>(c));
      return "BSTR " + s;
    }
    case VT_DISPATCH: return "DISPATCH";
    default: return "vt " + std::to_string(v.vt);
  }
}

struct Call {
  const char* what;
  DISPID id;
  WORD flags;
  std::vector<VARIANT> wire;    // rgvarg as sent: reverse order, named ones first
  // DISPIDs for the first entries of wire, the rest being positional. With wire {10, 1} and named
  // {1}, 10 goes to parameter 1 (Right) and 1 to parameter 0 (Left), so Add returns 11.
  std::vector<DISPID> named;
  HRESULT hr;
  UINT argError = ~0u;          // ~0u: must stay untouched
  std::string result = "";      // ShowResult() of the result when hr is S_OK
};

class InvokeTable : public ::testing::Test {
 protected:
  // Runs every case against `object` and frees the argument texts.
  void Run(IDispatch* object, std::vector<Call>& calls) {
    // Rows run in order against one object, so state carries over, as from "put" to "read back".
    // The arguments are cleared afterwards, so a list that owns strings or objects can be run only
    // once.
    for (Call& c : calls) {
      DISPPARAMS params{c.wire.data(), c.named.data(), static_cast<UINT>(c.wire.size()),
                        static_cast<UINT>(c.named.size())};
      VARIANT result{};
      UINT argError = ~0u;
      const HRESULT hr = object->Invoke(c.id, IID_NULL, LOCALE_USER_DEFAULT, c.flags, &params, &result,
                                        nullptr, &argError);
      EXPECT_EQ(hr, c.hr) << c.what;
      EXPECT_EQ(argError, c.argError) << c.what;
      if (c.hr == S_OK) {
        EXPECT_EQ(ShowResult(result), c.result) << c.what;
      }
      VariantClear(&result);
      // Frees strings and releases objects owned by the row. For a by-reference VARIANT,
      // VariantClear leaves the target alone.
      for (VARIANT& v : c.wire) VariantClear(&v);
    }
  }
};

constexpr WORD kMethod = DISPATCH_METHOD;
constexpr WORD kGet = DISPATCH_PROPERTYGET;
constexpr WORD kPut = DISPATCH_PROPERTYPUT;

TEST_F(InvokeTable, ConvertsCountsAndNamesArgumentsAsDispInvoke) {
  Widget w;
  // Answers 5 for its default member, so converting the object to I4 must call back into it: 5 + 1
  // = 6 in the row that uses it.
  FakeDispatch five([](DISPID id, WORD, DISPPARAMS*, VARIANT* r) {
    if (id != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
    *r = I4(5);
    return S_OK;
  });
  VARIANT object{};
  object.vt = VT_DISPATCH;
  object.pdispVal = &five;
  five.AddRef();  // the table's argument owns one reference, released when the case ends
  // The VARIANT holds just the address, so byRef has to live until Run returns; 40 + 2 gives that
  // row its 42.
  LONG byRef = 40;
  VARIANT i4Ref{};
  i4Ref.vt = VT_I4 | VT_BYREF;
  i4Ref.plVal = &byRef;

  // Arguments are listed last to first, so {I4(3), I4(2)} is Add(2, 3). The error index counts in
  // that same order: a bad first argument of two is index 1. 3.5 rounds to the even 4, and 4 + 2 =
  // 6; true becomes -1, and -1 + 1 = 0. A wrong number of arguments leaves the index untouched.
  std::vector<Call> calls = {
      {"plain", 11, kMethod, {I4(3), I4(2)}, {}, S_OK, ~0u, "I4 5"},
      {"text and half-even real", 11, kMethod, {R8(3.5), Str(u"2")}, {}, S_OK, ~0u, "I4 6"},
      {"true is -1", 11, kMethod, {I4(1), Bool(true)}, {}, S_OK, ~0u, "I4 0"},
      {"by reference", 11, kMethod, {I4(2), i4Ref}, {}, S_OK, ~0u, "I4 42"},
      {"object's default value", 11, kMethod, {I4(1), object}, {}, S_OK, ~0u, "I4 6"},
      {"method or get, method wins", 11, kMethod | kGet, {I4(1), I4(1)}, {}, S_OK, ~0u, "I4 2"},
      {"first argument bad: last index", 11, kMethod, {I4(1), Str(u"x")}, {}, DISP_E_TYPEMISMATCH, 1},
      {"second argument bad: index 0", 11, kMethod, {Str(u"x"), I4(1)}, {}, DISP_E_TYPEMISMATCH, 0},
      {"overflow", 11, kMethod, {R8(3e10), I4(1)}, {}, DISP_E_OVERFLOW, 0},
      {"null argument", 11, kMethod, {Null(), I4(1)}, {}, DISP_E_TYPEMISMATCH, 0},
      {"too few", 11, kMethod, {I4(1)}, {}, DISP_E_BADPARAMCOUNT},
      {"too many", 11, kMethod, {I4(1), I4(2), I4(3)}, {}, DISP_E_BADPARAMCOUNT},
      {"missing marker for a required one", 11, kMethod, {Missing(), I4(1)}, {}, DISP_E_PARAMNOTOPTIONAL, 0},
      {"named second", 11, kMethod, {I4(10), I4(1)}, {1}, S_OK, ~0u, "I4 11"},
      {"both named, any order", 11, kMethod, {I4(10), I4(7)}, {1, 0}, S_OK, ~0u, "I4 17"},
      {"named beyond the parameters", 11, kMethod, {I4(10), I4(1)}, {5}, DISP_E_PARAMNOTFOUND, 0},
      {"named twice with a positional", 11, kMethod, {I4(10), I4(1)}, {0}, DISP_E_PARAMNOTFOUND, 0},
      {"property-put name on a method", 11, kMethod, {I4(10), I4(1)}, {DISPID_PROPERTYPUT}, DISP_E_PARAMNOTFOUND, 0},
      {"six in order", 16, kMethod, {I4(6), I4(5), I4(4), I4(3), I4(2), I4(1)}, {}, S_OK, ~0u, "I4 123456"},
      {"six, last to a byte, too big", 16, kMethod, {I4(256), I4(5), I4(4), I4(3), I4(2), I4(1)}, {},
       DISP_E_OVERFLOW, 0},
      {"text result", 12, kMethod, {Bool(true), Str(u"b"), Str(u"a")}, {}, S_OK, ~0u, "BSTR abab"},
      {"real result", 14, kMethod, {Str(u"5")}, {}, S_OK, ~0u, "R8 2.500000"},
      {"no result", 10, kMethod, {}, {}, S_OK, ~0u, "empty"},
      {"a method is no property", 10, kGet, {}, {}, DISP_E_MEMBERNOTFOUND},
      {"get", 3, kGet, {}, {}, S_OK, ~0u, "BOOL -1"},
      {"get as scripts call it", 3, kMethod | kGet, {}, {}, S_OK, ~0u, "BOOL -1"},
      {"a property is no method", 3, kMethod, {}, {}, DISP_E_MEMBERNOTFOUND},
      {"no put for a read-only property", 3, kPut, {Bool(false)}, {DISPID_PROPERTYPUT}, DISP_E_MEMBERNOTFOUND},
      {"get with an argument", 3, kGet, {I4(1)}, {}, DISP_E_BADPARAMCOUNT},
      {"put", 1, kPut, {Str(u"9")}, {DISPID_PROPERTYPUT}, S_OK, ~0u, "empty"},
      {"read back", 1, kGet, {}, {}, S_OK, ~0u, "I4 9"},
      {"put by reference reaches the put", 1, DISPATCH_PROPERTYPUTREF, {I4(8)}, {DISPID_PROPERTYPUT}, S_OK, ~0u,
       "empty"},
      {"put without its named argument", 1, kPut, {I4(1)}, {}, DISP_E_PARAMNOTFOUND},
      {"put with an extra argument", 1, kPut, {I4(1), I4(2)}, {DISPID_PROPERTYPUT}, DISP_E_BADPARAMCOUNT},
      {"put with another name", 1, kPut, {I4(1)}, {0}, DISP_E_PARAMNOTFOUND, 0},
      {"put of a wrong type", 1, kPut, {Str(u"nine")}, {DISPID_PROPERTYPUT}, DISP_E_TYPEMISMATCH, 0},
      {"unknown member", 99, kMethod, {}, {}, DISP_E_MEMBERNOTFOUND},
      {"no flags", 11, 0, {I4(1), I4(1)}, {}, DISP_E_MEMBERNOTFOUND},
  };
  Run(&w, calls);
  // The put by reference stored 8 last; the puts after it fail before they reach put_Count.
  EXPECT_EQ(w.count, 8);
  EXPECT_EQ(five.refs(), 1u);
}

TEST_F(InvokeTable, VariantParametersArriveAsGiven) {
  Widget w;
  VARIANT inner = I4(3);
  VARIANT ref{};
  ref.vt = VT_VARIANT | VT_BYREF;
  ref.pvarVal = &inner;
  std::vector<Call> calls = {
      {"by-reference VARIANT", 13, kMethod, {ref}, {}, S_OK, ~0u, "empty"},
  };
  Run(&w, calls);
  // The reference flag is still there, so Invoke passed the VARIANT on without following it to
  // inner.
  EXPECT_EQ(w.kept, VT_VARIANT | VT_BYREF);
  std::vector<Call> missing = {{"missing marker", 13, kMethod, {Missing()}, {}, DISP_E_PARAMNOTOPTIONAL, 0}};
  Run(&w, missing);
}

TEST_F(InvokeTable, ResultsBelongToTheCaller) {
  Widget w;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result{};
  ASSERT_EQ(w.Invoke(15, IID_NULL, 0, kGet, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.pdispVal, static_cast<IDispatch*>(static_cast<IWidget*>(&w)));
  // get_Self's reference moved into result and no second one was taken; clearing result returns
  // it.
  EXPECT_EQ(w.refs, 2u);
  VariantClear(&result);
  EXPECT_EQ(w.refs, 1u);
  // A typed object comes back as the dispatch face of that interface.
  VARIANT seven = I4(7);
  DISPPARAMS one{&seven, nullptr, 1, 0};
  ASSERT_EQ(w.Invoke(19, IID_NULL, 0, kMethod, &one, &result, nullptr, nullptr), S_OK);
  ASSERT_EQ(result.vt, VT_DISPATCH);
  EXPECT_EQ(result.pdispVal, static_cast<IDispatch*>(&w.child));
  EXPECT_EQ(w.child.number, 7);
  VariantClear(&result);
  ASSERT_EQ(w.Invoke(18, IID_NULL, 0, kGet, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(w.child.refs, 2u);
  VariantClear(&result);
  EXPECT_EQ(w.child.refs, 1u);
  // Without a result VARIANT, the result is freed here (ASan would see a leak otherwise).
  ASSERT_EQ(w.Invoke(15, IID_NULL, 0, kGet, &none, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(w.refs, 1u);
  // A non-empty name makes get_Name allocate a string that no result VARIANT collects, so Invoke
  // has to free it.
  w.name = u"named";
  ASSERT_EQ(w.Invoke(2, IID_NULL, 0, kGet, &none, nullptr, nullptr, nullptr), S_OK);
}

TEST_F(InvokeTable, AFailingTargetBecomesAnException) {
  Widget w;
  VARIANT why = Str(u"not here");
  DISPPARAMS params{&why, nullptr, 1, 0};
  EXCEPINFO info{};
  VARIANT result = I4(77);
  ASSERT_EQ(w.Invoke(17, IID_NULL, 0, kMethod, &params, &result, &info, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(info.scode, E_ACCESSDENIED);
  EXPECT_EQ(BstrView(info.bstrSource), u"Widget");
  EXPECT_EQ(BstrView(info.bstrDescription), u"not here");
  EXPECT_EQ(result.lVal, 77) << "the result is written only on success";
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  IErrorInfo* left = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE) << "Invoke took the error info";

  // Without an exception record the caller gets the target's own HRESULT.
  EXPECT_EQ(w.Invoke(17, IID_NULL, 0, kMethod, &params, nullptr, nullptr, nullptr), E_ACCESSDENIED);
  // This time the error info is still pending. Fetching it keeps it from staying on the thread for
  // later tests.
  ASSERT_EQ(GetErrorInfo(0, &left), S_OK);
  left->Release();
  VariantClear(&why);
}

TEST_F(InvokeTable, MalformedCallsAreRefused) {
  Widget w;
  VARIANT arg = I4(1);
  DISPID named = 0;
  DISPPARAMS noArgs{nullptr, nullptr, 1, 0};
  DISPPARAMS moreNamed{&arg, &named, 1, 2};
  DISPPARAMS noNames{&arg, nullptr, 1, 1};
  const IID other = IID_IDispatch;
  // Add takes two arguments, yet these calls answer E_INVALIDARG rather than a count error, so the
  // DISPPARAMS structure is checked before the argument count.
  EXPECT_EQ(w.Invoke(11, IID_NULL, 0, kMethod, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(w.Invoke(11, IID_NULL, 0, kMethod, &noArgs, nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(w.Invoke(11, IID_NULL, 0, kMethod, &moreNamed, nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(w.Invoke(11, IID_NULL, 0, kMethod, &noNames, nullptr, nullptr, nullptr), E_INVALIDARG);
  DISPPARAMS fine{&arg, nullptr, 1, 0};
  // Half accepts this single argument, so the interface id is the one thing wrong.
  EXPECT_EQ(w.Invoke(14, other, 0, kMethod, &fine, nullptr, nullptr, nullptr), DISP_E_UNKNOWNINTERFACE);
}

// ---- optional parameters, defaults, out parameters (a hand-written table) ---------------------

struct Recorder {
  std::string seen;
};

// Joins the five parameters in declared order, so one string shows what arrived:
// "1|10|dflt|missing|0" is a 1 followed by four values that were left out.
HRESULT RecordOptional(void* object, DispArgs& a) {
  auto* r = static_cast<Recorder*>(object);
  // An optional VARIANT without a default arrives as the missing marker and not as VT_EMPTY.
  const VARIANT last = a.Variant(3);
  std::string text;
  for (char16_t c : BstrView(a.Bstr(2))) text.push_back(static_cast<char>(c));
  r->seen = std::to_string(a.I4(0)) + "|" + std::to_string(a.I4(1)) + "|" + text + "|" +
            (last.vt == VT_ERROR && last.scode == DISP_E_PARAMNOTFOUND ? "missing" : "vt" + std::to_string(last.vt)) +
            "|" + std::to_string(a.Bool(4));
  return S_OK;
}

// Produces two results, 42 through the caller's pointer and 1 as the return value, so the test can
// tell them apart.
HRESULT WriteOut(void*, DispArgs& a) {
  auto* target = static_cast<LONG*>(a.Out(0));
  if (target == nullptr) return E_POINTER;
  *target = 42;
  a.ReturnI4(1);
  return S_OK;
}

HRESULT EchoObject(void*, DispArgs& a) {
  IDispatch* object = a.Dispatch(0);
  // The argument is only lent, while the returned pointer must carry a reference of its own.
  if (object != nullptr) object->AddRef();
  a.ReturnDispatch(object);
  return S_OK;
}

// Opt covers the kinds of default: 10 for Number, "dflt" for Text, and none given for Anything and
// Flag, which read as the missing marker and 0. The count before each parameter list has to match
// that list's length.
constexpr DispMember kHandMembers[] = {
    {20, u"Opt", DISPATCH_METHOD, VT_EMPTY, &RecordOptional, 0, 5,
     {{VT_I4, 0, u"Required"},
      {VT_I4, pgr::com::DISP_PARAM_OPTIONAL, u"Number", VT_I4, 10},
      {VT_BSTR, pgr::com::DISP_PARAM_OPTIONAL, u"Text", VT_BSTR, 0, 0, u"dflt"},
      {VT_VARIANT, pgr::com::DISP_PARAM_OPTIONAL, u"Anything"},
      {VT_BOOL, pgr::com::DISP_PARAM_OPTIONAL, u"Flag"}}},
    {22, u"OptObject", DISPATCH_METHOD, VT_DISPATCH, &EchoObject, 0, 1,
     {{VT_DISPATCH, pgr::com::DISP_PARAM_OPTIONAL, u"Object"}}},
    {21, u"Out", DISPATCH_METHOD, VT_I4, &WriteOut, 0, 1, {{VT_I4, pgr::com::DISP_PARAM_OUT, u"Target"}}},
};

// Takes reference counting from FakeDispatch and sends names and calls through the table.
// recorder_ is the object pointer that the table hands to RecordOptional, so the Recorder must
// outlive the calls.
class HandDispatch : public FakeDispatch {
 public:
  explicit HandDispatch(Recorder* r) : table_(kHandMembers, std::size(kHandMembers)), recorder_(r) {}
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return table_.GetIDsOfNames(iid, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) override {
    return table_.Invoke(recorder_, id, iid, lcid, flags, params, result, exception, argError);
  }
  DispatchTable table_;
  Recorder* recorder_;
};

TEST_F(InvokeTable, OptionalParametersTakeTheirDefaults) {
  Recorder r;
  HandDispatch object(&r);
  ASSERT_EQ(object.table_.Problem(), "");
  struct Case {
    const char* what;
    std::vector<VARIANT> wire;
    std::vector<DISPID> named;
    HRESULT hr;
    std::string seen;
    UINT argError = ~0u;
  };
  // In "all given" the text "True" converts to -1, and the 7 reaches the VARIANT parameter as
  // VT_I4, shown as vt3. The marker and an omission give the same default. Rows that fail expect
  // an empty text, which shows that the target was not called.
  std::vector<Case> cases = {
      {"only the required one", {I4(1)}, {}, S_OK, "1|10|dflt|missing|0"},
      {"all given", {Str(u"True"), I4(7), Str(u"t"), I4(2), I4(1)}, {}, S_OK, "1|2|t|vt3|-1"},
      {"skipped with the marker", {Str(u"x"), Missing(), I4(1)}, {}, S_OK, "1|10|x|missing|0"},
      {"named third", {Str(u"n"), I4(1)}, {2}, S_OK, "1|10|n|missing|0"},
      {"named fifth only", {Bool(true), I4(1)}, {4}, S_OK, "1|10|dflt|missing|-1"},
      {"required left out", {}, {}, DISP_E_BADPARAMCOUNT, ""},
      {"required only by name", {I4(4)}, {0}, S_OK, "4|10|dflt|missing|0"},
      {"optional of a wrong type", {Str(u"many"), I4(1)}, {}, DISP_E_TYPEMISMATCH, "", 0},
      {"six for five", {I4(0), I4(0), I4(0), I4(0), I4(0), I4(0)}, {}, DISP_E_BADPARAMCOUNT, ""},
  };
  for (Case& c : cases) {
    // RecordOptional does not run in failing rows, so text from the row before would otherwise
    // remain.
    r.seen.clear();
    DISPPARAMS params{c.wire.data(), c.named.data(), static_cast<UINT>(c.wire.size()),
                      static_cast<UINT>(c.named.size())};
    UINT argError = ~0u;
    EXPECT_EQ(object.Invoke(20, IID_NULL, 0, kMethod, &params, nullptr, nullptr, &argError), c.hr) << c.what;
    EXPECT_EQ(r.seen, c.seen) << c.what;
    EXPECT_EQ(argError, c.argError) << c.what;
    for (VARIANT& v : c.wire) VariantClear(&v);
  }
}

TEST_F(InvokeTable, AnOptionalObjectLeftOutIsNull) {
  Recorder r;
  HandDispatch object(&r);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result{};
  ASSERT_EQ(object.Invoke(22, IID_NULL, 0, kMethod, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_DISPATCH);
  EXPECT_EQ(result.pdispVal, nullptr);
  VARIANT given{};
  given.vt = VT_DISPATCH;
  // No AddRef here: given is borrowed and never cleared. The second reference counted below is the
  // one EchoObject took for the result.
  given.pdispVal = &object;
  DISPPARAMS one{&given, nullptr, 1, 0};
  ASSERT_EQ(object.Invoke(22, IID_NULL, 0, kMethod, &one, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.pdispVal, &object);
  EXPECT_EQ(object.refs(), 2u);
  VariantClear(&result);
  EXPECT_EQ(object.refs(), 1u);
}

TEST_F(InvokeTable, OutParametersNeedTheirReferenceType) {
  Recorder r;
  HandDispatch object(&r);
  LONG target = 0;
  VARIANT ref{};
  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &target;
  DISPPARAMS params{&ref, nullptr, 1, 0};
  VARIANT result{};
  ASSERT_EQ(object.Invoke(21, IID_NULL, 0, kMethod, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(target, 42);
  EXPECT_EQ(ShowResult(result), "I4 1");
  VARIANT byValue = I4(0);
  params.rgvarg = &byValue;
  UINT argError = ~0u;
  EXPECT_EQ(object.Invoke(21, IID_NULL, 0, kMethod, &params, &result, nullptr, &argError), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argError, 0u);
  VARIANT wrongRef{};
  // The pointer is null as well. Had the type been accepted, WriteOut would have answered
  // E_POINTER.
  wrongRef.vt = VT_I2 | VT_BYREF;
  wrongRef.piVal = nullptr;
  params.rgvarg = &wrongRef;
  EXPECT_EQ(object.Invoke(21, IID_NULL, 0, kMethod, &params, &result, nullptr, &argError), DISP_E_TYPEMISMATCH);
}

TEST(DispatchNames, AreFoundWithoutCase) {
  Widget w;
  auto ids = [&](std::vector<const char16_t*> names, HRESULT expect) {
    // A start value that is neither an expected id nor DISPID_UNKNOWN exposes entries that were
    // not written.
    std::vector<DISPID> out(names.size(), 12345);
    EXPECT_EQ(w.GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(names.data()), static_cast<UINT>(names.size()),
                              0, out.data()),
              expect);
    return out;
  };
  EXPECT_EQ(ids({u"add"}, S_OK), std::vector<DISPID>{11});
  // The first name is the member, the rest its parameters, whose ids are their positions: Left is
  // 0 and Right is 1.
  EXPECT_EQ(ids({u"ADD", u"right", u"LEFT"}, S_OK), (std::vector<DISPID>{11, 1, 0}));
  EXPECT_EQ(ids({u"Count"}, S_OK), std::vector<DISPID>{1});
  // An unknown parameter does not stop the search, but an unknown member leaves its parameters
  // unknown as well.
  EXPECT_EQ(ids({u"Add", u"Middle", u"Left"}, DISP_E_UNKNOWNNAME), (std::vector<DISPID>{11, DISPID_UNKNOWN, 0}));
  EXPECT_EQ(ids({u"Subtract", u"Left"}, DISP_E_UNKNOWNNAME), (std::vector<DISPID>{DISPID_UNKNOWN, DISPID_UNKNOWN}));
  EXPECT_EQ(ids({u"Ad"}, DISP_E_UNKNOWNNAME), std::vector<DISPID>{DISPID_UNKNOWN});
  DISPID one;
  LPOLESTR name = const_cast<LPOLESTR>(u"Add");
  EXPECT_EQ(w.GetIDsOfNames(IID_IDispatch, &name, 1, 0, &one), DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(w.GetIDsOfNames(IID_NULL, nullptr, 1, 0, &one), E_INVALIDARG);
}

HRESULT Nothing(void*, DispArgs&) { return S_OK; }

DispMember Member(DISPID id, const char16_t* name, WORD kind, VARTYPE result, DispCall call,
                  std::vector<DispParam> params = {}) {
  DispMember m;
  m.id = id;
  m.name = name;
  m.kind = kind;
  m.result = result;
  m.call = call;
  m.paramCount = static_cast<BYTE>(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) m.params[i] = params[i];
  return m;
}

TEST(DispatchTableCheck, FindsInconsistentTables) {
  struct Case {
    const char* what;
    std::vector<DispMember> members;
    std::string problemStart;
  };
  const DispParam i4{VT_I4};
  const DispParam optional{VT_I4, pgr::com::DISP_PARAM_OPTIONAL};
  constexpr WORD get = DISPATCH_PROPERTYGET, put = DISPATCH_PROPERTYPUT, method = DISPATCH_METHOD;
  // Names are compared without case: "A" and "a" under one DISPID form a get and put pair, but
  // under two DISPIDs they clash. A message starts with name and DISPID, except for the row
  // without a target, which is named by its index.
  std::vector<Case> cases = {
      {"sound", {Member(1, u"A", get, VT_I4, &Nothing), Member(1, u"a", put, VT_EMPTY, &Nothing, {i4})}, ""},
      {"two gets", {Member(1, u"A", get, VT_I4, &Nothing), Member(1, u"A", get, VT_I4, &Nothing)},
       "A (1): DISPID and kind"},
      {"shared id", {Member(1, u"A", method, VT_I4, &Nothing), Member(1, u"B", method, VT_I4, &Nothing)}, "B (1)"},
      {"name twice", {Member(1, u"A", method, VT_I4, &Nothing), Member(2, u"a", method, VT_I4, &Nothing)},
       "a (2): name used"},
      {"get and put of two types", {Member(1, u"A", get, VT_I4, &Nothing), Member(1, u"A", put, VT_EMPTY, &Nothing, {DispParam{VT_BSTR}})},
       "A (1): get and put disagree"},
      {"put of two", {Member(1, u"A", put, VT_EMPTY, &Nothing, {i4, i4})}, "A (1): a put"},
      {"get without result", {Member(1, u"A", get, VT_EMPTY, &Nothing)}, "A (1): a get"},
      {"required after optional", {Member(1, u"A", method, VT_EMPTY, &Nothing, {optional, i4})}, "A (1): a required"},
      {"no target", {Member(1, u"A", method, VT_EMPTY, nullptr)}, "member 0"},
  };
  for (const Case& c : cases) {
    DispatchTable table(c.members.data(), c.members.size());
    const std::string problem = table.Problem();
    if (c.problemStart.empty()) {
      EXPECT_EQ(problem, "") << c.what;
    } else {
      // rfind with position 0 can match only at the start, so this is a prefix test; the wording
      // after the prefix is left open.
      EXPECT_EQ(problem.rfind(c.problemStart, 0), 0u) << c.what << ": " << problem;
    }
  }
}

}  // namespace
