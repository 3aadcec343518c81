/*
 * Presents descriptions held in memory as ITypeLib and ITypeInfo objects, and finds such a library
 * by file path or through the registry. A registry lookup yields a path; the path, in canonical
 * form, selects a maker function from a map guarded by a mutex; the maker delivers the library. If
 * no maker is known for a path, the module is loaded and the map is searched once more. A library
 * owns its type objects, and they share its single reference count. CreateTypeLib checks a
 * description before building on it, and the methods of both classes rely on those checks.
 */
#include "platform/com/type_info.h"

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/com/class_registry.h"
#include "platform/com/dispatch.h"
#include "platform/sys/codepage.h"
#include "platform/sys/module.h"
#include "platform/sys/registry.h"

namespace pgr::com {
namespace {

// Used when a caller asks for the user or system default language. LcidText writes it as "409".
constexpr LCID kEnglish = 1033;

// A pointer-sized slot of a vtable.
constexpr SHORT kSlotSize = sizeof(void*);

// A coclass names its implemented types by their index in the library; the tag keeps an
// hreftype of ours apart from small numbers a caller might make up.
constexpr HREFTYPE kRefTag = 0x7E000000u;

// The length is passed along, so a zero inside the text does not cut it short. The caller owns the
// result, which is null if the allocation failed.
BSTR NewBstr(const std::u16string& text) {
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// An output the caller did not ask for counts as success, so false always means that memory ran
// out.
bool StoreBstr(BSTR* out, const std::u16string& text) {
  if (out == nullptr) return true;
  *out = NewBstr(text);
  return *out != nullptr;
}

// One FUNCDESC with the room its pointers point into; FUNCDESC first, so that the block is
// found again from the pointer handed out.
struct FuncBlock {
  FUNCDESC desc;
  // One place more than a member can have parameters: on a vtable interface the result is appended
  // as a last parameter.
  ELEMDESC params[kMaxDispParams + 1];
  // Holds the pointed-to type of a pointer parameter, under the same index as in params.
  TYPEDESC pointees[kMaxDispParams + 2];
};
// ReleaseFuncDesc turns the FUNCDESC pointer back into a FuncBlock pointer by a plain cast, which
// gives the block's address only while desc lies at offset 0.
static_assert(offsetof(FuncBlock, desc) == 0);

class TypeLib;

// One type of a library. It has no count and no lifetime of its own: it lives in the library's
// list, refers to the library's description, and passes AddRef and Release on to the library.
class TypeInfo final : public ITypeInfo {
 public:
  TypeInfo(TypeLib& lib, UINT index, const TypeDescription& desc)
      : lib_(lib), index_(index), desc_(desc) {}

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetTypeAttr(TYPEATTR** attr) override;
  // Not supported, but the output is set to null first, so a caller that overlooks the error code
  // does not pick up a stray pointer. The other unsupported methods that take such an output do
  // the same.
  HRESULT GetTypeComp(ITypeComp** comp) override {
    if (comp != nullptr) *comp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) override;
  HRESULT GetVarDesc(UINT, VARDESC** desc) override {
    if (desc != nullptr) *desc = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) override;
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) override;
  HRESULT GetImplTypeFlags(UINT index, INT* flags) override;
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* memids) override;
  HRESULT Invoke(void*, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* docString, DWORD* helpContext,
                           BSTR* helpFile) override;
  HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }
  HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override;
  HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void** address) override {
    if (address != nullptr) *address = nullptr;
    return E_NOTIMPL;
  }
  HRESULT CreateInstance(IUnknown*, REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetMops(MEMBERID, BSTR* mops) override {
    if (mops != nullptr) *mops = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override;
  // Matches the plain new in GetTypeAttr, so only a pointer from there may be passed in.
  void ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }
  // Frees the whole block, so the parameter and pointee arrays that the FUNCDESC points into go
  // with it.
  void ReleaseFuncDesc(FUNCDESC* desc) override { delete reinterpret_cast<FuncBlock*>(desc); }
  void ReleaseVarDesc(VARDESC*) override {}

  const TypeDescription& desc() const { return desc_; }

 private:
  // For these two kinds CreateTypeLib refuses a null member table. This test is therefore what
  // allows the methods to dereference desc_.members.
  bool HasMembers() const { return desc_.kind == TKIND_DISPATCH || desc_.kind == TKIND_INTERFACE; }
  UINT FuncCount() const { return HasMembers() ? static_cast<UINT>(desc_.members->size()) : 0; }
  // The first row with this memid.
  const DispMember* FindMember(MEMBERID memid) const;

  TypeLib& lib_;
  UINT index_;
  // Refers to an element of the library's own copy of the description, not to what the caller
  // passed in.
  const TypeDescription& desc_;
};

// The count starts at 0 and CreateTypeLib takes the first reference. From then on the library
// lives until the last pointer to it or to one of its types is released.
class TypeLib final : public ITypeLib {
 public:
  // The type objects are built from the copied desc_, not from the parameter, because they keep
  // references to its elements. The copy is const, so its vector cannot reallocate and leave them
  // dangling.
  TypeLib(const TypeLibDescription& desc, IUnknown* keepAlive)
      : desc_(desc), keepAlive_(keepAlive) {
    if (keepAlive_ != nullptr) keepAlive_->AddRef();
    infos_.reserve(desc_.types.size());
    for (std::size_t i = 0; i < desc_.types.size(); ++i) {
      infos_.push_back(std::make_unique<TypeInfo>(*this, static_cast<UINT>(i), desc_.types[i]));
    }
  }

  const TypeLibDescription& desc() const { return desc_; }
  // Gives a borrowed pointer, or null for an index past the end. Callers that hand it out add a
  // reference first.
  TypeInfo* At(std::size_t index) { return index < infos_.size() ? infos_[index].get() : nullptr; }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ITypeLib) {
      *object = static_cast<ITypeLib*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The library's type information shares its count: each keeps the library, and the
  // library keeps them all.
  ULONG AddRef() override { return ++refs_; }
  // keepAlive_ is read before the delete because the member is gone afterwards. It is released
  // last, so what it keeps alive is still there while the library's members are destroyed.
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) {
      IUnknown* keep = keepAlive_;
      delete this;
      if (keep != nullptr) keep->Release();
    }
    return left;
  }

  UINT GetTypeInfoCount() override { return static_cast<UINT>(infos_.size()); }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    *info = nullptr;
    TypeInfo* found = At(index);
    if (found == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    found->AddRef();
    *info = found;
    return S_OK;
  }
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (kind == nullptr) return E_INVALIDARG;
    TypeInfo* found = At(index);
    if (found == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    *kind = found->desc().kind;
    return S_OK;
  }
  // Searches in library order, so if two types carried the same GUID the first would be returned.
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
    if (info == nullptr) return E_INVALIDARG;
    *info = nullptr;
    for (auto& each : infos_) {
      if (each->desc().guid == guid) {
        each->AddRef();
        *info = each.get();
        return S_OK;
      }
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(TLIBATTR** attr) override {
    if (attr == nullptr) return E_INVALIDARG;
    *attr =
        new TLIBATTR{desc_.libId, desc_.lcid, SYS_WIN64, desc_.major, desc_.minor, desc_.libFlags};
    return S_OK;
  }
  HRESULT GetTypeComp(ITypeComp** comp) override {
    if (comp != nullptr) *comp = nullptr;
    return E_NOTIMPL;
  }
  // Index -1 means the library itself, and other indices mean a type, whose own method then
  // answers. Any other negative index is rejected before the cast could turn it into a huge
  // unsigned one.
  HRESULT GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext,
                           BSTR* helpFile) override {
    if (index == -1) {
      if (helpContext != nullptr) *helpContext = 0;
      if (helpFile != nullptr) *helpFile = nullptr;
      if (name != nullptr) *name = nullptr;
      if (docString != nullptr) *docString = nullptr;
      if (!StoreBstr(name, desc_.name) || !StoreBstr(docString, desc_.docString)) {
        return E_OUTOFMEMORY;
      }
      return S_OK;
    }
    TypeInfo* found = index >= 0 ? At(static_cast<std::size_t>(index)) : nullptr;
    if (found == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    return found->GetDocumentation(MEMBERID_NIL, name, docString, helpContext, helpFile);
  }
  HRESULT IsName(LPOLESTR, ULONG, BOOL* found) override {
    if (found != nullptr) *found = FALSE;
    return E_NOTIMPL;
  }
  HRESULT FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT* found) override {
    if (found != nullptr) *found = 0;
    return E_NOTIMPL;
  }
  void ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }

 private:
  // Private, so that a library can be neither deleted from outside nor placed on the stack;
  // Release is what ends it.
  ~TypeLib() = default;

  std::atomic<ULONG> refs_{0};
  const TypeLibDescription desc_;
  IUnknown* keepAlive_;
  // Declared after desc_ and thus destroyed before it, so the type objects go while the
  // descriptions they refer to still exist.
  std::vector<std::unique_ptr<TypeInfo>> infos_;
};

HRESULT TypeInfo::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_ITypeInfo) {
    *object = static_cast<ITypeInfo*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}
// A caller may release the library and keep just one type: its reference counts for the library,
// which keeps the type in turn.
ULONG TypeInfo::AddRef() { return lib_.AddRef(); }
ULONG TypeInfo::Release() { return lib_.Release(); }

// The caller owns the returned structure and gives it back through ReleaseTypeAttr. Fields not set
// here are zero.
HRESULT TypeInfo::GetTypeAttr(TYPEATTR** attr) {
  if (attr == nullptr) return E_INVALIDARG;
  auto* made = new TYPEATTR{};
  made->guid = desc_.guid;
  made->lcid = lib_.desc().lcid;
  made->memidConstructor = MEMBERID_NIL;
  made->memidDestructor = MEMBERID_NIL;
  made->typekind = desc_.kind;
  made->cFuncs = static_cast<WORD>(FuncCount());
  made->cImplTypes = desc_.kind == TKIND_COCLASS ? static_cast<WORD>(desc_.implemented.size()) : 0;
  made->cbSizeInstance = sizeof(void*);
  made->cbAlignment = alignof(void*);
  // A dispatch type's members are reached through Invoke, so its vtable size is fixed at 7 slots,
  // or 56 bytes with 8-byte pointers. An interface has a slot per member after IUnknown's three: 5
  // members give 8 slots, or 64 bytes.
  if (desc_.kind == TKIND_DISPATCH) {
    made->cbSizeVft = 7 * kSlotSize;  // IUnknown's and IDispatch's
  } else if (desc_.kind == TKIND_INTERFACE) {
    made->cbSizeVft = static_cast<WORD>((3 + FuncCount()) * kSlotSize);
  }
  made->wTypeFlags = desc_.flags;
  made->wMajorVerNum = lib_.desc().major;
  made->wMinorVerNum = lib_.desc().minor;
  made->tdescAlias.vt = VT_EMPTY;
  *attr = made;
  return S_OK;
}

// The index is a row of the member table, not a member id. Several rows can share an id, for
// example a property's get and put.
HRESULT TypeInfo::GetFuncDesc(UINT index, FUNCDESC** desc) {
  if (desc == nullptr) return E_INVALIDARG;
  *desc = nullptr;
  if (index >= FuncCount()) return TYPE_E_ELEMENTNOTFOUND;
  const DispMember& m = desc_.members->begin()[index];
  // make_unique zeroes the block, so the optional-parameter count starts at 0 and unset pointers
  // are null. The block stays owned here until the final release() hands it to the caller, who
  // returns it through ReleaseFuncDesc.
  auto block = std::make_unique<FuncBlock>();
  FUNCDESC& f = block->desc;
  f.memid = m.id;
  f.invkind = static_cast<INVOKEKIND>(m.kind);
  f.callconv = CC_STDCALL;
  int count = m.paramCount;
  for (int p = 0; p < m.paramCount; ++p) {
    const DispParam& param = m.params[p];
    ELEMDESC& e = block->params[p];
    USHORT flags = (param.flags & DISP_PARAM_OUT) != 0 ? PARAMFLAG_FOUT : PARAMFLAG_FIN;
    if ((param.flags & DISP_PARAM_OPTIONAL) != 0) {
      flags |= PARAMFLAG_FOPT;
      ++f.cParamsOpt;
    }
    e.paramdesc.wParamFlags = flags;
    // An out parameter is described as a pointer to its type: an out VT_I4 becomes VT_PTR, whose
    // target entry says VT_I4. Others carry their type directly.
    if ((param.flags & DISP_PARAM_OUT) != 0) {
      block->pointees[p].vt = param.type;
      e.tdesc.vt = VT_PTR;
      e.tdesc.lptdesc = &block->pointees[p];
    } else {
      e.tdesc.vt = param.type;
    }
  }
  if (desc_.kind == TKIND_DISPATCH) {
    f.funckind = FUNC_DISPATCH;
    // A dispatch member keeps its result as the return type, and a member without a result is
    // shown as returning VT_VOID.
    f.elemdescFunc.tdesc.vt = m.result == VT_EMPTY ? static_cast<VARTYPE>(VT_VOID) : m.result;
  } else {
    // The slot returns HRESULT; what the caller gets back comes through its last
    // parameter.
    f.funckind = FUNC_PUREVIRTUAL;
    // The first three slots are IUnknown's, so member 0 sits at byte 24 with 8-byte pointers. The
    // rows must therefore stand in vtable order.
    f.oVft = static_cast<SHORT>((3 + index) * kSlotSize);
    f.elemdescFunc.tdesc.vt = VT_HRESULT;
    // count still equals the number of declared parameters, so the result lands right behind them.
    // Two parameters and a VT_BSTR result give three entries, the third a VT_PTR to VT_BSTR marked
    // as out and return value.
    if (m.result != VT_EMPTY) {
      ELEMDESC& e = block->params[count];
      block->pointees[count].vt = m.result;
      e.tdesc.vt = VT_PTR;
      e.tdesc.lptdesc = &block->pointees[count];
      e.paramdesc.wParamFlags = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
      ++count;
    }
  }
  f.cParams = static_cast<SHORT>(count);
  f.lprgelemdescParam = count > 0 ? block->params : nullptr;
  *desc = &block.release()->desc;
  return S_OK;
}

// Returns null for a type without members as well, so callers need no check of their own. Where a
// get and a put share an id, the earlier row is found.
const DispMember* TypeInfo::FindMember(MEMBERID memid) const {
  if (!HasMembers()) return nullptr;
  for (const DispMember& m : *desc_.members) {
    if (m.id == memid) return &m;
  }
  return nullptr;
}

// Puts the member's name first and its parameter names after it, up to maxNames. The count stays 0
// unless the whole call succeeds.
HRESULT TypeInfo::GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) {
  if (names == nullptr || count == nullptr) return E_INVALIDARG;
  *count = 0;
  const DispMember* m = FindMember(memid);
  if (m == nullptr) return TYPE_E_ELEMENTNOTFOUND;
  // A put's one parameter is the new value, which has no name of its own.
  const DispMember* withParams = m;
  // The row found is a property accessor, so parameter names are taken from a method row with the
  // same id. Without one, the member's own name is the whole result.
  if (m->kind != DISPATCH_METHOD) {
    withParams = nullptr;
    for (const DispMember& other : *desc_.members) {
      if (other.id == memid && other.kind == DISPATCH_METHOD) withParams = &other;
    }
  }
  std::vector<const char16_t*> all{m->name};
  if (withParams != nullptr) {
    for (int p = 0; p < withParams->paramCount; ++p) {
      // Parameters without a name are left out, so the names after them move up a place.
      if (withParams->params[p].name != nullptr) all.push_back(withParams->params[p].name);
    }
  }
  UINT made = 0;
  for (; made < all.size() && made < maxNames; ++made) {
    names[made] = SysAllocString(all[made]);
    // Frees the texts already made, last one first, as the caller will not expect to own anything
    // after a failure.
    if (names[made] == nullptr) {
      while (made > 0) SysFreeString(names[--made]);
      return E_OUTOFMEMORY;
    }
  }
  *count = made;
  return S_OK;
}

// Turns a place in the coclass's list into a tagged index into the library: an implemented type at
// index 2 gives 0x7E000002, which GetRefTypeInfo takes apart again.
HRESULT TypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* ref) {
  if (ref == nullptr) return E_INVALIDARG;
  if (desc_.kind != TKIND_COCLASS || index >= desc_.implemented.size()) {
    return TYPE_E_ELEMENTNOTFOUND;
  }
  *ref = kRefTag | static_cast<HREFTYPE>(desc_.implemented[index].type);
  return S_OK;
}

HRESULT TypeInfo::GetImplTypeFlags(UINT index, INT* flags) {
  if (flags == nullptr) return E_INVALIDARG;
  if (desc_.kind != TKIND_COCLASS || index >= desc_.implemented.size()) {
    return TYPE_E_ELEMENTNOTFOUND;
  }
  *flags = desc_.implemented[index].flags;
  return S_OK;
}

HRESULT TypeInfo::GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* memids) {
  // A type without members knows no names, so any request fails with the ids set to MEMBERID_NIL.
  // Asking for zero names succeeds, even with null arrays.
  if (!HasMembers()) {
    if (count > 0 && (names == nullptr || memids == nullptr)) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i) memids[i] = MEMBERID_NIL;
    return count > 0 ? DISP_E_UNKNOWNNAME : S_OK;
  }
  return desc_.members->GetIDsOfNames(IID_NULL, names, count, 0, memids);
}

// The texts are chosen before the outputs are touched, so an unknown member id leaves them as they
// were. Members have no description text here.
HRESULT TypeInfo::GetDocumentation(MEMBERID memid, BSTR* name, BSTR* docString, DWORD* helpContext,
                                   BSTR* helpFile) {
  std::u16string nameText;
  std::u16string docText;
  if (memid == MEMBERID_NIL) {
    nameText = desc_.name;
    docText = desc_.docString;
  } else {
    const DispMember* m = FindMember(memid);
    if (m == nullptr) return TYPE_E_ELEMENTNOTFOUND;
    nameText = m->name;
  }
  if (helpContext != nullptr) *helpContext = 0;
  if (helpFile != nullptr) *helpFile = nullptr;
  if (name != nullptr) *name = nullptr;
  if (docString != nullptr) *docString = nullptr;
  if (!StoreBstr(name, nameText)) return E_OUTOFMEMORY;
  // An empty description is returned as null and not as an empty text. If storing it fails, the
  // name made just before is freed again.
  if (docString != nullptr && !docText.empty() && !StoreBstr(docString, docText)) {
    if (name != nullptr) SysFreeString(*name);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = nullptr;
  // The top byte must be the tag and the lower 24 bits are the library index: 0x7E000002 leads to
  // type 2, while a bare 2 is refused.
  if ((ref & 0xFF000000u) != kRefTag) return TYPE_E_ELEMENTNOTFOUND;
  TypeInfo* found = lib_.At(ref & 0x00FFFFFFu);
  if (found == nullptr) return TYPE_E_ELEMENTNOTFOUND;
  found->AddRef();
  *info = found;
  return S_OK;
}

// The type belongs to the library for its whole life, so this cannot fail for want of one. The
// caller receives a counted reference; the index is optional.
HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
  if (lib == nullptr) return E_INVALIDARG;
  lib_.AddRef();
  *lib = &lib_;
  if (index != nullptr) *index = index_;
  return S_OK;
}

// ---- the libraries' type-library makers ----

std::string CanonicalPath(const std::string& path) {
  // Resolves links and relative parts, so that different spellings of a path lead to the same map
  // key. If the file cannot be resolved, the path is used as given.
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// Must be held whenever the map from Makers() is read or changed.
std::mutex g_makersLock;
std::map<std::string, TypeLibMaker>& Makers() {
  // The map is never destroyed, so a module that unregisters while static objects are being torn
  // down still finds it.
  static auto* makers = new std::map<std::string, TypeLibMaker>;
  return *makers;
}

// Hands the maker out by value and drops the lock on return, so the maker itself runs without it.
// The result is null if nothing is registered for the path.
TypeLibMaker FindMaker(const std::string& canonical) {
  std::lock_guard lock(g_makersLock);
  auto it = Makers().find(canonical);
  return it != Makers().end() ? it->second : nullptr;
}

}  // namespace

// Rejects descriptions that the classes could not serve: a member-bearing type without a member
// table, or an implemented type whose index is outside the library. With three types, the valid
// indices are 0 to 2.
HRESULT CreateTypeLib(const TypeLibDescription& description, IUnknown* keepAlive, ITypeLib** lib) {
  if (lib == nullptr) return E_POINTER;
  *lib = nullptr;
  for (const TypeDescription& type : description.types) {
    if ((type.kind == TKIND_DISPATCH || type.kind == TKIND_INTERFACE) && type.members == nullptr) {
      return E_INVALIDARG;
    }
    for (const TypeDescription::Implemented& i : type.implemented) {
      if (i.type < 0 || static_cast<std::size_t>(i.type) >= description.types.size()) {
        return E_INVALIDARG;
      }
    }
  }
  auto* made = new (std::nothrow) TypeLib(description, keepAlive);
  if (made == nullptr) return E_OUTOFMEMORY;
  // The count starts at 0; this first reference belongs to the caller.
  made->AddRef();
  *lib = made;
  return S_OK;
}

// The address identifies the module it lies in, and that module's path becomes the key.
// Registering the same module again replaces its maker; an unknown module or a null maker is
// ignored.
void RegisterModuleTypeLib(const void* addressInModule, TypeLibMaker maker) {
  const std::u16string path = ModulePathOf(addressInModule);
  if (path.empty() || maker == nullptr) return;
  std::lock_guard lock(g_makersLock);
  Makers()[CanonicalPath(pgr::sys::Utf16ToUtf8String(path))] = maker;
}

void UnregisterModuleTypeLib(const void* addressInModule) {
  const std::u16string path = ModulePathOf(addressInModule);
  if (path.empty()) return;
  std::lock_guard lock(g_makersLock);
  Makers().erase(CanonicalPath(pgr::sys::Utf16ToUtf8String(path)));
}

}  // namespace pgr::com

// The map's lock must not be held across the LoadLibraryA call: registration takes the same mutex
// while the module loads, and std::mutex cannot be locked twice by one thread.
HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** lib) {
  if (lib == nullptr) return E_POINTER;
  *lib = nullptr;
  if (path == nullptr || *path == 0) return E_INVALIDARG;
  const std::string narrow = pgr::sys::Utf16ToUtf8String(std::u16string(path));
  const std::string canonical = pgr::com::CanonicalPath(narrow);
  pgr::com::TypeLibMaker maker = pgr::com::FindMaker(canonical);
  if (maker == nullptr) {
    // Loading the library registers its maker. The handle is kept on purpose: the type
    // information points into the library.
    if (LoadLibraryA(narrow.c_str()) == nullptr) return TYPE_E_CANTLOADLIBRARY;
    maker = pgr::com::FindMaker(canonical);
    if (maker == nullptr) return TYPE_E_CANTLOADLIBRARY;
  }
  const HRESULT hr = maker(lib);
  // Whatever a failing maker left in the output is discarded, so a caller sees either a library or
  // null.
  if (FAILED(hr)) *lib = nullptr;
  return hr;
}

namespace {

// The null value name selects the key's default value. An empty value is treated like a missing
// one, so the caller goes on to its next candidate.
bool ReadDefault(const std::u16string& key, std::u16string* value) {
  WCHAR buffer[4096] = {};
  // One character is held back from the size passed in. With the buffer zeroed, the text ends in a
  // zero whatever the call writes.
  DWORD size = sizeof(buffer) - sizeof(WCHAR);
  DWORD type = 0;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, &type, buffer, &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  *value = buffer;
  return !value->empty();
}

bool ParseVersion(const std::u16string& text, WORD* major, WORD* minor) {
  const std::string narrow = pgr::sys::Utf16ToUtf8String(text);
  unsigned a = 0, b = 0;
  char tail = 0;
  // The third conversion is there to catch trailing characters: "1.2" fills two fields and is
  // accepted, "1.2x" fills three and "1" just one, and both are refused.
  if (std::sscanf(narrow.c_str(), "%u.%u%c", &a, &b, &tail) != 2 || a > 0xFFFF || b > 0xFFFF) {
    return false;
  }
  *major = static_cast<WORD>(a);
  *minor = static_cast<WORD>(b);
  return true;
}

// Hexadecimal without prefix or padding, the form of the language keys: 1033 gives "409" and
// neutral gives "0".
std::u16string LcidText(LCID lcid) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(lcid));
  return pgr::sys::Utf8ToUtf16String(text);
}

}  // namespace

// The major version must match exactly, while the minor one may be higher. If 1.1, 1.3, 1.5 and
// 2.0 are registered and 1.2 is asked for, 1.5 is chosen.
HRESULT QueryPathOfRegTypeLib(REFGUID libId, WORD major, WORD minor, LCID lcid, BSTR* path) {
  if (path == nullptr) return E_INVALIDARG;
  *path = nullptr;
  const std::u16string libKey = u"TypeLib\\" + pgr::com::FormatGuid(libId);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, libKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return TYPE_E_LIBNOTREGISTERED;
  }
  // The highest minor version of this major that is at least the one asked for.
  std::u16string best;
  int bestMinor = -1;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    // Set anew on each pass, because the call replaces the buffer size with the length of the name
    // it found.
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      break;
    }
    WORD a = 0, b = 0;
    if (ParseVersion(std::u16string(name, length), &a, &b) && a == major && b >= minor &&
        b > bestMinor) {
      // Keeps the key's name as spelled, since it goes back into the path below; rebuilding it
      // from the two numbers could give another spelling.
      best.assign(name, length);
      bestMinor = b;
    }
  }
  RegCloseKey(key);
  if (bestMinor < 0) return TYPE_E_LIBNOTREGISTERED;
  if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT) lcid = pgr::com::kEnglish;
  const std::u16string versionKey = libKey + u"\\" + best + u"\\";
  std::u16string found;
  // Tries the exact language, then its primary language (the low 10 bits), then neutral. For 1033
  // these are the keys "409", "9" and "0", and the first with a non-empty win64 path wins.
  for (LCID each : {lcid, static_cast<LCID>(lcid & 0x3FF), LOCALE_NEUTRAL}) {
    if (ReadDefault(versionKey + LcidText(each) + u"\\win64", &found)) {
      *path = SysAllocStringLen(found.data(), static_cast<UINT>(found.size()));
      return *path != nullptr ? S_OK : E_OUTOFMEMORY;
    }
  }
  return TYPE_E_LIBNOTREGISTERED;
}

// The path is needed only for the load, so it is freed whether or not that succeeds, and the
// load's result is passed on.
HRESULT LoadRegTypeLib(REFGUID libId, WORD major, WORD minor, LCID lcid, ITypeLib** lib) {
  if (lib == nullptr) return E_POINTER;
  *lib = nullptr;
  BSTR path = nullptr;
  HRESULT hr = QueryPathOfRegTypeLib(libId, major, minor, lcid, &path);
  if (FAILED(hr)) return hr;
  hr = LoadTypeLib(path, lib);
  SysFreeString(path);
  return hr;
}
