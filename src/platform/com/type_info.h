#pragma once
// Type information: ITypeInfo and ITypeLib described from the member tables the
// dispatch faces are served from, so that what a container reads about an interface is
// what its IDispatch answers; and the class information a control hands its container.
//
// A library is made from a description (TypeLibDescription): dispinterfaces (their
// members from a DispatchTable), vtable interfaces (the same table read as slots, in
// table order after IUnknown's three), coclasses (the types they implement, with their
// flags). Nothing is read from or written to a file: a server library that holds a type
// library (the platform's TYPELIB resource) registers a maker for it when it is loaded
// (RegisterModuleTypeLib), and LoadTypeLib finds it by the library's path.
//
// What is described: the type's attributes (guid, kind, flags, counts, version), each
// member's FUNCDESC (memid, invoke kind, parameters with their types and in/out/optional
// flags, the result), names, GetIDsOfNames, the documentation's name and help text, the
// coclass's implemented types and their flags, and the containing library. Variables,
// enumerations, aliases, ITypeComp, and calling through the type information answer
// E_NOTIMPL.

#include <string>
#include <vector>

#include "platform/com/com_types.h"

using HREFTYPE = DWORD;

enum TYPEKIND : INT {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7,
};

enum INVOKEKIND : INT {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8,
};

enum FUNCKIND : INT {
  FUNC_VIRTUAL = 0,
  FUNC_PUREVIRTUAL = 1,
  FUNC_NONVIRTUAL = 2,
  FUNC_STATIC = 3,
  FUNC_DISPATCH = 4,
};

enum CALLCONV : INT {
  CC_FASTCALL = 0,
  CC_CDECL = 1,
  CC_PASCAL = 2,
  CC_STDCALL = 4,
};

enum SYSKIND : INT {
  SYS_WIN16 = 0,
  SYS_WIN32 = 1,
  SYS_MAC = 2,
  SYS_WIN64 = 3,
};

inline constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

// TYPEATTR::wTypeFlags.
inline constexpr WORD TYPEFLAG_FAPPOBJECT = 0x1;
inline constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
inline constexpr WORD TYPEFLAG_FLICENSED = 0x4;
inline constexpr WORD TYPEFLAG_FPREDECLID = 0x8;
inline constexpr WORD TYPEFLAG_FHIDDEN = 0x10;
inline constexpr WORD TYPEFLAG_FCONTROL = 0x20;
inline constexpr WORD TYPEFLAG_FDUAL = 0x40;
inline constexpr WORD TYPEFLAG_FNONEXTENSIBLE = 0x80;
inline constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
inline constexpr WORD TYPEFLAG_FRESTRICTED = 0x200;
inline constexpr WORD TYPEFLAG_FAGGREGATABLE = 0x400;
inline constexpr WORD TYPEFLAG_FREPLACEABLE = 0x800;
inline constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;

// GetImplTypeFlags.
inline constexpr INT IMPLTYPEFLAG_FDEFAULT = 0x1;
inline constexpr INT IMPLTYPEFLAG_FSOURCE = 0x2;
inline constexpr INT IMPLTYPEFLAG_FRESTRICTED = 0x4;
inline constexpr INT IMPLTYPEFLAG_FDEFAULTVTABLE = 0x8;

// PARAMDESC::wParamFlags.
inline constexpr USHORT PARAMFLAG_NONE = 0;
inline constexpr USHORT PARAMFLAG_FIN = 0x1;
inline constexpr USHORT PARAMFLAG_FOUT = 0x2;
inline constexpr USHORT PARAMFLAG_FLCID = 0x4;
inline constexpr USHORT PARAMFLAG_FRETVAL = 0x8;
inline constexpr USHORT PARAMFLAG_FOPT = 0x10;
inline constexpr USHORT PARAMFLAG_FHASDEFAULT = 0x20;

// TLIBATTR::wLibFlags.
inline constexpr WORD LIBFLAG_FRESTRICTED = 0x1;
inline constexpr WORD LIBFLAG_FCONTROL = 0x2;
inline constexpr WORD LIBFLAG_FHIDDEN = 0x4;
inline constexpr WORD LIBFLAG_FHASDISKIMAGE = 0x8;

inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = static_cast<HRESULT>(0x8002801Du);
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = static_cast<HRESULT>(0x80029C4Au);

struct ARRAYDESC;
struct VARDESC;
class ITypeComp;
class ITypeLib;

// VT_PTR (a by-reference parameter) points at the TYPEDESC of what it refers to; a
// VT_USERDEFINED type names the other type by hreftype.
struct TYPEDESC {
  union {
    TYPEDESC* lptdesc;
    ARRAYDESC* lpadesc;
    HREFTYPE hreftype;
  };
  VARTYPE vt;
};
inline constexpr VARTYPE VT_PTR = 26;
inline constexpr VARTYPE VT_USERDEFINED = 29;

struct IDLDESC {
  ULONG_PTR dwReserved;
  USHORT wIDLFlags;
};

struct PARAMDESCEX {
  ULONG cBytes;
  VARIANTARG varDefaultValue;
};

struct PARAMDESC {
  PARAMDESCEX* pparamdescex;  // only with PARAMFLAG_FHASDEFAULT
  USHORT wParamFlags;
};

struct ELEMDESC {
  TYPEDESC tdesc;
  union {
    IDLDESC idldesc;
    PARAMDESC paramdesc;
  };
};

struct TYPEATTR {
  GUID guid;
  LCID lcid;
  DWORD dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  LPOLESTR lpstrSchema;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  TYPEDESC tdescAlias;
  IDLDESC idldescType;
};

struct FUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;
  SHORT oVft;
  SHORT cScodes;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
};

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

class PGR_COM_INTERFACE ITypeInfo : public IUnknown {
 public:
  // Released with ReleaseTypeAttr.
  virtual HRESULT GetTypeAttr(TYPEATTR** attr) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** comp) = 0;
  // The index-th member (0 to cFuncs - 1); released with ReleaseFuncDesc.
  virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** desc) = 0;
  virtual HRESULT GetVarDesc(UINT index, VARDESC** desc) = 0;
  // The member's name, then its parameters' names, up to maxNames BSTRs the caller frees.
  virtual HRESULT GetNames(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) = 0;
  // A coclass's index-th implemented type (for GetRefTypeInfo).
  virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* ref) = 0;
  virtual HRESULT GetImplTypeFlags(UINT index, INT* flags) = 0;
  // As IDispatch::GetIDsOfNames: a member name, then that member's parameter names.
  virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* memids) = 0;
  virtual HRESULT Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, UINT* argError) = 0;
  // MEMBERID_NIL: the type itself. Each out pointer may be null.
  virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* docString, DWORD* helpContext,
                                   BSTR* helpFile) = 0;
  virtual HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND kind, BSTR* dllName, BSTR* name,
                              WORD* ordinal) = 0;
  virtual HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) = 0;
  virtual HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND kind, void** address) = 0;
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT GetMops(MEMBERID memid, BSTR* mops) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* attr) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* desc) = 0;
  virtual void ReleaseVarDesc(VARDESC* desc) = 0;

 protected:
  ~ITypeInfo() = default;
};
using LPTYPEINFO = ITypeInfo*;

class PGR_COM_INTERFACE ITypeLib : public IUnknown {
 public:
  virtual UINT GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** info) = 0;
  virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
  // TYPE_E_ELEMENTNOTFOUND when no type has this guid.
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
  // Released with ReleaseTLibAttr.
  virtual HRESULT GetLibAttr(TLIBATTR** attr) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** comp) = 0;
  // Index -1: the library itself.
  virtual HRESULT GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext,
                                   BSTR* helpFile) = 0;
  virtual HRESULT IsName(LPOLESTR name, ULONG hash, BOOL* found) = 0;
  virtual HRESULT FindName(LPOLESTR name, ULONG hash, ITypeInfo** infos, MEMBERID* memids,
                           USHORT* found) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* attr) = 0;

 protected:
  ~ITypeLib() = default;
};
using LPTYPELIB = ITypeLib*;

// What an object tells its container about its class.
class PGR_COM_INTERFACE IProvideClassInfo : public IUnknown {
 public:
  // The coclass's type information, one reference for the caller.
  virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;

 protected:
  ~IProvideClassInfo() = default;
};

inline constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

class PGR_COM_INTERFACE IProvideClassInfo2 : public IProvideClassInfo {
 public:
  // GUIDKIND_DEFAULT_SOURCE_DISP_IID: the event dispinterface the container advises.
  virtual HRESULT GetGUID(DWORD kind, GUID* guid) = 0;

 protected:
  ~IProvideClassInfo2() = default;
};

// A type library loaded from a library file: its maker registered, the file loaded when
// it is not yet. A library loaded for this stays loaded for the life of the process, since
// the type information it hands out points into it. TYPE_E_CANTLOADLIBRARY when the file
// does not load or holds no type library; E_INVALIDARG, E_POINTER for null arguments.
PGR_COM_API HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** lib);
// The path registered for the library: TypeLib\{libid}\<major>.<minor>\<lcid>\win64 of
// the highest minor version at least `minor` with this major, the locale as given, else its
// primary language, else neutral (0); the default locales stand for English (1033).
// TYPE_E_LIBNOTREGISTERED when there is none.
PGR_COM_API HRESULT QueryPathOfRegTypeLib(REFGUID libId, WORD major, WORD minor, LCID lcid,
                                          BSTR* path);
// QueryPathOfRegTypeLib, then LoadTypeLib of that path.
PGR_COM_API HRESULT LoadRegTypeLib(REFGUID libId, WORD major, WORD minor, LCID lcid,
                                   ITypeLib** lib);

namespace pgr::com {

class DispatchTable;

struct TypeDescription {
  struct Implemented {
    int type = 0;   // index of the implemented type in the library
    INT flags = 0;  // IMPLTYPEFLAG_*
  };
  GUID guid = GUID_NULL;
  std::u16string name;
  std::u16string docString;
  // TKIND_DISPATCH: the table's rows are the members (FUNC_DISPATCH).
  // TKIND_INTERFACE: the rows in table order are the slots after IUnknown's three
  //   (FUNC_PUREVIRTUAL, HRESULT results; a row's result becomes its last parameter,
  //   [out, retval]).
  // TKIND_COCLASS: `implemented` says what the class implements; no members.
  TYPEKIND kind = TKIND_DISPATCH;
  WORD flags = 0;                          // TYPEFLAG_*
  const DispatchTable* members = nullptr;  // outlives the library
  std::vector<Implemented> implemented;
};

struct TypeLibDescription {
  GUID libId = GUID_NULL;
  WORD major = 1;
  WORD minor = 0;
  LCID lcid = 0;
  WORD libFlags = 0;
  std::u16string name;
  std::u16string docString;
  std::vector<TypeDescription> types;
};

// A library of these types with one reference for the caller. `keepAlive` (may be null)
// is held while the library or any of its type information lives: what must stay for
// the tables the description points at. E_INVALIDARG when an implemented type's index is
// out of range or a dispatch or vtable type has no table.
PGR_COM_API HRESULT CreateTypeLib(const TypeLibDescription& description, IUnknown* keepAlive,
                                  ITypeLib** lib);

// The stand-in of a type-library resource: the library that holds `addressInModule`
// makes its type library with `maker` (one reference for the caller). A server library
// registers it when loaded and withdraws it when unloaded; LoadTypeLib of that library's
// path calls the maker.
using TypeLibMaker = HRESULT (*)(ITypeLib** lib);
PGR_COM_API void RegisterModuleTypeLib(const void* addressInModule, TypeLibMaker maker);
PGR_COM_API void UnregisterModuleTypeLib(const void* addressInModule);

}  // namespace pgr::com
