// The control's type information against the tables it is served from: the dispatch face
// and the vtable face member by member (methods and both accessors of each property), the
// events one by one, and the coclass that leads a container from the class to its events.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/com/type_info.h"
#include "products/control/com/aux_objects.h"
#include "products/control/com/com_events.h"
#include "products/control/com/sabrel_face.h"
#include "products/control/com/sabrel_type_lib.h"
#include "products/control/com/tests/aux_test_support.h"

namespace QRavix {
namespace {

using aux_test::Narrow;

class TlBareImpl final : public SabrelImpl {
 public:
  bool IsOpenedFlag() override { return false; }
  bool AllowSafetyLevel(SafetyLevel) override { return true; }
  void TraceLine(std::string_view) override {}
};

std::string TlName(ITypeInfo* info, MEMBERID memid) {
  BSTR name = nullptr;
  if (FAILED(info->GetDocumentation(memid, &name, nullptr, nullptr, nullptr))) return "<none>";
  std::string text = Narrow(name);
  SysFreeString(name);
  return text;
}

MEMBERID TlIdOf(ITypeInfo* info, const std::u16string& name) {
  LPOLESTR asked = const_cast<LPOLESTR>(name.c_str());
  MEMBERID id = MEMBERID_NIL;
  return SUCCEEDED(info->GetIDsOfNames(&asked, 1, &id)) ? id : MEMBERID_NIL;
}

TYPEATTR TlAttr(ITypeInfo* info) {
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return TYPEATTR{};
  const TYPEATTR copy = *attr;
  info->ReleaseTypeAttr(attr);
  return copy;
}

TEST(SabrelTypeLib, DispatchFaceDescribesEveryEntryAsTheMemberTable) {
  TlBareImpl impl;
  SabrelFace face(impl, nullptr);
  UINT count = 0;
  ASSERT_EQ(face.GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ITypeInfo* bad = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_EQ(face.GetTypeInfo(1, 0, &bad), DISP_E_BADINDEX);
  EXPECT_EQ(bad, nullptr);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(face.GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), S_OK);

  const TYPEATTR attr = TlAttr(info);
  EXPECT_EQ(attr.guid, IID__ISabrel20);
  EXPECT_EQ(attr.typekind, TKIND_DISPATCH);
  EXPECT_EQ(attr.cFuncs, kSabrelEntryCount);
  EXPECT_NE(attr.wTypeFlags & TYPEFLAG_FDUAL, 0);
  EXPECT_NE(attr.wTypeFlags & TYPEFLAG_FHIDDEN, 0);
  EXPECT_EQ(TlName(info, MEMBERID_NIL), "_ISabrel20");

  const pgr::com::DispatchTable& table = SabrelDispatchTable();
  for (int entry = 0; entry < kSabrelEntryCount; ++entry) {
    const SabrelMemberInfo& member = SabrelMember(entry);
    const pgr::com::DispMember& row = table.begin()[entry];
    SCOPED_TRACE(member.name);
    FUNCDESC* f = nullptr;
    ASSERT_EQ(info->GetFuncDesc(static_cast<UINT>(entry), &f), S_OK);
    EXPECT_EQ(f->memid, member.id);
    EXPECT_EQ(f->invkind, static_cast<INVOKEKIND>(member.kind));
    EXPECT_EQ(f->cParams, row.paramCount);
    for (int p = 0; p < row.paramCount && p < f->cParams; ++p) {
      const bool out = (row.params[p].flags & pgr::com::DISP_PARAM_OUT) != 0;
      const TYPEDESC& type = f->lprgelemdescParam[p].tdesc;
      EXPECT_EQ(out ? type.lptdesc->vt : type.vt, row.params[p].type) << "parameter " << p;
    }
    info->ReleaseFuncDesc(f);
    EXPECT_EQ(TlName(info, member.id), member.name);
    std::u16string name(member.name, member.name + std::strlen(member.name));
    EXPECT_EQ(TlIdOf(info, name), member.id);
  }
  info->Release();
}

// The Guest program calls ISabrinCore20 by slot: the type information's slot offsets are
// the interface's real ones.
TEST(SabrelTypeLib, VtableFaceSlotsAreTheInterfacesOwn) {
#if defined(__x86_64__) || defined(__i386__)
  struct TlSlot {
    int entry;
    std::ptrdiff_t slot;
  };
#define TL_SLOT_ROW_(kind, id, N, L, O, F, ...) \
  {SabrelEntry::SABREL_NAME_##kind(N), aux_test::SlotOf(&ISabrinCore20::SABREL_NAME_##kind(N))},
  const TlSlot slots[] = {SABREL_MEMBERS(TL_SLOT_ROW_)};
#undef TL_SLOT_ROW_
  ITypeInfo* info = nullptr;
  ASSERT_EQ(SabrelTypeInfo(IID_ISabrinCore20, &info), S_OK);
  const TYPEATTR attr = TlAttr(info);
  EXPECT_EQ(attr.typekind, TKIND_INTERFACE);
  ASSERT_EQ(attr.cFuncs, std::size(slots));
  for (const TlSlot& s : slots) {
    SCOPED_TRACE(SabrelMember(s.entry).name);
    FUNCDESC* f = nullptr;
    ASSERT_EQ(info->GetFuncDesc(static_cast<UINT>(s.entry), &f), S_OK);
    EXPECT_EQ(f->oVft, s.slot * static_cast<std::ptrdiff_t>(sizeof(void*)));
    EXPECT_EQ(f->memid, SabrelMember(s.entry).id);
    EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_HRESULT);
    info->ReleaseFuncDesc(f);
  }
  info->Release();
#else
  GTEST_SKIP() << "slot offsets are read the Itanium way";
#endif
}

VARTYPE TlArgType(char kind) {
  return kind == 'l' ? VT_I4 : kind == 'b' ? VT_BOOL : kind == 's' ? VT_BSTR : VT_DISPATCH;
}

TEST(SabrelTypeLib, EventInterfaceDescribesEveryEventOfTheEventTable) {
  ITypeInfo* info = nullptr;
  ASSERT_EQ(SabrelTypeInfo(DIID__ISabrinControlCP20, &info), S_OK);
  const TYPEATTR attr = TlAttr(info);
  EXPECT_EQ(attr.typekind, TKIND_DISPATCH);
  EXPECT_EQ(TlName(info, MEMBERID_NIL), "_ISabrinControlCP20");
  ASSERT_EQ(attr.cFuncs, UI::EventTableSize());
  const pgr::com::DispatchTable& handlers = UI::SabrinEventsTable::Table();
  for (std::size_t i = 0; i < UI::EventTableSize(); ++i) {
    const UI::EventInfo& event = UI::EventTable()[i];
    SCOPED_TRACE(event.name);
    FUNCDESC* f = nullptr;
    ASSERT_EQ(info->GetFuncDesc(static_cast<UINT>(i), &f), S_OK);
    EXPECT_EQ(f->memid, event.id);
    EXPECT_EQ(f->invkind, INVOKE_FUNC);
    EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_VOID);
    ASSERT_EQ(f->cParams, static_cast<SHORT>(std::strlen(event.args)));
    for (int p = 0; p < f->cParams; ++p) {
      EXPECT_EQ(f->lprgelemdescParam[p].tdesc.vt, TlArgType(event.args[p])) << "argument " << p;
    }
    info->ReleaseFuncDesc(f);
    EXPECT_EQ(TlName(info, event.id), event.name);
    std::u16string name(event.name, event.name + std::strlen(event.name));
    EXPECT_EQ(TlIdOf(info, name), event.id);
    // The script handler object has a property of the same name and DISPID.
    const pgr::com::DispMember* handler = handlers.Find(event.id, DISPATCH_PROPERTYGET);
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(Narrow(handler->name), event.name);
  }
  info->Release();
}

TEST(SabrelTypeLib, CoclassLeadsToItsFacesAndDefaultSourceAndHoldsTheModule) {
  const std::size_t liveBefore = LiveAuxObjects();
  ITypeInfo* coclass = nullptr;
  ASSERT_EQ(SabrelTypeInfo(CLSID_Sabrel20, &coclass), S_OK);
  EXPECT_EQ(LiveAuxObjects(), liveBefore + 1) << "the module is held for the library";
  const TYPEATTR attr = TlAttr(coclass);
  EXPECT_EQ(attr.typekind, TKIND_COCLASS);
  EXPECT_EQ(attr.wTypeFlags & (TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL),
            TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL);
  ASSERT_EQ(attr.cImplTypes, 3);
  struct TlImpl {
    GUID iid;
    INT flags;
    const char* name;
  };
  const TlImpl expected[] = {{IID_ISabrinCore20, 0, "ISabrinCore20"},
                             {IID__ISabrel20, IMPLTYPEFLAG_FDEFAULT, "_ISabrel20"},
                             {DIID__ISabrinControlCP20,
                              IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE, "_ISabrinControlCP20"}};
  for (UINT i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].name);
    INT flags = -1;
    ASSERT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
    EXPECT_EQ(flags, expected[i].flags);
    HREFTYPE ref = 0;
    ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &ref), S_OK);
    ITypeInfo* face = nullptr;
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, &face), S_OK);
    EXPECT_EQ(TlAttr(face).guid, expected[i].iid);
    EXPECT_EQ(TlName(face, MEMBERID_NIL), expected[i].name);
    face->Release();
  }
  ITypeLib* lib = nullptr;
  ASSERT_EQ(coclass->GetContainingTypeLib(&lib, nullptr), S_OK);
  TLIBATTR* libAttr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&libAttr), S_OK);
  EXPECT_EQ(libAttr->guid, LIBID_SabrinLib20);
  EXPECT_EQ(libAttr->lcid, 1033u);
  EXPECT_EQ(libAttr->wMajorVerNum, 1);
  EXPECT_EQ(libAttr->wMinorVerNum, 0);
  lib->ReleaseTLibAttr(libAttr);
  BSTR help = nullptr;
  ASSERT_EQ(lib->GetDocumentation(-1, nullptr, &help, nullptr, nullptr), S_OK);
  EXPECT_EQ(Narrow(help), "Sabrel Type Library");
  SysFreeString(help);
  lib->Release();
  coclass->Release();
  EXPECT_EQ(LiveAuxObjects(), liveBefore);

  ITypeInfo* none = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_EQ(SabrelTypeInfo(IID_ISabrelTrace, &none), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace QRavix
