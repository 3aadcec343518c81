#pragma once
// The interfaces of control containment: what a container's site offers a control
// (IOleClientSite, IOleInPlaceSite(Ex), IOleControlSite, IServiceProvider, the frame) and
// what a control offers its container (IOleObject, IOleInPlaceObject,
// IOleInPlaceActiveObject, IOleControl, IPersistStreamInit). Slots follow the platform's
// order; the types that only travel through slots this layer never uses (monikers,
// storages, streams, data objects, enumerators) are declared and never defined.

#include "platform/com/com_types.h"
#include "platform/gdi/gdi_types.h"
#include "platform/ui/ole_dragdrop.h"  // POINTL
#include "platform/ui/ui_types.h"

class IMoniker;
class IBindCtx;
class IEnumUnknown;
class IEnumOLEVERB;
class IEnumSTATDATA;
class IAdviseSink;
class IStream;
class IOleDataObject;  // the platform's IDataObject; never used here
struct LOGPALETTE;

using HACCEL = void*;
using HOLEMENU = void*;

struct SIZEL {
  LONG cx;
  LONG cy;
};

struct POINTF {
  float x;
  float y;
};

union ULARGE_INTEGER {
  ULONGLONG QuadPart;
};

struct OLEINPLACEFRAMEINFO {
  UINT cb;
  BOOL fMDIApp;
  HWND hwndFrame;
  HACCEL haccel;
  UINT cAccelEntries;
};

struct OLEMENUGROUPWIDTHS {
  LONG width[6];
};

struct CONTROLINFO {
  ULONG cb;
  HACCEL hAccel;
  USHORT cAccel;
  DWORD dwFlags;
};

// Verbs.
inline constexpr LONG OLEIVERB_PRIMARY = 0;
inline constexpr LONG OLEIVERB_SHOW = -1;
inline constexpr LONG OLEIVERB_OPEN = -2;
inline constexpr LONG OLEIVERB_HIDE = -3;
inline constexpr LONG OLEIVERB_UIACTIVATE = -4;
inline constexpr LONG OLEIVERB_INPLACEACTIVATE = -5;
inline constexpr LONG OLEIVERB_DISCARDUNDOSTATE = -6;

inline constexpr DWORD OLECLOSE_SAVEIFDIRTY = 0;
inline constexpr DWORD OLECLOSE_NOSAVE = 1;
inline constexpr DWORD OLECLOSE_PROMPTSAVE = 2;

inline constexpr DWORD DVASPECT_CONTENT = 1;

// Misc-status bits a control registers.
inline constexpr DWORD OLEMISC_RECOMPOSEONRESIZE = 0x1;
inline constexpr DWORD OLEMISC_CANTLINKINSIDE = 0x10;
inline constexpr DWORD OLEMISC_INSIDEOUT = 0x80;
inline constexpr DWORD OLEMISC_ACTIVATEWHENVISIBLE = 0x100;
inline constexpr DWORD OLEMISC_SETCLIENTSITEFIRST = 0x20000;

// IOleInPlaceSiteEx::OnInPlaceActivateEx flags.
inline constexpr DWORD ACTIVATE_WINDOWLESS = 1;

// IOleControlSite::TranslateAccelerator modifiers.
inline constexpr DWORD KEYMOD_SHIFT = 0x1;
inline constexpr DWORD KEYMOD_CONTROL = 0x2;
inline constexpr DWORD KEYMOD_ALT = 0x4;

// Ambient properties a site answers through its IDispatch.
inline constexpr DISPID DISPID_AMBIENT_BACKCOLOR = -701;
inline constexpr DISPID DISPID_AMBIENT_DISPLAYNAME = -702;
inline constexpr DISPID DISPID_AMBIENT_FORECOLOR = -704;
inline constexpr DISPID DISPID_AMBIENT_LOCALEID = -705;
inline constexpr DISPID DISPID_AMBIENT_MESSAGEREFLECT = -706;
inline constexpr DISPID DISPID_AMBIENT_USERMODE = -709;
inline constexpr DISPID DISPID_AMBIENT_UIDEAD = -710;
inline constexpr DISPID DISPID_AMBIENT_SHOWGRABHANDLES = -711;
inline constexpr DISPID DISPID_AMBIENT_SHOWHATCHING = -712;
inline constexpr DISPID DISPID_AMBIENT_SUPPORTSMNEMONICS = -714;

inline constexpr HRESULT OLE_E_NOT_INPLACEACTIVE = static_cast<HRESULT>(0x80040010u);
inline constexpr HRESULT OLE_E_INVALIDRECT = static_cast<HRESULT>(0x8004000Du);
inline constexpr HRESULT OLEOBJ_E_INVALIDVERB = static_cast<HRESULT>(0x80040181u);
inline constexpr HRESULT OLEOBJ_S_INVALIDVERB = static_cast<HRESULT>(0x00040180u);
inline constexpr HRESULT OLE_E_NOCONNECTION = static_cast<HRESULT>(0x80040004u);

#define PGR_OLE_IID(name, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7) \
  inline constexpr IID name { d1, d2, d3, { b0, b1, b2, b3, b4, b5, b6, b7 } }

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

class IServiceProvider : public IUnknown {
 public:
  virtual HRESULT QueryService(REFGUID service, REFIID iid, void** object) = 0;

 protected:
  ~IServiceProvider() = default;
};

class IOleWindow : public IUnknown {
 public:
  virtual HRESULT GetWindow(HWND* hwnd) = 0;
  virtual HRESULT ContextSensitiveHelp(BOOL enterMode) = 0;

 protected:
  ~IOleWindow() = default;
};

class IParseDisplayName : public IUnknown {
 public:
  virtual HRESULT ParseDisplayName(IBindCtx* context, LPOLESTR name, ULONG* eaten,
                                   IMoniker** out) = 0;

 protected:
  ~IParseDisplayName() = default;
};

class IOleContainer : public IParseDisplayName {
 public:
  virtual HRESULT EnumObjects(DWORD flags, IEnumUnknown** out) = 0;
  virtual HRESULT LockContainer(BOOL lock) = 0;

 protected:
  ~IOleContainer() = default;
};

class IOleClientSite : public IUnknown {
 public:
  virtual HRESULT SaveObject() = 0;
  virtual HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** out) = 0;
  virtual HRESULT GetContainer(IOleContainer** out) = 0;
  virtual HRESULT ShowObject() = 0;
  virtual HRESULT OnShowWindow(BOOL show) = 0;
  virtual HRESULT RequestNewObjectLayout() = 0;

 protected:
  ~IOleClientSite() = default;
};

class IOleInPlaceActiveObject;

class IOleInPlaceUIWindow : public IOleWindow {
 public:
  virtual HRESULT GetBorder(RECT* border) = 0;
  virtual HRESULT RequestBorderSpace(const RECT* widths) = 0;
  virtual HRESULT SetBorderSpace(const RECT* widths) = 0;
  virtual HRESULT SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR name) = 0;

 protected:
  ~IOleInPlaceUIWindow() = default;
};

class IOleInPlaceFrame : public IOleInPlaceUIWindow {
 public:
  virtual HRESULT InsertMenus(HMENU shared, OLEMENUGROUPWIDTHS* widths) = 0;
  virtual HRESULT SetMenu(HMENU shared, HOLEMENU descriptor, HWND activeObject) = 0;
  virtual HRESULT RemoveMenus(HMENU shared) = 0;
  virtual HRESULT SetStatusText(LPCOLESTR text) = 0;
  virtual HRESULT EnableModeless(BOOL enable) = 0;
  virtual HRESULT TranslateAccelerator(MSG* msg, WORD id) = 0;

 protected:
  ~IOleInPlaceFrame() = default;
};

class IOleInPlaceSite : public IOleWindow {
 public:
  virtual HRESULT CanInPlaceActivate() = 0;
  virtual HRESULT OnInPlaceActivate() = 0;
  virtual HRESULT OnUIActivate() = 0;
  virtual HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                   RECT* position, RECT* clip, OLEINPLACEFRAMEINFO* info) = 0;
  virtual HRESULT Scroll(SIZE extent) = 0;
  virtual HRESULT OnUIDeactivate(BOOL undoable) = 0;
  virtual HRESULT OnInPlaceDeactivate() = 0;
  virtual HRESULT DiscardUndoState() = 0;
  virtual HRESULT DeactivateAndUndo() = 0;
  virtual HRESULT OnPosRectChange(const RECT* position) = 0;

 protected:
  ~IOleInPlaceSite() = default;
};

class IOleInPlaceSiteEx : public IOleInPlaceSite {
 public:
  virtual HRESULT OnInPlaceActivateEx(BOOL* noRedraw, DWORD flags) = 0;
  virtual HRESULT OnInPlaceDeactivateEx(BOOL noRedraw) = 0;
  virtual HRESULT RequestUIActivate() = 0;

 protected:
  ~IOleInPlaceSiteEx() = default;
};

class IOleControlSite : public IUnknown {
 public:
  virtual HRESULT OnControlInfoChanged() = 0;
  virtual HRESULT LockInPlaceActive(BOOL lock) = 0;
  virtual HRESULT GetExtendedControl(IDispatch** out) = 0;
  virtual HRESULT TransformCoords(POINTL* himetric, POINTF* container, DWORD flags) = 0;
  virtual HRESULT TranslateAccelerator(MSG* msg, DWORD modifiers) = 0;
  virtual HRESULT OnFocus(BOOL gotFocus) = 0;
  virtual HRESULT ShowPropertyFrame() = 0;

 protected:
  ~IOleControlSite() = default;
};

class IOleObject : public IUnknown {
 public:
  virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
  virtual HRESULT SetHostNames(LPCOLESTR containerApp, LPCOLESTR containerObject) = 0;
  virtual HRESULT Close(DWORD saveOption) = 0;
  virtual HRESULT SetMoniker(DWORD which, IMoniker* moniker) = 0;
  virtual HRESULT GetMoniker(DWORD assign, DWORD which, IMoniker** out) = 0;
  virtual HRESULT InitFromData(IOleDataObject* data, BOOL creation, DWORD reserved) = 0;
  virtual HRESULT GetClipboardData(DWORD reserved, IOleDataObject** out) = 0;
  virtual HRESULT DoVerb(LONG verb, MSG* msg, IOleClientSite* site, LONG index, HWND parent,
                         const RECT* position) = 0;
  virtual HRESULT EnumVerbs(IEnumOLEVERB** out) = 0;
  virtual HRESULT Update() = 0;
  virtual HRESULT IsUpToDate() = 0;
  virtual HRESULT GetUserClassID(CLSID* clsid) = 0;
  virtual HRESULT GetUserType(DWORD form, LPOLESTR* type) = 0;
  virtual HRESULT SetExtent(DWORD aspect, SIZEL* size) = 0;
  virtual HRESULT GetExtent(DWORD aspect, SIZEL* size) = 0;
  virtual HRESULT Advise(IAdviseSink* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT EnumAdvise(IEnumSTATDATA** out) = 0;
  virtual HRESULT GetMiscStatus(DWORD aspect, DWORD* status) = 0;
  virtual HRESULT SetColorScheme(LOGPALETTE* palette) = 0;

 protected:
  ~IOleObject() = default;
};

class IOleInPlaceObject : public IOleWindow {
 public:
  virtual HRESULT InPlaceDeactivate() = 0;
  virtual HRESULT UIDeactivate() = 0;
  virtual HRESULT SetObjectRects(const RECT* position, const RECT* clip) = 0;
  virtual HRESULT ReactivateAndUndo() = 0;

 protected:
  ~IOleInPlaceObject() = default;
};

class IOleInPlaceActiveObject : public IOleWindow {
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

class IOleControl : public IUnknown {
 public:
  virtual HRESULT GetControlInfo(CONTROLINFO* info) = 0;
  virtual HRESULT OnMnemonic(MSG* msg) = 0;
  virtual HRESULT OnAmbientPropertyChange(DISPID id) = 0;
  virtual HRESULT FreezeEvents(BOOL freeze) = 0;

 protected:
  ~IOleControl() = default;
};

class IPersist : public IUnknown {
 public:
  virtual HRESULT GetClassID(CLSID* clsid) = 0;

 protected:
  ~IPersist() = default;
};

class IPersistStreamInit : public IPersist {
 public:
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* stream) = 0;
  virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
  virtual HRESULT InitNew() = 0;

 protected:
  ~IPersistStreamInit() = default;
};
