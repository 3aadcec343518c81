// Every auxiliary object's properties through both faces: the virtual slots the Guest
// program calls and IDispatch::Invoke as scripts call it, from one table of cases per
// object, with the DISPIDs and names of the type library and the slot order.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/qfm/qfm_options.h"
#include "products/control/com/aux_objects.h"
#include "products/control/com/tests/aux_test_support.h"

namespace QRavix {
namespace {

using aux_test::I4;
using aux_test::IdOf;
using aux_test::InvokeGet;
using aux_test::InvokePut;
using aux_test::Ref;
using aux_test::SlotOf;
using aux_test::Var;
using pgr::com::Bstr;

// ---- the virtual face, generated from the same member lists as the interfaces ----------

void Wrap_I4(VARIANT* out, LONG v) { *out = I4(v); }
void Wrap_BOOL(VARIANT* out, VARIANT_BOOL v) { *out = aux_test::Bool(v); }
void Wrap_BSTR(VARIANT* out, BSTR v) {
  out->vt = VT_BSTR;
  out->bstrVal = v;
}
void Wrap_DATE(VARIANT* out, DATE v) {
  out->vt = VT_DATE;
  out->date = v;
}
LONG Unwrap_I4(const VARIANT& in) { return in.lVal; }
VARIANT_BOOL Unwrap_BOOL(const VARIANT& in) { return in.boolVal; }
BSTR Unwrap_BSTR(const VARIANT& in) { return in.bstrVal; }

struct Accessor {
  DISPID id;
  std::u16string name;
  VARTYPE type;
  std::function<HRESULT(IDispatch*, VARIANT*)> get;        // null for a put
  std::function<HRESULT(IDispatch*, const VARIANT&)> put;  // null for a get
  std::function<HRESULT(IDispatch*)> getNull;
};

#define ACCESS_(kind, ...) ACCESS_##kind(__VA_ARGS__)
#define ACCESS_GET(id, tag, N, T)                           \
  {id,                                                      \
   u"" #N,                                                  \
   PGR_DT_VT_##T,                                           \
   [](IDispatch* o, VARIANT* out) -> HRESULT {              \
     PGR_DT_IN_##T v{};                                     \
     const HRESULT hr = static_cast<Face*>(o)->get_##N(&v); \
     if (SUCCEEDED(hr)) Wrap_##T(out, v);                   \
     return hr;                                             \
   },                                                       \
   nullptr,                                                 \
   [](IDispatch* o) -> HRESULT { return static_cast<Face*>(o)->get_##N(nullptr); }},
#define ACCESS_PUT(id, tag, N, T)                           \
  {id,                                                      \
   u"" #N,                                                  \
   PGR_DT_VT_##T,                                           \
   nullptr,                                                 \
   [](IDispatch* o, const VARIANT& in) -> HRESULT {         \
     return static_cast<Face*>(o)->put_##N(Unwrap_##T(in)); \
   },                                                       \
   nullptr},
#define FACE(Name, Interface, LIST)                                \
  struct Name {                                                    \
    using Face = Interface;                                        \
    static std::vector<Accessor> All() { return {LIST(ACCESS_)}; } \
  };

FACE(EventParamFace, ISabrinEventParam, SABRIN_EVENT_PARAM_MEMBERS)
FACE(LoginDataFace, ISabrinLoginData, SABRIN_LOGIN_DATA_MEMBERS)
FACE(LoginNacFace, ISabrinLoginNACData, SABRIN_LOGIN_NAC_DATA_MEMBERS)
FACE(FontFace, ISabrinFont, SABRIN_FONT_MEMBERS)
FACE(FileBoxFace, ISabrinFileBoxAction, SABRIN_FILE_BOX_ACTION_MEMBERS)
FACE(TransferFace, ISabrinFileTransferStatus, SABRIN_FILE_TRANSFER_STATUS_MEMBERS)
FACE(RcAreaFace, ISabrinRcArea, SABRIN_RC_AREA_MEMBERS)
FACE(ShortcutFace, ISabrinShortcut, SABRIN_SHORTCUT_MEMBERS)
FACE(SkinFace, ISabrinSkinSupport, SABRIN_SKIN_SUPPORT_MEMBERS)
FACE(QfmFace, ISabrinQfmOptions, SABRIN_QFM_OPTIONS_MEMBERS)

const Accessor* Find(const std::vector<Accessor>& face, const std::u16string& name, bool put) {
  for (const Accessor& a : face) {
    if (a.name == name && (put ? a.put != nullptr : a.get != nullptr)) return &a;
  }
  return nullptr;
}

// ---- cases ---------------------------------------------------------------------------------

// A value of a case: a number (I4 or BOOL) or a text.
struct Value {
  VARTYPE vt = VT_EMPTY;
  LONG number = 0;
  std::u16string text;
  bool nullText = false;
  double date = 0;
};
Value N(LONG v) { return {VT_I4, v, {}}; }
Value B(LONG v) { return {VT_BOOL, v, {}}; }
Value T(std::u16string v) { return {VT_BSTR, 0, std::move(v)}; }
Value NullText() {
  Value v{VT_BSTR, 0, {}};
  v.nullText = true;
  return v;
}
Value D(double v) {
  Value value{VT_DATE, 0, {}};
  value.date = v;
  return value;
}

// One step: put `put` (when given) expecting `putResult`, then the property reads `expect`.
struct PropertyStep {
  std::u16string name;
  Value put;
  HRESULT putResult = S_OK;
  Value expect;
};
PropertyStep Get(std::u16string name, Value expect) {
  return {std::move(name), {}, S_OK, std::move(expect)};
}
PropertyStep Put(std::u16string name, Value put, HRESULT result, Value expect) {
  return {std::move(name), std::move(put), result, std::move(expect)};
}

std::string Describe(const VARIANT& v) {
  switch (v.vt) {
    case VT_I4:
      return "I4 " + std::to_string(v.lVal);
    case VT_BOOL:
      return "BOOL " + std::to_string(v.boolVal);
    case VT_DATE:
      return "DATE " + std::to_string(v.date);
    case VT_BSTR: {
      std::string s = "BSTR \"";
      for (char16_t c : pgr::com::BstrView(v.bstrVal)) s += c < 128 ? static_cast<char>(c) : '?';
      return s + "\"";
    }
    default:
      return "vt " + std::to_string(v.vt);
  }
}

void ExpectValue(const VARIANT& got, const Value& want, const std::string& where) {
  ASSERT_EQ(got.vt, want.vt) << where << ": got " << Describe(got);
  switch (want.vt) {
    case VT_I4:
      EXPECT_EQ(got.lVal, want.number) << where;
      break;
    case VT_BOOL:
      EXPECT_EQ(got.boolVal, want.number) << where;
      break;
    case VT_DATE:
      EXPECT_DOUBLE_EQ(got.date, want.date) << where;
      break;
    case VT_BSTR:
      EXPECT_NE(got.bstrVal, nullptr) << where << ": a text getter returns a BSTR, never null";
      EXPECT_EQ(std::u16string(pgr::com::BstrView(got.bstrVal)), want.text) << where;
      break;
    default:
      break;
  }
}

enum class CallPath { Vtable, Invoke };

// Runs the steps on a fresh object through one face. `make` returns an object with one
// reference for the test.
void RunSteps(const std::vector<Accessor>& face, const std::function<IDispatch*()>& make,
              const std::vector<PropertyStep>& steps, CallPath path) {
  Ref<IDispatch> object;
  object.p = make();
  ASSERT_NE(object.get(), nullptr);
  const char* pathName = path == CallPath::Vtable ? "vtable" : "Invoke";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const PropertyStep& step = steps[i];
    std::string where = std::string(pathName) + " step " + std::to_string(i) + " ";
    for (char16_t c : step.name) where += static_cast<char>(c);
    if (step.put.vt != VT_EMPTY) {
      const Accessor* put = Find(face, step.name, true);
      ASSERT_NE(put, nullptr) << where << ": no put";
      Bstr text(step.put.text);
      VARIANT value{};
      if (step.put.vt == VT_BSTR) {
        value = aux_test::Text(step.put.nullText ? nullptr : text.get());
      } else if (step.put.vt == VT_BOOL) {
        value = aux_test::Bool(static_cast<VARIANT_BOOL>(step.put.number));
      } else {
        value = I4(step.put.number);
      }
      const HRESULT hr =
          path == CallPath::Vtable
              ? put->put(object.get(), value)
              : InvokePut(object.get(), IdOf(object.get(), step.name.c_str()), value);
      EXPECT_EQ(hr, step.putResult) << where;
    }
    const Accessor* get = Find(face, step.name, false);
    ASSERT_NE(get, nullptr) << where << ": no get";
    Var got;
    const HRESULT hr = path == CallPath::Vtable
                           ? get->get(object.get(), &got.v)
                           : InvokeGet(object.get(), IdOf(object.get(), step.name.c_str()), &got.v);
    ASSERT_EQ(hr, S_OK) << where;
    ExpectValue(got.v, step.expect, where);
  }
}

void RunBothFaces(const std::vector<Accessor>& face, const std::function<IDispatch*()>& make,
                  const std::vector<PropertyStep>& steps) {
  RunSteps(face, make, steps, CallPath::Vtable);
  RunSteps(face, make, steps, CallPath::Invoke);
}

// The names and DISPIDs a script sees, every getter's E_POINTER, and the IUnknown answers.
void CheckFaceBasics(const std::vector<Accessor>& face, IDispatch* object, const IID& iid) {
  for (const Accessor& a : face) {
    std::string name(a.name.begin(), a.name.end());
    EXPECT_EQ(IdOf(object, a.name.c_str()), a.id) << name;
    if (a.getNull) {
      EXPECT_EQ(a.getNull(object), E_POINTER) << name;
    }
    if (a.get && !Find(face, a.name, true)) {
      // Read-only: scripts cannot put it.
      Var v;
      v.v = I4(1);
      EXPECT_EQ(InvokePut(object, a.id, v.v), DISP_E_MEMBERNOTFOUND) << name;
      v.v.vt = VT_EMPTY;
    }
  }
  for (const IID* wanted : {&IID_IUnknown, &IID_IDispatch, &iid}) {
    void* got = nullptr;
    ASSERT_EQ(object->QueryInterface(*wanted, &got), S_OK);
    EXPECT_EQ(got, static_cast<void*>(object));
    object->Release();
  }
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  UINT count = 9;
  EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(object->GetTypeInfoCount(nullptr), E_POINTER);
  ITypeInfo* info = nullptr;
  EXPECT_EQ(object->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
  EXPECT_EQ(object->GetTypeInfo(0, 0, nullptr), E_POINTER);
}

template <class C>
IDispatch* Made(HRESULT (*create)(C**)) {
  C* made = nullptr;
  return SUCCEEDED(create(&made)) ? made : nullptr;
}

// ---- the slot order the Guest program relies on --------------------------------------------

TEST(AuxFaceSlots, MembersFollowIDispatchInListOrder) {
  // IUnknown 0..2, IDispatch 3..6, then the members.
  EXPECT_EQ(SlotOf(&ISabrinEventParam::get_Handled), 7);
  EXPECT_EQ(SlotOf(&ISabrinEventParam::put_Handled), 8);
  EXPECT_EQ(SlotOf(&ISabrinEventParam::put_Canceled), 10);
  EXPECT_EQ(SlotOf(&ISabrinLoginData::get_HostTime), 10);
  EXPECT_EQ(SlotOf(&ISabrinLoginData::get_CodeLength), 11);
  EXPECT_EQ(SlotOf(&ISabrinLoginNACData::get_EncryptionContext), 11);
  EXPECT_EQ(SlotOf(&ISabrinFont::get_Height), 7);
  EXPECT_EQ(SlotOf(&ISabrinFont::put_Underline), 16);
  EXPECT_EQ(SlotOf(&ISabrinFont::put_Name), 22);
  EXPECT_EQ(SlotOf(&ISabrinFileBoxAction::get_ToFileName), 13);
  EXPECT_EQ(SlotOf(&ISabrinFileTransferStatus::get_Filename), 10);
  EXPECT_EQ(SlotOf(&ISabrinFileTransferStatus::get_FileError), 15);
  EXPECT_EQ(SlotOf(&ISabrinRcArea::put_Height), 18);
  EXPECT_EQ(SlotOf(&ISabrinShortcut::get_VkCode), 11);
  EXPECT_EQ(SlotOf(&ISabrinShortcut::put_Shift), 14);
  EXPECT_EQ(SlotOf(&ISabrinSkinSupport::get_HostDeviceID), 13);
  EXPECT_EQ(SlotOf(&ISabrinSkinSupport::get_CurrentDeviceID), 15);
  EXPECT_EQ(SlotOf(&ISabrinSkinSupport::put_UseTransparency), 31);
  EXPECT_EQ(SlotOf(&ISabrinQfmOptions::get_LoggingFilename), 19);
  EXPECT_EQ(SlotOf(&ISabrinQfmOptions::put_SaveSessionPaths), 32);
}

// ---- per object -----------------------------------------------------------------------------

TEST(AuxFaces, EventParam) {
  auto make = [] { return Made(&SabrinEventParam::Create); };
  Ref<IDispatch> object;
  object.p = make();
  CheckFaceBasics(EventParamFace::All(), object.get(), AuxIds::kEventParam);
  RunBothFaces(EventParamFace::All(), make,
               {Put(u"Handled", B(1), S_OK, B(1)), Put(u"Handled", B(VARIANT_TRUE), S_OK, B(-1)),
                Put(u"Canceled", B(VARIANT_TRUE), S_OK, B(-1)), Get(u"Handled", B(-1)),
                Put(u"Handled", B(0), S_OK, B(0)), Get(u"Canceled", B(-1))});
}

TEST(AuxFaces, Font) {
  auto make = [] {
    SabrinFont* font = nullptr;
    return SUCCEEDED(SabrinFont::CreateWithResolution(96, &font)) ? font : nullptr;
  };
  Ref<IDispatch> object;
  object.p = make();
  CheckFaceBasics(FontFace::All(), object.get(), AuxIds::kFont);
  const std::u16string thirtyOne(31, u'a');
  RunBothFaces(
      FontFace::All(), make,
      {Get(u"Height", N(11)), Get(u"Weight", N(400)), Get(u"CharSet", N(0)), Get(u"Effects", N(0)),
       Get(u"Underline", B(0)), Get(u"FgColor", N(0)), Get(u"BgColor", N(0xFFFFFF)),
       Get(u"Name", T(u"Arial")), Put(u"Height", N(70000), S_OK, N(4464)),
       Put(u"Height", N(-1), S_OK, N(65535)), Put(u"Weight", N(0x12BC), S_OK, N(0x12BC)),
       Put(u"Weight", N(0x10190), S_OK, N(0x190)), Put(u"CharSet", N(0x1A2), S_OK, N(0xA2)),
       Put(u"Effects", N(0x103), S_OK, N(3)), Put(u"Underline", B(VARIANT_TRUE), S_OK, B(-1)),
       Put(u"Underline", B(0), S_OK, B(0)), Put(u"Underline", B(1), S_OK, B(-1)),
       // One byte: a value whose low byte is 0 clears it.
       Put(u"Underline", B(0x100), S_OK, B(0)), Put(u"FgColor", N(0x00336699), S_OK, N(0x00336699)),
       Put(u"BgColor", N(-1), S_OK, N(-1)),
       Put(u"Name", T(u"Courier New"), S_OK, T(u"Courier New")),
       Put(u"Name", T(thirtyOne), S_OK, T(thirtyOne)),
       Put(u"Name", T(thirtyOne + u"b"), S_FALSE, T(thirtyOne)),
       // 16 two-byte characters: 32 bytes in the local code page, one too many.
       Put(u"Name", T(std::u16string(16, u'\u00E9')), S_FALSE, T(thirtyOne)),
       Put(u"Name", T(std::u16string(15, u'\u00E9')), S_OK, T(std::u16string(15, u'\u00E9'))),
       Put(u"Name", NullText(), S_OK, T(u""))});
}

TEST(AuxFaces, RcArea) {
  auto make = [] { return Made(&SabrinRcArea::Create); };
  Ref<IDispatch> object;
  object.p = make();
  CheckFaceBasics(RcAreaFace::All(), object.get(), AuxIds::kRcArea);
  RunBothFaces(RcAreaFace::All(), make,
               {Get(u"Mode", N(0)), Get(u"Monitor", N(0)), Get(u"Height", N(0)),
                Put(u"Mode", N(2), S_OK, N(2)), Put(u"Mode", N(3), E_INVALIDARG, N(2)),
                Put(u"Mode", N(-1), E_INVALIDARG, N(2)), Put(u"Mode", N(1), S_OK, N(1)),
                Put(u"Mode", N(0), S_OK, N(0)), Put(u"Monitor", N(-7), S_OK, N(-7)),
                Put(u"Top", N(-100), S_OK, N(-100)), Put(u"Left", N(12), S_OK, N(12)),
                Put(u"Width", N(0x7FFFFFFF), S_OK, N(0x7FFFFFFF)),
                Put(u"Height", N(480), S_OK, N(480)), Get(u"Top", N(-100))});
}

TEST(AuxFaces, LoginDataReadsItsRecord) {
  auto make = [] {
    SabrinLoginData* data = nullptr;
    if (FAILED(SabrinLoginData::Create(&data))) return static_cast<SabrinLoginData*>(nullptr);
    KxConnectionRecord record;
    record.flags = 5;
    record.messageId = 1300;
    record.displayText = u"Bitte melden Sie sich an";
    record.hostTimeLow = 86400;  // 1970-01-02
    record.codeLength2fa = 6;
    data->Fill(record);
    return data;
  };
  Ref<IDispatch> object;
  object.p = make();
  CheckFaceBasics(LoginDataFace::All(), object.get(), AuxIds::kLoginData);
  RunBothFaces(LoginDataFace::All(), make,
               {Get(u"Flags", N(5)), Get(u"MessageId", N(1300)),
                Get(u"Message", T(u"Bitte melden Sie sich an")), Get(u"HostTime", D(25570.0)),
                Get(u"CodeLength", N(6))});
}

TEST(AuxFaces, NewLoginDataIsEmpty) {
  auto make = [] { return Made(&SabrinLoginData::Create); };
  RunBothFaces(LoginDataFace::All(), make,
               {Get(u"Flags", N(0)), Get(u"MessageId", N(0)), Get(u"Message", T(u"")),
                Get(u"HostTime", D(0.0)), Get(u"CodeLength", N(0))});
}

TEST(AuxFaces, LoginNacDataReadsItsRecord) {
  auto make = [] {
    SabrinLoginNACData* data = nullptr;
    if (FAILED(SabrinLoginNACData::Create(&data))) return static_cast<SabrinLoginNACData*>(nullptr);
    KxNacLoginRecord record;
    record.directDomainUrl = "https://nac.example/\xC3\xBC";
    record.directDomainName = "corp";
    record.connectionHostIdLow = 0xFFFFFFFFu;
    record.connectionHostIdHigh = 0xFFFFFFFFu;
    record.directDomainHostName = "host-1";
    for (int i = 0; i < 64; ++i) record.sessionBlock[i] = static_cast<std::uint8_t>(i);
    data->Fill(record);
    return data;
  };
  Ref<IDispatch> object;
  object.p = make();
  CheckFaceBasics(LoginNacFace::All(), object.get(), AuxIds::kLoginNacData);
  RunBothFaces(LoginNacFace::All(), make,
               {Get(u"Url", T(u"https://nac.example/\u00FC")), Get(u"Domain", T(u"corp")),
                Get(u"HostID", T(u"18446744073709551615")), Get(u"HostName", T(u"host-1")),
                Get(u"EncryptionContext", T(u"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJ"
                                            u"ygpKissLS4vMDEyMzQ1Njc4OTo7PD0+Pw=="))});
}

TEST(AuxFaces, FileBoxActionReadsItsRecord) {
  auto make = [] {
    SabrinFileBoxAction* action = nullptr;
    if (FAILED(SabrinFileBoxAction::Create(&action)))
      return static_cast<SabrinFileBoxAction*>(nullptr);
    KxFileBoxAction record;
    const std::uint32_t values[6] = {3, 0x80000001u, 5, 7, 0x89ABCDEFu, 0x12u};
    std::copy(values, values + 6, record.values);
    record.fileName = u"a.txt";
    record.toFileName = u"b.txt";
    action->Fill(record, 4);
    return action;
  };
  Ref<IDispatch> object;
  object.p = make();
  CheckFaceBasics(FileBoxFace::All(), object.get(), AuxIds::kFileBoxAction);
  RunBothFaces(FileBoxFace::All(), make,
               {Get(u"Command", N(3)), Get(u"Mask", N(static_cast<LONG>(0x80000001u))),
                Get(u"Instance", N(4)), Get(u"FileSizeLow", N(static_cast<LONG>(0x89ABCDEFu))),
                Get(u"FileSizeHigh", N(0x12)), Get(u"Filename", T(u"a.txt")),
                Get(u"ToFileName", T(u"b.txt"))});
}

TEST(AuxFaces, FileTransferStatusReadsItsRecord) {
  auto make = [] {
    SabrinFileTransferStatus* status = nullptr;
    if (FAILED(SabrinFileTransferStatus::Create(&status))) {
      return static_cast<SabrinFileTransferStatus*>(nullptr);
    }
    KxTransferStatus record;
    record.subKind = 3;
    record.flag = 1;
    record.jobValue = 42;
    const std::uint32_t values[5] = {999, 0x00000010u, 0x2u, 0x8u, 0x1u};
    std::copy(values, values + 5, record.values);
    record.value16 = 0x7001;
    record.text = "r\xC3\xA9sum\xC3\xA9.pdf";
    status->Fill(record);
    return status;
  };
  Ref<IDispatch> object;
  object.p = make();
  CheckFaceBasics(TransferFace::All(), object.get(), AuxIds::kFileTransferStatus);
  RunBothFaces(TransferFace::All(), make,
               {Get(u"Type", N(3)), Get(u"Flags", N(1)), Get(u"Instance", N(42)),
                Get(u"Filename", T(u"r\u00E9sum\u00E9.pdf")), Get(u"FileSizeLow", N(0x10)),
                Get(u"FileSizeHigh", N(2)), Get(u"FileRemainingLow", N(8)),
                Get(u"FileRemainingHigh", N(1)), Get(u"FileError", N(0x7001))});
}

// ---- settings objects over a control link ---------------------------------------------------

class FakeShortcutTable final : public ShortcutTableLink {
 public:
  ShortcutRecord entries[6] = {{1, 1, 0, 0},  {1, 1, 0, 35}, {1, 1, 0, 68},
                               {1, 1, 0, 69}, {1, 1, 0, 84}, {0, 1, 1, 90}};
  int gets = 0;
  int sets = 0;
  void Get(int index, ShortcutRecord* record) override {
    ++gets;
    if (index >= 0 && index < 6) *record = entries[index];
  }
  void Set(int index, const ShortcutRecord& record) override {
    ++sets;
    if (index >= 0 && index < 6) entries[index] = record;
  }
  bool IsKnownKey(LONG key) override {
    return key == -1 || (key >= 48 && key <= 57) || (key >= 65 && key <= 90) ||
           (key >= 33 && key <= 40) || key == 45 || (key >= 112 && key <= 123);
  }
};

struct ControlParts {
  SkinSettingsRecord skin;
  std::u16string startLocal = u"/home/u";
  std::u16string startRemote = u"C:\\";
  FakeShortcutTable shortcuts;
  bool open = true;
  AuxControlLinkPtr link = AuxControlLink::Create();
  ControlParts() {
    link->skin = &skin;
    link->startPathLocal = &startLocal;
    link->startPathRemote = &startRemote;
    link->shortcuts = &shortcuts;
    link->isOpen = [this] { return open; };
  }
};

class AuxSettingsFaces : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&QfmProcessOptions(), 0, sizeof(QfmOptions));
  }
  ControlParts parts;
};

TEST_F(AuxSettingsFaces, ShortcutReadsAndWritesItsTableEntry) {
  auto make = [this] {
    SabrinShortcut* shortcut = nullptr;
    return SUCCEEDED(SabrinShortcut::Create(parts.link, 4, &shortcut)) ? shortcut : nullptr;
  };
  Ref<IDispatch> object;
  object.p = make();
  CheckFaceBasics(ShortcutFace::All(), object.get(), AuxIds::kShortcut);
  object.reset();
  for (CallPath path : {CallPath::Vtable, CallPath::Invoke}) {
    parts.shortcuts.entries[4] = {1, 1, 0, 84};
    RunSteps(ShortcutFace::All(), make,
             {Get(u"Alt", B(-1)), Get(u"Ctrl", B(-1)), Get(u"Shift", B(0)), Get(u"VkCode", N(84)),
              Put(u"Alt", B(0), S_OK, B(0)), Put(u"Shift", B(5), S_OK, B(-1)),
              Put(u"VkCode", N(70), S_OK, N(70)),
              // A key the table cannot name is not taken, silently.
              Put(u"VkCode", N(186), S_OK, N(70)), Put(u"VkCode", N(-1), S_OK, N(-1))},
             path);
    const ShortcutRecord expected{0, 1, 1, -1};
    EXPECT_EQ(parts.shortcuts.entries[4], expected);
    // The flag byte written is 1, whatever non-zero value the container gave.
    EXPECT_EQ(parts.shortcuts.entries[4].shift, 1);
  }
  // Getters read the entry afresh: a change by the built-in UI shows at once.
  Ref<SabrinShortcut> shortcut;
  ASSERT_EQ(SabrinShortcut::Create(parts.link, 1, &shortcut), S_OK);
  parts.shortcuts.entries[1].key = 45;
  LONG key = 0;
  ASSERT_EQ(shortcut->get_VkCode(&key), S_OK);
  EXPECT_EQ(key, 45);
}

TEST(AuxShortcutTypes, BindTheUserInterfacesEntries) {
  const struct {
    LONG type;
    int entry;
  } cases[] = {{0, 2}, {1, 3}, {2, 4}, {3, 1}, {4, 5}, {5, -1}, {-1, -1}};
  for (const auto& c : cases) EXPECT_EQ(ShortcutEntryOfType(c.type), c.entry) << c.type;
}

TEST_F(AuxSettingsFaces, SkinSupportWorksOnTheControlsRecord) {
  parts.skin.hostDeviceId = u"host-dev";
  parts.skin.hostDevicePlatform = u"android";
  auto make = [this] {
    SabrinSkinSupport* skins = nullptr;
    return SUCCEEDED(SabrinSkinSupport::Create(parts.link, &skins)) ? skins : nullptr;
  };
  Ref<IDispatch> object;
  object.p = make();
  CheckFaceBasics(SkinFace::All(), object.get(), AuxIds::kSkinSupport);
  for (CallPath path : {CallPath::Vtable, CallPath::Invoke}) {
    parts.skin = SkinSettingsRecord{};
    parts.skin.hostDeviceId = u"host-dev";
    parts.skin.hostDevicePlatform = u"android";
    RunSteps(SkinFace::All(), make,
             {Get(u"Enabled", B(0)), Put(u"Enabled", B(1), S_OK, B(-1)),
              Put(u"DeviceID", T(u"pixel"), S_OK, T(u"pixel")),
              Put(u"DeviceID", NullText(), S_OK, T(u"")),
              Put(u"DevicePlatform", T(u"android"), S_OK, T(u"android")),
              Get(u"HostDeviceID", T(u"host-dev")), Get(u"HostDevicePlatform", T(u"android")),
              Get(u"CurrentDeviceID", T(u"")),
              Put(u"RepositoryAddress", T(u"skins.example"), S_OK, T(u"skins.example")),
              Put(u"RepositoryPort", N(8443), S_OK, N(8443)),
              Put(u"Cache", T(u"/var/cache/skins"), S_OK, T(u"/var/cache/skins")),
              Put(u"HttpProxyAddress", T(u"proxy:3128"), S_OK, T(u"proxy:3128")),
              Put(u"HttpProxyLogin", T(u"me"), S_OK, T(u"me")),
              Put(u"HttpProxyPassword", T(u"s3cret"), S_OK, T(u"s3cret")),
              Put(u"HttpProxyUseCurrentCredentials", B(VARIANT_TRUE), S_OK, B(-1)),
              Put(u"UseTransparency", B(VARIANT_TRUE), S_OK, B(-1)),
              Put(u"UseTransparency", B(0), S_OK, B(0))},
             path);
  }
  // Written straight into the control's record.
  EXPECT_EQ(parts.skin.enabled, 1);
  EXPECT_EQ(parts.skin.repositoryPort, 8443);
  EXPECT_EQ(parts.skin.httpProxyPassword, u"s3cret");
  EXPECT_EQ(parts.skin.useCurrentCredentials, 1);
  // The device id in use is the loaded skin's own, only while the loaded flag is set.
  Ref<SabrinSkinSupport> skins;
  ASSERT_EQ(SabrinSkinSupport::Create(parts.link, &skins), S_OK);
  parts.skin.hasLoadedSkin = true;
  parts.skin.loadedSkinDeviceId = u"loaded-dev";
  Bstr id;
  ASSERT_EQ(skins->get_CurrentDeviceID(id.Receive()), S_OK);
  EXPECT_EQ(id.view(), u"");
  parts.skin.skinLoaded = 1;
  ASSERT_EQ(skins->get_CurrentDeviceID(id.Receive()), S_OK);
  EXPECT_EQ(id.view(), u"loaded-dev");
}

TEST_F(AuxSettingsFaces, QfmOptionsWhileOpen) {
  auto make = [this] {
    SabrinQfmOptions* options = nullptr;
    return SUCCEEDED(SabrinQfmOptions::Create(parts.link, &options)) ? options : nullptr;
  };
  Ref<IDispatch> object;
  object.p = make();
  CheckFaceBasics(QfmFace::All(), object.get(), AuxIds::kQfmOptions);
  const std::u16string longName(260, u'x');
  const std::u16string longest(259, u'y');
  for (CallPath path : {CallPath::Vtable, CallPath::Invoke}) {
    std::memset(&QfmProcessOptions(), 0, sizeof(QfmOptions));
    RunSteps(
        QfmFace::All(), make,
        {Get(u"StartPathLocal", T(u"/home/u")), Get(u"StartPathRemote", T(u"C:\\")),
         Put(u"StartPathRemote", T(u"D:\\data"), S_OK, T(u"D:\\data")),
         Put(u"StartPathLocal", NullText(), S_OK, T(u"")),
         // Column 5 is above 4 and becomes 0; bit 3: ascending; no flag.
         Put(u"SortFlagsLocal", N(13), S_OK, N(8)), Put(u"SortFlagsLocal", N(0x1C), S_OK, N(0x1C)),
         Put(u"SortFlagsLocal", N(3), S_OK, N(3)),
         Put(u"SortFlagsRemote", N(0x7FFFFF1A), S_OK, N(0x1A)),
         Put(u"ViewMode", N(0x1FF), S_OK, N(0xFF)), Put(u"LoggingFlags", N(-1), S_OK, N(3)),
         Put(u"TransferFlags", N(-1), S_OK, N(0x1FF)),
         Put(u"TransferFlags", N(0x155), S_OK, N(0x155)),
         Put(u"ConfirmationFlags", N(-1), S_OK, N(0x3F)), Put(u"LayoutFlags", N(2), S_OK, N(2)),
         Put(u"KeyboardShortcuts", N(0x102), S_OK, N(2)),
         Put(u"IconsMode", N(0x1FE), S_OK, N(0xFE)),
         Put(u"LoggingFilename", T(u"/tmp/qfm.log"), S_OK, T(u"/tmp/qfm.log")),
         Put(u"LoggingFilename", T(longest), S_OK, T(longest)),
         Put(u"LoggingFilename", T(longName), S_OK, T(u"")), Get(u"SaveSessionPaths", B(-1)),
         Put(u"SaveSessionPaths", B(0), S_OK, B(0)), Put(u"SaveSessionPaths", B(3), S_OK, B(-1))},
        path);
    const QfmOptions& r = QfmProcessOptions();
    EXPECT_EQ(r.sortColumnLocal, 3);
    EXPECT_EQ(r.sortDirectionLocal, -1);
    EXPECT_EQ(r.autoArrangeLocal, 0);
    EXPECT_EQ(r.sortColumnRemote, 2);
    EXPECT_EQ(r.sortDirectionRemote, 1);
    EXPECT_EQ(r.autoArrangeRemote, 1);
    // The two logging bits are the two bytes of the engine's log mode; the hotkey and
    // icon members are the last two bytes of the layout page.
    EXPECT_EQ(static_cast<int>(r.logMode), 0x101);
    EXPECT_EQ(r.layout[kQfmLayoutHotkeys], 2);
    EXPECT_EQ(r.layout[kQfmLayoutIcons], 0xFE);
    EXPECT_EQ(r.viewMode, 0xFF);
    const std::uint8_t transfer[9] = {1, 0, 1, 0, 1, 0, 1, 0, 1};
    EXPECT_EQ(std::memcmp(r.transfer, transfer, 9), 0);
    EXPECT_EQ(r.noSaveSessionPaths, 0);
    EXPECT_EQ(r.logFileName[0], 0);
    parts.startLocal = u"/home/u";
    parts.startRemote = u"C:\\";
  }
  EXPECT_EQ(parts.startRemote, u"C:\\");
}

TEST_F(AuxSettingsFaces, QfmOptionsBeforeOpenKeepTheRecordButNotThePaths) {
  parts.open = false;
  QfmProcessOptions().transfer[0] = 1;
  QfmProcessOptions().noSaveSessionPaths = 0;
  auto make = [this] {
    SabrinQfmOptions* options = nullptr;
    return SUCCEEDED(SabrinQfmOptions::Create(parts.link, &options)) ? options : nullptr;
  };
  RunBothFaces(QfmFace::All(), make,
               {Get(u"TransferFlags", N(0)), Put(u"TransferFlags", N(0x1FF), S_OK, N(0)),
                Put(u"SortFlagsLocal", N(0x1C), S_OK, N(0)),
                Put(u"LoggingFilename", T(u"/tmp/x"), S_OK, T(u"")), Get(u"SaveSessionPaths", B(0)),
                Put(u"StartPathLocal", T(u"/srv"), S_OK, T(u"/srv"))});
  // Nothing of the process's record changed.
  QfmOptions expected{};
  expected.transfer[0] = 1;
  EXPECT_EQ(std::memcmp(&QfmProcessOptions(), &expected, sizeof expected), 0);
  EXPECT_EQ(parts.startLocal, u"/srv");
  // Open: the same object now reaches the record.
  parts.open = true;
  Ref<SabrinQfmOptions> options;
  ASSERT_EQ(SabrinQfmOptions::Create(parts.link, &options), S_OK);
  LONG flags = 0;
  ASSERT_EQ(options->get_TransferFlags(&flags), S_OK);
  EXPECT_EQ(flags, 1);
}

TEST(AuxSettingsCreation, TheControlsSetHoldsOneReferenceEachAndAllGoTogether) {
  const std::size_t before = LiveAuxObjects();
  ControlParts parts;
  AuxSettingsObjects set;
  ASSERT_EQ(CreateAuxSettingsObjects(parts.link, &set), S_OK);
  EXPECT_EQ(LiveAuxObjects(), before + 9);
  ASSERT_NE(set.chatFont, nullptr);
  for (LONG type = 0; type < 5; ++type) {
    ASSERT_NE(set.shortcuts[type], nullptr);
    EXPECT_EQ(set.shortcuts[type]->entry(), ShortcutEntryOfType(type));
  }
  // A container keeps the area; the control lets go of everything.
  set.rcArea->AddRef();
  SabrinRcArea* kept = set.rcArea;
  set.ReleaseAll();
  EXPECT_EQ(set.rcArea, nullptr);
  EXPECT_EQ(LiveAuxObjects(), before + 1);
  EXPECT_EQ(kept->put_Top(5), S_OK);
  EXPECT_EQ(kept->Release(), 0u);
  EXPECT_EQ(LiveAuxObjects(), before);
  EXPECT_EQ(CreateAuxSettingsObjects(nullptr, &set), E_INVALIDARG);
  EXPECT_EQ(CreateAuxSettingsObjects(parts.link, nullptr), E_POINTER);
}

}  // namespace
}  // namespace QRavix

// ---- the control gone -----------------------------------------------------------------------

namespace QRavix {
namespace {

// Every member of a settings object that a container still holds after its control went:
// the control's records are freed (a sanitizer build sees any touch), every call answers
// E_UNEXPECTED through both faces, and a null out-pointer still E_POINTER.
void ExpectAllUnexpected(const std::vector<Accessor>& face, IDispatch* object, const char* what) {
  for (const Accessor& a : face) {
    const std::string name = std::string(what) + "." + std::string(a.name.begin(), a.name.end());
    if (a.get) {
      Var got;
      EXPECT_EQ(a.get(object, &got.v), E_UNEXPECTED) << name;
      EXPECT_EQ(got.v.vt, VT_EMPTY) << name << ": nothing written";
      Var invoked;
      EXPECT_EQ(InvokeGet(object, a.id, &invoked.v), E_UNEXPECTED) << name;
      EXPECT_EQ(a.getNull(object), E_POINTER) << name;
    } else {
      Bstr text(u"x");
      const VARIANT value = a.type == VT_BSTR   ? aux_test::Text(text.get())
                            : a.type == VT_BOOL ? aux_test::Bool(VARIANT_TRUE)
                                                : I4(1);
      EXPECT_EQ(a.put(object, value), E_UNEXPECTED) << name;
      EXPECT_EQ(InvokePut(object, a.id, value), E_UNEXPECTED) << name;
    }
  }
}

TEST(AuxControlLink, SettingsObjectsOutlivingTheirControlAnswerUnexpected) {
  auto parts = std::make_unique<ControlParts>();
  AuxSettingsObjects set;
  ASSERT_EQ(CreateAuxSettingsObjects(parts->link, &set), S_OK);
  // A container keeps what the control handed out.
  Ref<SabrinSkinSupport> skins;
  Ref<SabrinQfmOptions> options;
  Ref<SabrinShortcut> shortcut;
  Ref<SabrinFont> font;
  Ref<SabrinRcArea> area;
  skins.p = set.skins;
  options.p = set.qfmOptions;
  shortcut.p = set.shortcuts[3];
  font.p = set.chatFont;
  area.p = set.rcArea;
  for (IUnknown* kept : std::initializer_list<IUnknown*>{skins.get(), options.get(), shortcut.get(),
                                                         font.get(), area.get()}) {
    kept->AddRef();
  }
  // Alive, they reach the control's parts.
  ASSERT_EQ(skins->put_RepositoryPort(99), S_OK);
  EXPECT_EQ(parts->skin.repositoryPort, 99);

  // The control goes: it detaches the link first, then frees its parts.
  set.ReleaseAll();
  parts->link->Detach();
  parts.reset();

  ExpectAllUnexpected(SkinFace::All(), skins.get(), "skins");
  ExpectAllUnexpected(QfmFace::All(), options.get(), "qfm");
  ExpectAllUnexpected(ShortcutFace::All(), shortcut.get(), "shortcut");
  // The chat font and the area own all their state and keep working.
  LONG height = 0;
  EXPECT_EQ(font->get_Height(&height), S_OK);
  EXPECT_EQ(area->put_Mode(1), S_OK);
  // Still answers IUnknown and goes away cleanly on the last release.
  void* again = nullptr;
  ASSERT_EQ(skins->QueryInterface(AuxIds::kSkinSupport, &again), S_OK);
  skins->Release();
}

}  // namespace
}  // namespace QRavix

// The macros end with this file, which a unity build shares with other files.
#undef ACCESS_
#undef ACCESS_GET
#undef ACCESS_PUT
#undef FACE
