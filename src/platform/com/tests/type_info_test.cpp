// Type information made from member tables: what a container reads (attributes, members,
// names, a coclass's implemented types) must be what the tables serve, and a library
// registered by its keys loads again through them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/com/dispatch.h"
#include "platform/com/tests/test_objects.h"
#include "platform/com/type_info.h"

namespace {

using pgr::com::DispMember;
using pgr::com::DispParam;

// The five ids differ only in their second field, so each comparison below depends on the whole
// GUID being carried through.
constexpr GUID kTiLibId{0x51E0A1C2, 0x1111, 0x4A4A, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kTiDispIid{0x51E0A1C2, 0x2222, 0x4A4A, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kTiCoreIid{0x51E0A1C2, 0x3333, 0x4A4A, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kTiEventsIid{0x51E0A1C2, 0x4444, 0x4A4A, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kTiClassId{0x51E0A1C2, 0x5555, 0x4A4A, {1, 2, 3, 4, 5, 6, 7, 8}};

// A property pair, a method with an optional argument, one with an out argument and no
// result, one without arguments.
const DispMember kTiMembers[] = {
    {12, u"Level", DISPATCH_PROPERTYGET, VT_I4, nullptr, 0, 0, {}},
    {12, u"Level", DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, 0, 1, {{VT_I4, 0, u"Level"}}},
    {30,
     u"Send",
     DISPATCH_METHOD,
     VT_I4,
     nullptr,
     0,
     2,
     {{VT_BSTR, 0, u"Text"}, {VT_BOOL, pgr::com::DISP_PARAM_OPTIONAL, u"Urgent"}}},
    {31,
     u"Range",
     DISPATCH_METHOD,
     VT_EMPTY,
     nullptr,
     0,
     1,
     {{VT_I4, pgr::com::DISP_PARAM_OUT, u"Low"}}},
    {32, u"Ping", DISPATCH_METHOD, VT_BSTR, nullptr, 0, 0, {}},
};
const DispMember kTiEvents[] = {
    {1, u"OnReady", DISPATCH_METHOD, VT_EMPTY, nullptr, 0, 0, {}},
    {7,
     u"OnChanged",
     DISPATCH_METHOD,
     VT_EMPTY,
     nullptr,
     0,
     2,
     {{VT_I4, 0, u"Old"}, {VT_DISPATCH, 0, u"Param"}}},
};

// The description stores only a pointer to the table. A function-local static is built on first
// use and stays alive after the description and the test's locals are gone, so type information
// may keep reading it.
const pgr::com::DispatchTable& TiTable() {
  static const pgr::com::DispatchTable table(kTiMembers, std::size(kTiMembers));
  return table;
}
const pgr::com::DispatchTable& TiEventTable() {
  static const pgr::com::DispatchTable table(kTiEvents, std::size(kTiEvents));
  return table;
}

// The order of `types` is part of the fixture, because each `implemented` entry names a type by
// its index here. The class at index 1 lists 2, 3 and 0, that is ITiCore, _ITi and _TiEvents, so
// its references point both forwards and backwards. Tests also expect _ITi at index 3 and four
// types in all; moving or adding an entry means changing those numbers too.
pgr::com::TypeLibDescription TiDescription() {
  pgr::com::TypeLibDescription d;
  d.libId = kTiLibId;
  d.major = 1;
  d.minor = 2;
  d.lcid = 1033;
  d.name = u"TiLib";
  d.docString = u"Ti Type Library";
  d.types = {
      {kTiEventsIid, u"_TiEvents", u"", TKIND_DISPATCH, 0, &TiEventTable(), {}},
      {kTiClassId,
       u"Ti",
       u"Ti Class",
       TKIND_COCLASS,
       TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL,
       nullptr,
       {{2, 0}, {3, IMPLTYPEFLAG_FDEFAULT}, {0, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}}},
      {kTiCoreIid, u"ITiCore", u"", TKIND_INTERFACE, TYPEFLAG_FOLEAUTOMATION, &TiTable(), {}},
      {kTiDispIid,
       u"_ITi",
       u"",
       TKIND_DISPATCH,
       TYPEFLAG_FDUAL | TYPEFLAG_FHIDDEN | TYPEFLAG_FDISPATCHABLE,
       &TiTable(),
       {}},
  };
  return d;
}

// Owns one reference.
template <class T>
struct TiRef {
  T* p = nullptr;
  // Runs as well when a failed ASSERT leaves the test early, so the reference is given back on
  // that path too.
  ~TiRef() {
    if (p != nullptr) p->Release();
  }
  // Gives the bare slot without releasing what it holds, so it is meant for a TiRef that is still
  // empty.
  T** out() { return &p; }
  T* operator->() const { return p; }
};

// Takes over the string: it copies the text and frees the BSTR, so each returned BSTR goes through
// here once and is not touched afterwards.
std::u16string TiText(BSTR b) {
  std::u16string text(pgr::com::BstrView(b));
  SysFreeString(b);
  return text;
}

TEST(TypeInfo, DispatchTypeDescribesEveryRowOfItsTable) {
  TiRef<ITypeLib> lib;
  ASSERT_EQ(pgr::com::CreateTypeLib(TiDescription(), nullptr, lib.out()), S_OK);
  TiRef<ITypeInfo> info;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(kTiDispIid, info.out()), S_OK);

  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, kTiDispIid);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  // Rows are counted, not names: the get and the put of Level share DISPID 12 but are two
  // functions, which makes five.
  EXPECT_EQ(attr->cFuncs, std::size(kTiMembers));
  EXPECT_EQ(attr->cImplTypes, 0);
  EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FDUAL | TYPEFLAG_FHIDDEN | TYPEFLAG_FDISPATCHABLE);
  // The type has no locale or version of its own in the description; these are the library's 1033
  // and 1.2.
  EXPECT_EQ(attr->lcid, 1033u);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 2);
  info->ReleaseTypeAttr(attr);

  for (UINT i = 0; i < std::size(kTiMembers); ++i) {
    const DispMember& m = kTiMembers[i];
    SCOPED_TRACE(i);
    FUNCDESC* f = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
    EXPECT_EQ(f->memid, m.id);
    // The cast works because the DISPATCH_ flags and INVOKEKIND share their values: method 1,
    // property get 2, property put 4.
    EXPECT_EQ(f->invkind, static_cast<INVOKEKIND>(m.kind));
    EXPECT_EQ(f->funckind, FUNC_DISPATCH);
    // Fatal on a mismatch, since the loop below indexes the parameter array by the table's count.
    ASSERT_EQ(f->cParams, m.paramCount);
    // A row without a result says VT_EMPTY, but a function description spells that VT_VOID; Range
    // is such a row.
    EXPECT_EQ(f->elemdescFunc.tdesc.vt,
              m.result == VT_EMPTY ? static_cast<VARTYPE>(VT_VOID) : m.result);
    for (int p = 0; p < m.paramCount; ++p) {
      const ELEMDESC& e = f->lprgelemdescParam[p];
      const bool out = (m.params[p].flags & pgr::com::DISP_PARAM_OUT) != 0;
      const bool optional = (m.params[p].flags & pgr::com::DISP_PARAM_OPTIONAL) != 0;
      // A parameter is either in or out, with optional added on top: Urgent gives FIN | FOPT, Low
      // gives FOUT alone.
      EXPECT_EQ(e.paramdesc.wParamFlags,
                (out ? PARAMFLAG_FOUT : PARAMFLAG_FIN) | (optional ? PARAMFLAG_FOPT : 0));
      // An out parameter is described as a pointer to its type, so Low is VT_PTR leading to VT_I4,
      // while Text is plain VT_BSTR.
      if (out) {
        ASSERT_EQ(e.tdesc.vt, VT_PTR);
        EXPECT_EQ(e.tdesc.lptdesc->vt, m.params[p].type);
      } else {
        EXPECT_EQ(e.tdesc.vt, m.params[p].type);
      }
    }
    info->ReleaseFuncDesc(f);

    BSTR name = nullptr;
    ASSERT_EQ(info->GetDocumentation(m.id, &name, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(TiText(name), m.name);
    MEMBERID id = 0;
    // GetIDsOfNames takes pointers to non-const text, hence the cast on the table's constant name.
    LPOLESTR asked = const_cast<LPOLESTR>(m.name);
    ASSERT_EQ(info->GetIDsOfNames(&asked, 1, &id), S_OK);
    EXPECT_EQ(id, m.id);
  }
  // Starts as a non-null marker, so the null check below shows that the failing call cleared it.
  // The index asked for is one past the last row.
  FUNCDESC* none = reinterpret_cast<FUNCDESC*>(1);
  EXPECT_EQ(info->GetFuncDesc(std::size(kTiMembers), &none), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(none, nullptr);

  // A method's names are its own and its parameters'; a property's only its own.
  BSTR names[4] = {};
  UINT count = 0;
  ASSERT_EQ(info->GetNames(30, names, 4, &count), S_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(TiText(names[0]), u"Send");
  EXPECT_EQ(TiText(names[1]), u"Text");
  EXPECT_EQ(TiText(names[2]), u"Urgent");
  // With room for one name the call still succeeds, gives the method's own name and reports 1, not
  // the 3 that exist. The earlier strings were freed by TiText, so the array can be filled again.
  ASSERT_EQ(info->GetNames(30, names, 1, &count), S_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(TiText(names[0]), u"Send");
  ASSERT_EQ(info->GetNames(12, names, 4, &count), S_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(TiText(names[0]), u"Level");
  EXPECT_EQ(info->GetNames(99, names, 4, &count), TYPE_E_ELEMENTNOTFOUND);

  // Names without case, with the parameters' positions; an unknown name is reported.
  LPOLESTR pair[] = {const_cast<LPOLESTR>(u"SEND"), const_cast<LPOLESTR>(u"urgent")};
  MEMBERID ids[2] = {};
  ASSERT_EQ(info->GetIDsOfNames(pair, 2, ids), S_OK);
  // The first id is the method's DISPID, the ones after it are zero-based parameter positions:
  // Text is 0, so Urgent is 1.
  EXPECT_EQ(ids[0], 30);
  EXPECT_EQ(ids[1], 1);
  LPOLESTR unknown = const_cast<LPOLESTR>(u"Nothing");
  EXPECT_EQ(info->GetIDsOfNames(&unknown, 1, ids), DISP_E_UNKNOWNNAME);
  // The slot still held 30 from the lookup before, so this shows that an unknown name overwrites
  // it.
  EXPECT_EQ(ids[0], MEMBERID_NIL);

  BSTR typeName = nullptr;
  // MEMBERID_NIL asks about the type itself and not about one of its members.
  ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &typeName, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(TiText(typeName), u"_ITi");
  ITypeLib* containing = nullptr;
  UINT index = 99;
  ASSERT_EQ(info->GetContainingTypeLib(&containing, &index), S_OK);
  // The same pointer must come back, not a second library object. The call adds a reference, which
  // is released by hand below.
  EXPECT_EQ(containing, lib.p);
  EXPECT_EQ(index, 3u);
  containing->Release();
}

TEST(TypeInfo, VtableTypeHasSlotsAfterIUnknownAndItsResultLast) {
  TiRef<ITypeLib> lib;
  ASSERT_EQ(pgr::com::CreateTypeLib(TiDescription(), nullptr, lib.out()), S_OK);
  TiRef<ITypeInfo> info;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(kTiCoreIid, info.out()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
  // IUnknown's three methods come first, then one slot for each row: (3 + 5) * 8 = 64 bytes with
  // 8-byte pointers.
  EXPECT_EQ(attr->cbSizeVft, (3 + std::size(kTiMembers)) * sizeof(void*));
  info->ReleaseTypeAttr(attr);
  // `params` counts the result too, because a vtable method returns an HRESULT and passes its
  // result through an added last parameter.
  struct Slot {
    UINT index;
    SHORT params;
    VARTYPE retval;  // VT_EMPTY: no [out, retval] parameter
  };
  // The counts follow from the table: Send has two parameters and a VT_I4 result, so 3; Ping has
  // none and a VT_BSTR result, so 1. Putting Level and calling Range have one parameter and no
  // result, so nothing is added.
  for (const Slot& s : {Slot{0, 1, VT_I4}, Slot{1, 1, VT_EMPTY}, Slot{2, 3, VT_I4},
                        Slot{3, 1, VT_EMPTY}, Slot{4, 1, VT_BSTR}}) {
    SCOPED_TRACE(s.index);
    FUNCDESC* f = nullptr;
    ASSERT_EQ(info->GetFuncDesc(s.index, &f), S_OK);
    EXPECT_EQ(f->funckind, FUNC_PUREVIRTUAL);
    // An offset in bytes, not a slot number: row 2 lies at (3 + 2) * 8 = 40 with 8-byte pointers.
    EXPECT_EQ(f->oVft, static_cast<SHORT>((3 + s.index) * sizeof(void*)));
    EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_HRESULT);
    ASSERT_EQ(f->cParams, s.params);
    // Each slot in the list has at least one parameter, so the index cannot go below zero.
    const ELEMDESC& last = f->lprgelemdescParam[s.params - 1];
    if (s.retval != VT_EMPTY) {
      EXPECT_EQ(last.paramdesc.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
      ASSERT_EQ(last.tdesc.vt, VT_PTR);
      EXPECT_EQ(last.tdesc.lptdesc->vt, s.retval);
    } else {
      // For Range the last parameter is an out parameter, yet it must not be marked as the return
      // value.
      EXPECT_EQ(last.paramdesc.wParamFlags & PARAMFLAG_FRETVAL, 0);
    }
    info->ReleaseFuncDesc(f);
  }
}

// What a container does to find a control's events by name: the coclass's default source,
// its type information, the event's DISPID.
TEST(TypeInfo, CoclassNamesItsDefaultSourceAndKeepsTheLibraryAlive) {
  // Stands for whatever must outlive the library. It is created with one reference, so a count of
  // 2 means the library holds it and 1 means it was let go.
  pgr::com::testing::FakeUnknown holder;
  ITypeInfo* coclass = nullptr;
  {
    // The inner scope drops the test's library reference at its end, leaving the coclass's type
    // information as the only thing that can keep the library alive.
    TiRef<ITypeLib> lib;
    ASSERT_EQ(pgr::com::CreateTypeLib(TiDescription(), &holder, lib.out()), S_OK);
    EXPECT_EQ(holder.refs(), 2u);
    ASSERT_EQ(lib->GetTypeInfoOfGuid(kTiClassId, &coclass), S_OK);
  }
  EXPECT_EQ(holder.refs(), 2u) << "the class's type information holds its library";

  TYPEATTR* attr = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  EXPECT_EQ(attr->cFuncs, 0);
  ASSERT_EQ(attr->cImplTypes, 3);
  coclass->ReleaseTypeAttr(attr);
  struct Impl {
    GUID iid;
    INT flags;
  };
  // These are the class's `implemented` entries in order, with the indexes 2, 3 and 0 resolved to
  // the ids of the types they name.
  const Impl expected[] = {{kTiCoreIid, 0},
                           {kTiDispIid, IMPLTYPEFLAG_FDEFAULT},
                           {kTiEventsIid, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
  ITypeInfo* source = nullptr;
  for (UINT i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Starts at -1 because 0 is a valid answer, expected for the first type; an untouched variable
    // would otherwise pass.
    INT flags = -1;
    ASSERT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
    EXPECT_EQ(flags, expected[i].flags);
    HREFTYPE ref = 0;
    // The reference is treated as opaque: it comes from this type information and is resolved by
    // the same one.
    ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &ref), S_OK);
    ITypeInfo* implemented = nullptr;
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, &implemented), S_OK);
    ASSERT_EQ(implemented->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, expected[i].iid);
    implemented->ReleaseTypeAttr(attr);
    // Both flags together mark the default event source. Its reference passes to `source` and is
    // released at the end of the test; the other types are released at once.
    if (flags == (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) {
      source = implemented;
    } else {
      implemented->Release();
    }
  }
  HREFTYPE ref = 0;
  // The class implements three types, so 3 is the first index out of range; the same number is
  // refused as a reference below.
  EXPECT_EQ(coclass->GetRefTypeOfImplType(3, &ref), TYPE_E_ELEMENTNOTFOUND);
  ITypeInfo* bogus = nullptr;
  EXPECT_EQ(coclass->GetRefTypeInfo(3, &bogus), TYPE_E_ELEMENTNOTFOUND);
  // From here `source` is the only reference into the library, so the count of 2 checked further
  // down shows that any of its types keeps it alive, not just the class.
  coclass->Release();

  ASSERT_NE(source, nullptr);
  LPOLESTR name = const_cast<LPOLESTR>(u"OnChanged");
  MEMBERID id = 0;
  ASSERT_EQ(source->GetIDsOfNames(&name, 1, &id), S_OK);
  EXPECT_EQ(id, 7);
  EXPECT_EQ(holder.refs(), 2u);
  source->Release();
  EXPECT_EQ(holder.refs(), 1u) << "the last reference lets the holder go";
}

TEST(TypeInfo, LibraryDescribesItselfAndRefusesBadDescriptions) {
  TiRef<ITypeLib> lib;
  ASSERT_EQ(pgr::com::CreateTypeLib(TiDescription(), nullptr, lib.out()), S_OK);
  EXPECT_EQ(lib->GetTypeInfoCount(), 4u);
  // Starts as a kind that no type in the description has, so the expected value must come from the
  // call.
  TYPEKIND kind = TKIND_ENUM;
  ASSERT_EQ(lib->GetTypeInfoType(1, &kind), S_OK);
  EXPECT_EQ(kind, TKIND_COCLASS);
  EXPECT_EQ(lib->GetTypeInfoType(4, &kind), TYPE_E_ELEMENTNOTFOUND);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, kTiLibId);
  EXPECT_EQ(attr->lcid, 1033u);
  EXPECT_EQ(attr->syskind, SYS_WIN64);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 2);
  lib->ReleaseTLibAttr(attr);
  BSTR name = nullptr;
  BSTR doc = nullptr;
  // Index -1 asks about the library itself, 0 and up about its types; 1 is the class.
  ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(TiText(name), u"TiLib");
  EXPECT_EQ(TiText(doc), u"Ti Type Library");
  ASSERT_EQ(lib->GetDocumentation(1, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(TiText(name), u"Ti");
  EXPECT_EQ(TiText(doc), u"Ti Class");
  ITypeInfo* missing = reinterpret_cast<ITypeInfo*>(1);
  // The library's own id is not the id of a type in it, so the search fails and must clear the
  // marker.
  EXPECT_EQ(lib->GetTypeInfoOfGuid(kTiLibId, &missing), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(missing, nullptr);

  pgr::com::TypeLibDescription outOfRange = TiDescription();
  // Four types have the indexes 0 to 3, so 4 is the first one that names nothing.
  outOfRange.types[1].implemented.push_back({4, 0});
  ITypeLib* refused = nullptr;
  EXPECT_EQ(pgr::com::CreateTypeLib(outOfRange, nullptr, &refused), E_INVALIDARG);
  pgr::com::TypeLibDescription tableless = TiDescription();
  // Type 0 is a dispatch interface, which needs a member table. The class in the same description
  // has none and is accepted, so the refusal depends on the kind.
  tableless.types[0].members = nullptr;
  EXPECT_EQ(pgr::com::CreateTypeLib(tableless, nullptr, &refused), E_INVALIDARG);
  EXPECT_EQ(refused, nullptr);
}

// Used in two ways: as the maker that is called for the library, and as an address inside this
// program that tells which module the maker belongs to.
HRESULT MakeTiLib(ITypeLib** lib) { return pgr::com::CreateTypeLib(TiDescription(), nullptr, lib); }

// The library registered by its keys for this program's own file, whose maker stands for
// its type-library resource.
class TypeLibLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pgr::com::RegisterModuleTypeLib(reinterpret_cast<const void*>(&MakeTiLib), &MakeTiLib);
    path_ = pgr::com::ModulePathOf(reinterpret_cast<const void*>(&MakeTiLib));
    ASSERT_FALSE(path_.empty());
  }
  // Removes both versions whatever the test registered or where it stopped, so that no keys are
  // left for the next test. The maker is withdrawn last.
  void TearDown() override {
    for (WORD minor : {0, 2}) pgr::com::UnregisterTypeLibKeys(Registration(minor));
    pgr::com::UnregisterModuleTypeLib(reinterpret_cast<const void*>(&MakeTiLib));
  }
  // The fixture's minor versions are 0 and 2, leaving a gap at 1 for the lookup to bridge. The
  // default locale 0x409 is the 1033 of the description.
  pgr::com::TypeLibRegistration Registration(WORD minor, LCID lcid = 0x409) const {
    pgr::com::TypeLibRegistration r;
    r.libId = kTiLibId;
    r.major = 1;
    r.minor = minor;
    r.lcid = lcid;
    r.description = u"Ti Type Library";
    r.libraryPath = path_;
    return r;
  }
  std::u16string path_;
};

TEST_F(TypeLibLoadTest, RegisteredPathIsFoundByVersionAndLocale) {
  ASSERT_EQ(pgr::com::RegisterTypeLibKeys(Registration(0)), S_OK);
  ASSERT_EQ(pgr::com::RegisterTypeLibKeys(Registration(2)), S_OK);
  struct Case {
    WORD major;
    WORD minor;
    LCID lcid;
    HRESULT expected;
  };
  // With 1.0 and 1.2 registered, a request is met by the same major version and an equal or higher
  // minor one: 1.1 is answered by 1.2, while 1.3 and 2.0 find nothing. Both default locale ids
  // reach the 0x409 entry, but 0x407, another language, does not.
  for (const Case& c :
       {Case{1, 0, 0x409, S_OK}, Case{1, 1, 0x409, S_OK}, Case{1, 0, LOCALE_USER_DEFAULT, S_OK},
        Case{1, 0, LOCALE_SYSTEM_DEFAULT, S_OK}, Case{1, 3, 0x409, TYPE_E_LIBNOTREGISTERED},
        Case{2, 0, 0x409, TYPE_E_LIBNOTREGISTERED}, Case{1, 0, 0x407, TYPE_E_LIBNOTREGISTERED}}) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << " lcid " << c.lcid);
    ITypeLib* lib = nullptr;
    ASSERT_EQ(LoadRegTypeLib(kTiLibId, c.major, c.minor, c.lcid, &lib), c.expected);
    if (FAILED(c.expected)) {
      EXPECT_EQ(lib, nullptr);
      continue;
    }
    ITypeInfo* coclass = nullptr;
    // Not fatal, so the library is still released when the lookup fails.
    EXPECT_EQ(lib->GetTypeInfoOfGuid(kTiClassId, &coclass), S_OK);
    if (coclass != nullptr) coclass->Release();
    lib->Release();
  }
  // A primary language's entry answers its sublanguages; a neutral one every locale.
  BSTR path = nullptr;
  // The low ten bits of a locale id are its primary language: 0x809 and 0x409 both give 0x9.
  // Sharing it is not enough, so one sublanguage's entry does not answer for another.
  EXPECT_EQ(QueryPathOfRegTypeLib(kTiLibId, 1, 0, 0x809, &path), TYPE_E_LIBNOTREGISTERED);
  ASSERT_EQ(pgr::com::RegisterTypeLibKeys(Registration(2, 0x9)), S_OK);
  // Version 1.0 is asked for but only 1.2 has the 0x9 entry, so the search for a locale also goes
  // on to higher minor versions.
  ASSERT_EQ(QueryPathOfRegTypeLib(kTiLibId, 1, 0, 0x809, &path), S_OK);
  EXPECT_EQ(TiText(path), path_);
  ASSERT_EQ(pgr::com::RegisterTypeLibKeys(Registration(2, 0)), S_OK);
  // 0x407 has primary language 0x7, which the 0x9 entry does not cover, so only the neutral entry
  // can answer.
  ASSERT_EQ(QueryPathOfRegTypeLib(kTiLibId, 1, 0, 0x407, &path), S_OK);
  EXPECT_EQ(TiText(path), path_);

  ASSERT_EQ(pgr::com::UnregisterTypeLibKeys(Registration(0)), S_OK);
  // Registration(2) names locale 0x409, yet the 0x9 and neutral entries of 1.2 must go as well:
  // had the neutral one stayed, the load below would still find a path.
  ASSERT_EQ(pgr::com::UnregisterTypeLibKeys(Registration(2)), S_OK);
  ITypeLib* gone = nullptr;
  EXPECT_EQ(LoadRegTypeLib(kTiLibId, 1, 0, 0x409, &gone), TYPE_E_LIBNOTREGISTERED);
}

TEST_F(TypeLibLoadTest, AFileWithoutATypeLibraryDoesNotLoad) {
  // A non-null marker, so the check after the failed load shows that the pointer was cleared.
  ITypeLib* lib = reinterpret_cast<ITypeLib*>(1);
  EXPECT_EQ(LoadTypeLib(u"/no/such/library.so", &lib), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(lib, nullptr);
  EXPECT_EQ(LoadTypeLib(nullptr, &lib), E_INVALIDARG);
  // The file at path_ is still there and only its maker is gone, so the failure that follows is
  // about the missing type library and not the path.
  pgr::com::UnregisterModuleTypeLib(reinterpret_cast<const void*>(&MakeTiLib));
  EXPECT_EQ(LoadTypeLib(path_.c_str(), &lib), TYPE_E_CANTLOADLIBRARY)
      << "a program whose type library was withdrawn";
  // Putting the maker back makes the same path load again, so the earlier failure was not
  // remembered.
  pgr::com::RegisterModuleTypeLib(reinterpret_cast<const void*>(&MakeTiLib), &MakeTiLib);
  ASSERT_EQ(LoadTypeLib(path_.c_str(), &lib), S_OK);
  lib->Release();
}

}  // namespace
