/*
 * Declares the binary contract between a control and the site that hosts it: plain structs,
 * constants, interface ids and abstract classes, with no code behind the slots. A container passes
 * its site to IOleObject::SetClientSite and then runs a verb through DoVerb; the control answers
 * by calling back into the site to announce activation and to ask for its window, frame and
 * rectangles. Keys travel from the container to IOleInPlaceActiveObject and, when the control
 * declines them, back through IOleControlSite. Calls go through tables of slots, so the order of
 * the virtual methods and of the base classes is part of the contract: inserting, removing or
 * reordering one makes callers reach the wrong method.
 */
#pragma once
// The interfaces of control containment: what a container's site offers a control
// (IOleClientSite, IOleInPlaceSite(Ex), IOleControlSite, IServiceProvider, the frame) and
// what a control offers its container (IOleObject, IOleInPlaceObject(Windowless),
// IOleInPlaceActiveObject, IOleControl, IPersistStreamInit, IPersistStorage, the view
// faces, IDataObject, ISpecifyPropertyPages, IQuickActivate), and the advise sinks a
// container hands a control. Slots follow the platform's order; the types that only travel
// through slots this layer never uses (monikers, storages, streams, enumerators, target
// devices, fonts) are declared and never defined.

#include "platform/com/com_types.h"
#include "platform/gdi/gdi_types.h"
#include "platform/ui/ole_dragdrop.h"  // POINTL
#include "platform/ui/ui_types.h"

// Incomplete types are enough here because the slots only pass pointers to them. Code that calls a
// method on one, or takes its size, will not compile.
class IMoniker;
class IBindCtx;
class IEnumUnknown;
class IEnumOLEVERB;
class IEnumSTATDATA;
class IEnumFORMATETC;
class IStream;
class IStorage;
class IFont;
class IOleUndoManager;
class IBindHost;
// The platform's IDropTarget: this layer's drag-and-drop target (ole_dragdrop.h) has the
// name and is no COM interface.
class IOleDropTarget;
struct LOGPALETTE;
struct DVTARGETDEVICE;

using HACCEL = void*;
using HOLEMENU = void*;

// The size type for an object's extents, which are in HIMETRIC (0.01 mm) and not pixels: one inch
// is 2540.
struct SIZEL {
  LONG cx;
  LONG cy;
};

struct RECTL {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

using OLE_COLOR = DWORD;

// A list of GUIDs the callee allocates with CoTaskMemAlloc and the caller frees.
struct CAUUID {
  // The number of GUIDs at pElems, which is an array and not a single id.
  ULONG cElems;
  GUID* pElems;
};

// Describes one rendering of data. The format alone does not identify it: the aspect, the piece
// (lindex, -1 for the whole) and the storage kind have to match too.
struct FORMATETC {
  WORD cfFormat;
  DVTARGETDEVICE* ptd;
  DWORD dwAspect;
  LONG lindex;
  // A mask in a request, so several storage kinds can be offered at once; the STGMEDIUM that comes
  // back names the one chosen.
  DWORD tymed;
};

struct STGMEDIUM {
  // Tells how to read the handle below, so check it before casting.
  DWORD tymed;
  void* handle;  // the union of the medium's handles and pointers
  // Decides who frees the medium. When null, the receiver frees it by its kind; otherwise the
  // receiver lets go by calling Release on this object, which owns the storage.
  IUnknown* pUnkForRelease;
};

struct DVEXTENTINFO {
  ULONG cb;
  // One of the DVEXTENT_ values below; it tells whether sizelProposed is a size to fit the content
  // to or one to round to whole units.
  DWORD dwExtentMode;
  SIZEL sizelProposed;
};

// Container coordinates are floating point because a HIMETRIC length seldom falls on a whole
// pixel: 100 HIMETRIC at 96 pixels per inch is about 3.78.
struct POINTF {
  float x;
  float y;
};

// Just the 64-bit member is declared, so code that reads the value by low and high halves does not
// compile against this union.
union ULARGE_INTEGER {
  ULONGLONG QuadPart;
};

// Filled in by the site during GetWindowContext, for the control to use when it looks up the
// container's accelerators.
struct OLEINPLACEFRAMEINFO {
  UINT cb;
  BOOL fMDIApp;
  HWND hwndFrame;
  HACCEL haccel;
  // The number of entries in haccel; it must be 0 when the table is null.
  UINT cAccelEntries;
};

struct OLEMENUGROUPWIDTHS {
  // Menu counts for six groups that alternate between container and object, the container's first.
  LONG width[6];
};

// The control's own mnemonics, returned by IOleControl::GetControlInfo. The count is 16 bits wide
// here but a UINT in OLEINPLACEFRAMEINFO, so the two are not interchangeable.
struct CONTROLINFO {
  ULONG cb;
  HACCEL hAccel;
  USHORT cAccel;
  DWORD dwFlags;
};

// Verbs.
inline constexpr LONG OLEIVERB_PRIMARY = 0;
// Negative verbs have a meaning fixed by the platform; zero and above are left to the control to
// define.
inline constexpr LONG OLEIVERB_SHOW = -1;
inline constexpr LONG OLEIVERB_OPEN = -2;
inline constexpr LONG OLEIVERB_HIDE = -3;
inline constexpr LONG OLEIVERB_UIACTIVATE = -4;
inline constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;
inline constexpr LONG OLEIVERB_DISCARDUNDOSTATE = -6;

// These are alternatives, not bits: pass exactly one to IOleObject::Close.
inline constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
inline constexpr DWORD OLECLOSE_NOSAVE = 1;
inline constexpr DWORD OLECLOSE_PROMPTSAVE = 2;

// Each aspect is a single bit. Most slots take one aspect, while IViewObject::SetAdvise takes a
// mask, such as 1 | 4 = 5 for content and icon.
inline constexpr DWORD DVASPECT_CONTENT = 1;
inline constexpr DWORD DVASPECT_THUMBNAIL = 2;
inline constexpr DWORD DVASPECT_ICON = 4;
inline constexpr DWORD DVASPECT_DOCPRINT = 8;
// IViewObjectEx::GetRect's extra aspects.
inline constexpr DWORD DVASPECT_OPAQUE = 16;
// Continues the same bit sequence as the aspects above, so the values can share a mask: 1 | 16 |
// 32 = 49.
inline constexpr DWORD DVASPECT_TRANSPARENT = 32;

// Advise flags.
inline constexpr DWORD ADVF_NODATA = 1;
// These combine: ADVF_PRIMEFIRST | ADVF_ONLYONCE = 6 asks for one notification straight away and
// then ends the connection.
inline constexpr DWORD ADVF_PRIMEFIRST = 2;
inline constexpr DWORD ADVF_ONLYONCE = 4;

// IViewObjectEx answers.
inline constexpr DWORD VIEWSTATUS_OPAQUE = 1;
// The view status is a mask of these bits, whereas the HITRESULT values further down are plain
// numbers.
inline constexpr DWORD VIEWSTATUS_SOLIDBKGND = 2;
inline constexpr DWORD VIEWSTATUS_DVASPECTOPAQUE = 4;
inline constexpr DWORD VIEWSTATUS_DVASPECTTRANSPARENT = 8;
inline constexpr DWORD HITRESULT_OUTSIDE = 0;
inline constexpr DWORD HITRESULT_TRANSPARENT = 1;
inline constexpr DWORD HITRESULT_CLOSE = 2;
// Compare hit results with ==. The value 3 is not a combination of 1 and 2, so testing for
// HITRESULT_TRANSPARENT with & would also match a full hit.
inline constexpr DWORD HITRESULT_HIT = 3;
inline constexpr DWORD DVEXTENT_CONTENT = 0;
inline constexpr DWORD DVEXTENT_INTEGRAL = 1;

// IDataObject::EnumFormatEtc directions.
inline constexpr DWORD DATADIR_GET = 1;
inline constexpr DWORD DATADIR_SET = 2;

// Misc-status bits a control registers.
inline constexpr DWORD OLEMISC_RECOMPOSEONRESIZE = 0x1;
// Bits that combine in one status word: a control that is inside-out and activates when visible
// reports 0x80 | 0x100 = 0x180.
inline constexpr DWORD OLEMISC_CANTLINKINSIDE = 0x10;
inline constexpr DWORD OLEMISC_INSIDEOUT = 0x80;
inline constexpr DWORD OLEMISC_ACTIVATEWHENVISIBLE = 0x100;
// Asks for the client site before the control's state is loaded or initialised.
// OleControlSite::Attach uses that order for each control without reading this bit.
inline constexpr DWORD OLEMISC_SETCLIENTSITEFIRST = 0x20000;

// IOleInPlaceSiteEx::OnInPlaceActivateEx flags.
inline constexpr DWORD ACTIVATE_WINDOWLESS = 1;

// IOleControlSite::TranslateAccelerator modifiers.
inline constexpr DWORD KEYMOD_SHIFT = 0x1;
// Modifiers combine, so Ctrl+Shift arrives as 3. These are not the MK_ values that mouse messages
// and drags use.
inline constexpr DWORD KEYMOD_CONTROL = 0x2;
inline constexpr DWORD KEYMOD_ALT = 0x4;

// Ambient properties a site answers through its IDispatch.
inline constexpr DISPID DISPID_AMBIENT_BACKCOLOR = -701;
// The ids are not contiguous (-703 has no constant here), so look each one up and don't loop over
// a range. OleControlSite keys its table of ambient values by them.
inline constexpr DISPID DISPID_AMBIENT_DISPLAYNAME = -702;
inline constexpr DISPID DISPID_AMBIENT_FORECOLOR = -704;
inline constexpr DISPID DISPID_AMBIENT_LOCALEID = -705;
inline constexpr DISPID DISPID_AMBIENT_MESSAGEREFLECT = -706;
inline constexpr DISPID DISPID_AMBIENT_USERMODE = -709;
inline constexpr DISPID DISPID_AMBIENT_UIDEAD = -710;
inline constexpr DISPID DISPID_AMBIENT_SHOWGRABHANDLES = -711;
inline constexpr DISPID DISPID_AMBIENT_SHOWHATCHING = -712;
inline constexpr DISPID DISPID_AMBIENT_SUPPORTSMNEMONICS = -714;

// The cast is needed because these unsigned literals are too large for a signed 32-bit value; the
// set top bit becomes the sign, which is what FAILED tests.
inline constexpr HRESULT OLE_E_NOT_INPLACEACTIVE = static_cast<HRESULT>(0x80040010u);
inline constexpr HRESULT OLE_E_INVALIDRECT = static_cast<HRESULT>(0x8004000Du);
inline constexpr HRESULT OLEOBJ_E_INVALIDVERB = static_cast<HRESULT>(0x80040181u);
// A success code, as its top bit is clear. SUCCEEDED lets it through, so a caller that cares
// whether the verb was known must compare the value itself.
inline constexpr HRESULT OLEOBJ_S_INVALIDVERB = static_cast<HRESULT>(0x00040180u);
inline constexpr HRESULT OLE_E_NOCONNECTION = static_cast<HRESULT>(0x80040004u);
inline constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = static_cast<HRESULT>(0x80040003u);
inline constexpr HRESULT OLE_E_BLANK = static_cast<HRESULT>(0x80040007u);
inline constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064u);
inline constexpr HRESULT DV_E_LINDEX = static_cast<HRESULT>(0x80040068u);
inline constexpr HRESULT DV_E_DVASPECT = static_cast<HRESULT>(0x8004006Bu);
inline constexpr HRESULT VIEW_E_DRAW = static_cast<HRESULT>(0x80040140u);
// Also a success code: a second freeze of the same view is not an error.
inline constexpr HRESULT VIEW_S_ALREADY_FROZEN = static_cast<HRESULT>(0x00040142u);

// Spells a GUID out field by field so that the table below stays readable. Being inline constexpr,
// each id can sit in a header that many sources include without duplicate definitions.
// QueryInterface compares whole ids, so a single wrong digit makes an interface appear to be
// unsupported.
#define PGR_OLE_IID(name, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
  inline constexpr IID name { d1, d2, d3, { b0, b1, b2, b3, b4, b5, b6, b7 } }

// Many ids in this table share the same tail and differ in their first number alone, which makes a
// copied line easy to get wrong.
PGR_OLE_IID(IID_IPersistStorage, 0x0000010A, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
PGR_OLE_IID(IID_IViewObject, 0x0000010D, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
PGR_OLE_IID(IID_IDataObject, 0x0000010E, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
PGR_OLE_IID(IID_IAdviseSink, 0x0000010F, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
PGR_OLE_IID(IID_IViewObject2, 0x00000127, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
PGR_OLE_IID(IID_IAdviseSinkEx, 0x3AF24290, 0x0C96, 0x11CE, 0xA0, 0xCF, 0x00, 0xAA, 0x00, 0x60,
            0x0A, 0xB8);
// Differs from IID_IAdviseSinkEx above in one digit of the first number, ending in 2 where that
// one ends in 0.
PGR_OLE_IID(IID_IViewObjectEx, 0x3AF24292, 0x0C96, 0x11CE, 0xA0, 0xCF, 0x00, 0xAA, 0x00, 0x60,
            0x0A, 0xB8);
PGR_OLE_IID(IID_IOleInPlaceObjectWindowless, 0x1C2056CC, 0x5EF4, 0x101B, 0x8B, 0xC8, 0x00, 0xAA,
            0x00, 0x3E, 0x3B, 0x29);
PGR_OLE_IID(IID_ISpecifyPropertyPages, 0xB196B28B, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00,
            0x34, 0x1D, 0x07);
PGR_OLE_IID(IID_IQuickActivate, 0xCF51ED10, 0x62FE, 0x11CF, 0xBF, 0x86, 0x00, 0xA0, 0xC9, 0x03,
            0x48, 0x36);
PGR_OLE_IID(IID_IPersist, 0x0000010C, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
PGR_OLE_IID(IID_IOleObject, 0x00000112, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
PGR_OLE_IID(IID_IOleInPlaceObject, 0x00000113, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
PGR_OLE_IID(IID_IOleWindow, 0x00000114, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
PGR_OLE_IID(IID_IOleInPlaceUIWindow, 0x00000115, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
PGR_OLE_IID(IID_IOleInPlaceFrame, 0x00000116, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
PGR_OLE_IID(IID_IOleInPlaceActiveObject, 0x00000117, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
PGR_OLE_IID(IID_IOleClientSite, 0x00000118, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
PGR_OLE_IID(IID_IOleInPlaceSite, 0x00000119, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
PGR_OLE_IID(IID_IParseDisplayName, 0x0000011A, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
PGR_OLE_IID(IID_IOleContainer, 0x0000011B, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
PGR_OLE_IID(IID_IOleInPlaceSiteEx, 0x9C2CAD80, 0x3424, 0x11CF, 0xB6, 0x70, 0x00, 0xAA, 0x00,
            0x4C, 0xD6, 0xD8);
PGR_OLE_IID(IID_IOleControl, 0xB196B288, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34,
            0x1D, 0x07);
// Differs from IID_IOleControl in the last digit of the first number: the control's side ends in
// 8, the site's side in 9.
PGR_OLE_IID(IID_IOleControlSite, 0xB196B289, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00,
            0x34, 0x1D, 0x07);
PGR_OLE_IID(IID_IPersistStreamInit, 0x7FD52380, 0x4E07, 0x101B, 0xAE, 0x2D, 0x08, 0x00, 0x2B,
            0x2E, 0xC7, 0x13);

// The service a site answers when its container is a desktop program (not a web page):
// an id of this system's own. A control asks for it through the site's IServiceProvider;
// the site's own IUnknown is the answer.
PGR_OLE_IID(SID_PgrDesktopContainer, 0x7A3E51C4, 0x0D2B, 0x4F6E, 0x8C, 0x51, 0x2E, 0x94, 0x6B,
            0x1F, 0x30, 0xA7);

#undef PGR_OLE_IID

class PGR_COM_INTERFACE IServiceProvider : public IUnknown {
 public:
  // The service says who should answer and iid says which interface of that answer is wanted, so
  // one provider can hand out objects other than itself. On success the caller owns a reference.
  virtual HRESULT QueryService(REFGUID service, REFIID iid, void** object) = 0;

 protected:
  // Protected and not virtual, here and in the interfaces that follow. Deleting through an
  // interface pointer then fails to compile, so lifetime goes through Release, and a virtual
  // destructor would add slots that the platform's layout does not have.
  ~IServiceProvider() = default;
};

// The common base of the in-place interfaces on both sides. Its slots come first in each of them,
// before the slots the derived interface adds.
class PGR_COM_INTERFACE IOleWindow : public IUnknown {
 public:
  virtual HRESULT GetWindow(HWND* hwnd) = 0;
  virtual HRESULT ContextSensitiveHelp(BOOL enterMode) = 0;

 protected:
  ~IOleWindow() = default;
};

class PGR_COM_INTERFACE IParseDisplayName : public IUnknown {
 public:
  virtual HRESULT ParseDisplayName(IBindCtx* context, LPOLESTR name, ULONG* eaten,
                                   IMoniker** out) = 0;

 protected:
  ~IParseDisplayName() = default;
};

class PGR_COM_INTERFACE IOleContainer : public IParseDisplayName {
 public:
  // Hands out an enumerator over the container's objects; a container that has none to offer
  // should still null the pointer before it fails.
  virtual HRESULT EnumObjects(DWORD flags, IEnumUnknown** out) = 0;
  virtual HRESULT LockContainer(BOOL lock) = 0;

 protected:
  ~IOleContainer() = default;
};

// The first thing a control learns about its container. The control reaches the site's other
// interfaces by QueryInterface on this pointer.
class PGR_COM_INTERFACE IOleClientSite : public IUnknown {
 public:
  virtual HRESULT SaveObject() = 0;
  virtual HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** out) = 0;
  // The caller owns the returned container reference and has to release it.
  virtual HRESULT GetContainer(IOleContainer** out) = 0;
  virtual HRESULT ShowObject() = 0;
  virtual HRESULT OnShowWindow(BOOL show) = 0;
  virtual HRESULT RequestNewObjectLayout() = 0;

 protected:
  ~IOleClientSite() = default;
};

// Needed early because SetActiveObject below takes a pointer to it, while the full definition
// comes later.
class IOleInPlaceActiveObject;

class PGR_COM_INTERFACE IOleInPlaceUIWindow : public IOleWindow {
 public:
  virtual HRESULT GetBorder(RECT* border) = 0;
  // Only asks whether the space could be had; SetBorderSpace is the call that claims it.
  virtual HRESULT RequestBorderSpace(const RECT* widths) = 0;
  virtual HRESULT SetBorderSpace(const RECT* widths) = 0;
  // The frame keeps the object beyond this call, so it must hold its own reference; null withdraws
  // the object.
  virtual HRESULT SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR name) = 0;

 protected:
  ~IOleInPlaceUIWindow() = default;
};

class PGR_COM_INTERFACE IOleInPlaceFrame : public IOleInPlaceUIWindow {
 public:
  virtual HRESULT InsertMenus(HMENU shared, OLEMENUGROUPWIDTHS* widths) = 0;
  virtual HRESULT SetMenu(HMENU shared, HOLEMENU descriptor, HWND activeObject) = 0;
  virtual HRESULT RemoveMenus(HMENU shared) = 0;
  virtual HRESULT SetStatusText(LPCOLESTR text) = 0;
  virtual HRESULT EnableModeless(BOOL enable) = 0;
  // The same name has a different signature in the frame, the control site and the active object.
  // Check the parameters when overriding, as id here is a command and not a set of key modifiers.
  virtual HRESULT TranslateAccelerator(MSG* msg, WORD id) = 0;

 protected:
  ~IOleInPlaceFrame() = default;
};

// The control reports its state changes here in pairs: in-place activation comes before UI
// activation, and UI deactivation before in-place deactivation.
class PGR_COM_INTERFACE IOleInPlaceSite : public IOleWindow {
 public:
  virtual HRESULT CanInPlaceActivate() = 0;
  virtual HRESULT OnInPlaceActivate() = 0;
  virtual HRESULT OnUIActivate() = 0;
  // Both interface pointers carry a reference for the caller. A null document means that the frame
  // is the only window with border space to negotiate.
  virtual HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                   RECT* position, RECT* clip, OLEINPLACEFRAMEINFO* info) = 0;
  virtual HRESULT Scroll(SIZE extent) = 0;
  virtual HRESULT OnUIDeactivate(BOOL undoable) = 0;
  virtual HRESULT OnInPlaceDeactivate() = 0;
  virtual HRESULT DiscardUndoState() = 0;
  virtual HRESULT DeactivateAndUndo() = 0;
  // The control asks to move and does not move itself; it takes the new position when the
  // container answers through IOleInPlaceObject::SetObjectRects.
  virtual HRESULT OnPosRectChange(const RECT* position) = 0;

 protected:
  ~IOleInPlaceSite() = default;
};

class PGR_COM_INTERFACE IOleInPlaceSiteEx : public IOleInPlaceSite {
 public:
  // Used in place of OnInPlaceActivate, not in addition to it. A site that refuses
  // ACTIVATE_WINDOWLESS expects the control to create a window.
  virtual HRESULT OnInPlaceActivateEx(BOOL* noRedraw, DWORD flags) = 0;
  virtual HRESULT OnInPlaceDeactivateEx(BOOL noRedraw) = 0;
  virtual HRESULT RequestUIActivate() = 0;

 protected:
  ~IOleInPlaceSiteEx() = default;
};

class PGR_COM_INTERFACE IOleControlSite : public IUnknown {
 public:
  virtual HRESULT OnControlInfoChanged() = 0;
  virtual HRESULT LockInPlaceActive(BOOL lock) = 0;
  virtual HRESULT GetExtendedControl(IDispatch** out) = 0;
  // Either pointer may be the output: the direction bit in flags decides which one is read and
  // which one is written.
  virtual HRESULT TransformCoords(POINTL* himetric, POINTF* container, DWORD flags) = 0;
  virtual HRESULT TranslateAccelerator(MSG* msg, DWORD modifiers) = 0;
  virtual HRESULT OnFocus(BOOL gotFocus) = 0;
  virtual HRESULT ShowPropertyFrame() = 0;

 protected:
  ~IOleControlSite() = default;
};

// The sink of a control's property changes (its connection point's interface).
class PGR_COM_INTERFACE IPropertyNotifySink : public IUnknown {
 public:
  virtual HRESULT OnChanged(DISPID id) = 0;
  // S_OK lets the property change; S_FALSE refuses it.
  virtual HRESULT OnRequestEdit(DISPID id) = 0;

 protected:
  ~IPropertyNotifySink() = default;
};

class PGR_COM_INTERFACE IAdviseSink : public IUnknown {
 public:
  // The notifications return nothing, so a sink cannot report a failure. The medium still belongs
  // to the caller once the call returns.
  virtual void OnDataChange(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual void OnViewChange(DWORD aspect, LONG index) = 0;
  virtual void OnRename(IMoniker* moniker) = 0;
  virtual void OnSave() = 0;
  virtual void OnClose() = 0;

 protected:
  ~IAdviseSink() = default;
};

class PGR_COM_INTERFACE IAdviseSinkEx : public IAdviseSink {
 public:
  virtual void OnViewStatusChange(DWORD viewStatus) = 0;

 protected:
  ~IAdviseSinkEx() = default;
};

class PGR_COM_INTERFACE IDataObject : public IUnknown {
 public:
  // The object allocates the medium and the caller frees it; in GetDataHere the caller supplies
  // the medium and keeps it.
  virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT QueryGetData(FORMATETC* format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
  // With release set, ownership of the medium passes to the object when the call succeeds;
  // otherwise the caller still frees it.
  virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
  virtual HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) = 0;
  virtual HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink,
                          DWORD* connection) = 0;
  virtual HRESULT DUnadvise(DWORD connection) = 0;
  virtual HRESULT EnumDAdvise(IEnumSTATDATA** out) = 0;

 protected:
  ~IDataObject() = default;
};
// The name IOleObject's slots have always used here.
using IOleDataObject = IDataObject;

class PGR_COM_INTERFACE IOleObject : public IUnknown {
 public:
  // Passing null detaches the site. The control has to drop its references to the site then, or
  // the two keep each other alive.
  virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
  virtual HRESULT SetHostNames(LPCOLESTR containerApp, LPCOLESTR containerObject) = 0;
  virtual HRESULT Close(DWORD saveOption) = 0;
  virtual HRESULT SetMoniker(DWORD which, IMoniker* moniker) = 0;
  virtual HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** out) = 0;
  virtual HRESULT InitFromData(IOleDataObject* data, BOOL creation, DWORD reserved) = 0;
  virtual HRESULT GetClipboardData(DWORD reserved, IOleDataObject** out) = 0;
  // The control may call the site's activation methods before this returns, so whatever those
  // methods read must be in place beforehand.
  virtual HRESULT DoVerb(LONG verb, MSG* msg, IOleClientSite* site, LONG index, HWND parent,
                         const RECT* position) = 0;
  virtual HRESULT EnumVerbs(IEnumOLEVERB** out) = 0;
  virtual HRESULT Update() = 0;
  virtual HRESULT IsUpToDate() = 0;
  virtual HRESULT GetUserClassID(CLSID* clsid) = 0;
  virtual HRESULT GetUserType(DWORD form, LPOLESTR* type) = 0;
  virtual HRESULT SetExtent(DWORD aspect, SIZEL* size) = 0;
  virtual HRESULT GetExtent(DWORD aspect, SIZEL* size) = 0;
  // The cookie is the only way to end the connection through Unadvise, so the caller must keep it.
  virtual HRESULT Advise(IAdviseSink* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT EnumAdvise(IEnumSTATDATA** out) = 0;
  virtual HRESULT GetMiscStatus(DWORD aspect, DWORD* status) = 0;
  virtual HRESULT SetColorScheme(LOGPALETTE* palette) = 0;

 protected:
  ~IOleObject() = default;
};

class PGR_COM_INTERFACE IOleInPlaceObject : public IOleWindow {
 public:
  virtual HRESULT InPlaceDeactivate() = 0;
  virtual HRESULT UIDeactivate() = 0;
  // Both rectangles are in the coordinates of the container's window; the visible part of the
  // control is where they overlap.
  virtual HRESULT SetObjectRects(const RECT* position, const RECT* clip) = 0;
  virtual HRESULT ReactivateAndUndo() = 0;

 protected:
  ~IOleInPlaceObject() = default;
};

// What a windowless control takes from its container instead of a window's messages.
class PGR_COM_INTERFACE IOleInPlaceObjectWindowless : public IOleInPlaceObject {
 public:
  // S_OK when the control handled the message (*result its answer); S_FALSE leaves it to
  // the container's default processing.
  virtual HRESULT OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                  LRESULT* result) = 0;
  // Returns the platform's drop target and not this layer's class of the similar name, so the two
  // pointers cannot be exchanged.
  virtual HRESULT GetDropTarget(IOleDropTarget** target) = 0;

 protected:
  ~IOleInPlaceObjectWindowless() = default;
};

class PGR_COM_INTERFACE IOleInPlaceActiveObject : public IOleWindow {
 public:
  // S_OK when the control used the key; S_FALSE leaves it to the container.
  virtual HRESULT TranslateAccelerator(MSG* msg) = 0;
  virtual HRESULT OnFrameWindowActivate(BOOL activate) = 0;
  virtual HRESULT OnDocWindowActivate(BOOL activate) = 0;
  virtual HRESULT ResizeBorder(const RECT* border, IOleInPlaceUIWindow* window,
                               BOOL frameWindow) = 0;
  virtual HRESULT EnableModeless(BOOL enable) = 0;

 protected:
  ~IOleInPlaceActiveObject() = default;
};

class PGR_COM_INTERFACE IOleControl : public IUnknown {
 public:
  virtual HRESULT GetControlInfo(CONTROLINFO* info) = 0;
  virtual HRESULT OnMnemonic(MSG* msg) = 0;
  virtual HRESULT OnAmbientPropertyChange(DISPID id) = 0;
  // Calls nest: each TRUE needs a matching FALSE before events flow again.
  virtual HRESULT FreezeEvents(BOOL freeze) = 0;

 protected:
  ~IOleControl() = default;
};

class PGR_COM_INTERFACE IPersist : public IUnknown {
 public:
  virtual HRESULT GetClassID(CLSID* clsid) = 0;

 protected:
  ~IPersist() = default;
};

class PGR_COM_INTERFACE IPersistStreamInit : public IPersist {
 public:
  // Answers S_OK for changed and S_FALSE for unchanged. Both are success codes, so compare with
  // S_OK instead of using SUCCEEDED.
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* stream) = 0;
  virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
  // A new object gets either this or Load, not both; it is how a control without saved state sets
  // its defaults.
  virtual HRESULT InitNew() = 0;

 protected:
  ~IPersistStreamInit() = default;
};

class PGR_COM_INTERFACE IPersistStorage : public IPersist {
 public:
  virtual HRESULT IsDirty() = 0;
  // Sits second here but last in IPersistStreamInit, so neither list of slots can be copied from
  // the other.
  virtual HRESULT InitNew(IStorage* storage) = 0;
  virtual HRESULT Load(IStorage* storage) = 0;
  virtual HRESULT Save(IStorage* storage, BOOL sameAsLoad) = 0;
  virtual HRESULT SaveCompleted(IStorage* storage) = 0;
  // Makes the object let go of its storage; it must not touch that storage again until
  // SaveCompleted gives it one.
  virtual HRESULT HandsOffStorage() = 0;

 protected:
  ~IPersistStorage() = default;
};

// The view faces: drawing into a caller's device context, the object's extent and shape.
// Bounds are in the device context's logical units; extents in HIMETRIC.
using ViewContinueProc = BOOL (*)(ULONG_PTR);

class PGR_COM_INTERFACE IViewObject : public IUnknown {
 public:
  virtual HRESULT Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* target,
                       HDC targetInfo, HDC draw, const RECTL* bounds, const RECTL* metafileBounds,
                       ViewContinueProc shouldContinue, ULONG_PTR continueValue) = 0;
  virtual HRESULT GetColorSet(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* target,
                              HDC targetInfo, LOGPALETTE** colors) = 0;
  // The key pairs this call with Unfreeze, which takes nothing else to find the view.
  virtual HRESULT Freeze(DWORD aspect, LONG index, void* aspectInfo, DWORD* key) = 0;
  virtual HRESULT Unfreeze(DWORD key) = 0;
  virtual HRESULT SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) = 0;
  virtual HRESULT GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) = 0;

 protected:
  ~IViewObject() = default;
};

class PGR_COM_INTERFACE IViewObject2 : public IViewObject {
 public:
  virtual HRESULT GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* target, SIZEL* size) = 0;

 protected:
  ~IViewObject2() = default;
};

class PGR_COM_INTERFACE IViewObjectEx : public IViewObject2 {
 public:
  virtual HRESULT GetRect(DWORD aspect, RECTL* rect) = 0;
  virtual HRESULT GetViewStatus(DWORD* status) = 0;
  // The slot's own success only means that the test ran; the answer is the HITRESULT value in hit.
  virtual HRESULT QueryHitPoint(DWORD aspect, const RECT* bounds, POINT location, LONG closeHint,
                                DWORD* hit) = 0;
  virtual HRESULT QueryHitRect(DWORD aspect, const RECT* bounds, const RECT* location,
                               LONG closeHint, DWORD* hit) = 0;
  virtual HRESULT GetNaturalExtent(DWORD aspect, LONG index, DVTARGETDEVICE* target,
                                   HDC targetInfo, DVEXTENTINFO* info, SIZEL* size) = 0;

 protected:
  ~IViewObjectEx() = default;
};

class PGR_COM_INTERFACE ISpecifyPropertyPages : public IUnknown {
 public:
  virtual HRESULT GetPages(CAUUID* pages) = 0;

 protected:
  ~ISpecifyPropertyPages() = default;
};

// What a container hands a control to activate it in one call.
struct QACONTAINER {
  // The size of the struct, set by the container before the call so that the control can tell
  // which layout it was given.
  ULONG cbSize;
  // The pointers in this struct are lent for the call, so a control that keeps one has to add its
  // own reference.
  IOleClientSite* pClientSite;
  IAdviseSinkEx* pAdviseSink;
  IPropertyNotifySink* pPropertyNotifySink;
  IUnknown* pUnkEventSink;
  DWORD dwAmbientFlags;
  OLE_COLOR colorFore;
  OLE_COLOR colorBack;
  IFont* pFont;
  IOleUndoManager* pUndoMgr;
  DWORD dwAppearance;
  LONG lcid;
  HPALETTE hpal;
  IBindHost* pBindHost;
  IOleControlSite* pOleControlSite;
  IServiceProvider* pServiceProvider;
};

// What the control answers.
struct QACONTROL {
  ULONG cbSize;
  DWORD dwMiscStatus;
  DWORD dwViewStatus;
  // The two cookies identify connections the control made for the container, which needs them
  // later to disconnect its sinks.
  DWORD dwEventCookie;
  DWORD dwPropNotifyCookie;
  DWORD dwPointerActivationPolicy;
};

class PGR_COM_INTERFACE IQuickActivate : public IUnknown {
 public:
  virtual HRESULT QuickActivate(QACONTAINER* container, QACONTROL* control) = 0;
  virtual HRESULT SetContentExtent(SIZEL* size) = 0;
  virtual HRESULT GetContentExtent(SIZEL* size) = 0;

 protected:
  ~IQuickActivate() = default;
};
