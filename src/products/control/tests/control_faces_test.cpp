// The control's containment faces as a container meets them: every interface of its map
// answered with one identity (alone and aggregated) and nothing beyond it; the view faces
// drawing the control's picture and describing an opaque rectangle of the control's
// extent; the windowless face declining messages of a windowed control; quick activation
// setting the site and the sinks in one call, or none of them; storage persistence keeping
// the container's storage states while writing nothing; the data object offering no format.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/gdi/tests/gdi_test_util.h"
#include "platform/ui/ole_interfaces.h"
#include "products/control/com/sabrel_ids.h"
#include "products/control/control_object.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/tests/control_test_objects.h"

namespace {

using pgr::gdi::test::Canvas;

const IID kPersistPropertyBag{0x37D84F60, 0x42CB, 0x11CE,
                              {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
const IID kObjectWithSite{0xFC4801A3, 0x2BA9, 0x11CF,
                          {0xA2, 0x29, 0x00, 0xAA, 0x00, 0x3D, 0x73, 0x52}};

struct Face {
  const char* name;
  const IID* iid;
};

// The control's interface map, in its order.
const std::vector<Face>& MapFaces() {
  static const std::vector<Face> faces{
      {"_ISabrel20", &QRavix::IID__ISabrel20},
      {"ISabrinCore20", &QRavix::IID_ISabrinCore20},
      {"IDispatch", &IID_IDispatch},
      {"IViewObjectEx", &IID_IViewObjectEx},
      {"IViewObject2", &IID_IViewObject2},
      {"IViewObject", &IID_IViewObject},
      {"IOleInPlaceObjectWindowless", &IID_IOleInPlaceObjectWindowless},
      {"IOleInPlaceObject", &IID_IOleInPlaceObject},
      {"IOleWindow", &IID_IOleWindow},
      {"IOleInPlaceActiveObject", &IID_IOleInPlaceActiveObject},
      {"IOleControl", &IID_IOleControl},
      {"IOleObject", &IID_IOleObject},
      {"IPersistStreamInit", &IID_IPersistStreamInit},
      {"IPersist", &IID_IPersist},
      {"ISupportErrorInfo", &IID_ISupportErrorInfo},
      {"IConnectionPointContainer", &IID_IConnectionPointContainer},
      {"ISpecifyPropertyPages", &IID_ISpecifyPropertyPages},
      {"IQuickActivate", &IID_IQuickActivate},
      {"IPersistStorage", &IID_IPersistStorage},
      {"IObjectSafety", &IID_IObjectSafety},
      {"IDataObject", &IID_IDataObject},
      {"IProvideClassInfo", &IID_IProvideClassInfo},
      {"IProvideClassInfo2", &IID_IProvideClassInfo2},
  };
  return faces;
}

class ControlFaces : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiApplication();
    locksBefore_ = QRavixModule::Instance().GetLockCount();
  }
  void TearDown() override {
    EXPECT_EQ(QRavixModule::Instance().GetLockCount(), locksBefore_) << "every control went";
  }
  // A face of a creator-owned control, through QueryInterface as a container gets it.
  template <typename T>
  static T* FaceOf(CQRavixCtrl& control, REFIID iid) {
    void* face = nullptr;
    EXPECT_EQ(control.QueryInterface(iid, &face), S_OK);
    control.Release();  // the creator's control is not freed by its count
    return static_cast<T*>(face);
  }
  // The client site the control holds, without a reference.
  static IOleClientSite* SiteOf(CQRavixCtrl& control) {
    IOleClientSite* site = nullptr;
    EXPECT_EQ(control.GetClientSite(&site), S_OK);
    if (site != nullptr) site->Release();
    return site;
  }
  long locksBefore_ = 0;
};

// Checks every face of the map against `identity`: answered, giving `identity` back for
// IUnknown, and the same pointer when asked again through the face itself.
void ExpectOneIdentity(IUnknown* start, IUnknown* identity) {
  for (const Face& face : MapFaces()) {
    SCOPED_TRACE(face.name);
    IUnknown* answered = nullptr;
    ASSERT_EQ(start->QueryInterface(*face.iid, reinterpret_cast<void**>(&answered)), S_OK);
    ASSERT_NE(answered, nullptr);
    IUnknown* again = nullptr;
    ASSERT_EQ(answered->QueryInterface(*face.iid, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, answered) << "the face answers for itself";
    again->Release();
    IUnknown* seen = nullptr;
    ASSERT_EQ(answered->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&seen)), S_OK);
    EXPECT_EQ(seen, identity);
    seen->Release();
    answered->Release();
  }
  for (const IID* absent : {&kPersistPropertyBag, &kObjectWithSite}) {
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(start->QueryInterface(*absent, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
  }
}

TEST_F(ControlFaces, EveryFaceOfTheMapAnswersWithOneIdentityAloneAndAggregated) {
  IUnknown* alone = nullptr;
  ASSERT_EQ(CreateSabrelControl(nullptr, IID_IUnknown, reinterpret_cast<void**>(&alone)), S_OK);
  ExpectOneIdentity(alone, alone);
  EXPECT_EQ(alone->Release(), 0u) << "every face's reference was given back";

  Outer outer;
  IUnknown* inner = nullptr;
  ASSERT_EQ(CreateSabrelControl(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  outer.inner = inner;
  ExpectOneIdentity(&outer, &outer);
  EXPECT_EQ(outer.refs, 1u) << "the faces counted on the outer object";
  outer.inner = nullptr;
  EXPECT_EQ(inner->Release(), 0u);
}

// ---- the view faces ----

// A view sink that counts its notifications; it may advise itself again or go away from
// its notification.
class ViewSink final : public IAdviseSinkEx {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IAdviseSink || iid == IID_IAdviseSinkEx) {
      *object = static_cast<IAdviseSinkEx*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  void OnDataChange(FORMATETC*, STGMEDIUM*) override {}
  void OnViewChange(DWORD aspect, LONG index) override {
    changes.push_back({aspect, index});
  }
  void OnRename(IMoniker*) override {}
  void OnSave() override {}
  void OnClose() override {}
  void OnViewStatusChange(DWORD) override {}
  ULONG refs = 1;
  std::vector<std::pair<DWORD, LONG>> changes;
};

TEST_F(ControlFaces, DrawPaintsTheWindowBackgroundIntoTheBoundsOnly) {
  CQRavixCtrl control;
  auto* view = FaceOf<IViewObjectEx>(control, IID_IViewObjectEx);
  const COLORREF black = RGB(0, 0, 0);
  const COLORREF window = GetSysColor(COLOR_WINDOW);
  ASSERT_NE(window, black) << "the picture must differ from the canvas";
  Canvas canvas(16, 16, black);
  const RECTL bounds{2, 3, 10, 12};
  ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, canvas.dc(), &bounds,
                       nullptr, nullptr, 0),
            S_OK);
  EXPECT_EQ(canvas.At(2, 3), window);
  EXPECT_EQ(canvas.At(9, 11), window);
  EXPECT_EQ(canvas.At(1, 3), black);
  EXPECT_EQ(canvas.At(10, 11), black) << "right and bottom edges are outside";
  EXPECT_EQ(canvas.At(9, 12), black);

  // What cannot be drawn is refused, and leaves the device context as it was.
  struct Case {
    const char* what;
    DWORD aspect;
    LONG index;
    bool dc;
    const RECTL* bounds;
    ViewContinueProc proceed;
    HRESULT expected;
  };
  const RECTL inverted{10, 3, 2, 12};
  const RECTL whole{0, 0, 16, 16};
  ViewContinueProc stop = [](ULONG_PTR) -> BOOL { return FALSE; };
  ViewContinueProc go = [](ULONG_PTR) -> BOOL { return TRUE; };
  const Case cases[] = {
      {"icon aspect", DVASPECT_ICON, -1, true, &whole, nullptr, OLE_E_BLANK},
      {"thumbnail aspect", DVASPECT_THUMBNAIL, -1, true, &whole, nullptr, OLE_E_BLANK},
      {"a part index", DVASPECT_CONTENT, 0, true, &whole, nullptr, E_INVALIDARG},
      {"no device context", DVASPECT_CONTENT, -1, false, &whole, nullptr, E_INVALIDARG},
      {"no bounds", DVASPECT_CONTENT, -1, true, nullptr, nullptr, E_INVALIDARG},
      {"inverted bounds", DVASPECT_CONTENT, -1, true, &inverted, nullptr, OLE_E_INVALIDRECT},
      {"caller stops", DVASPECT_CONTENT, -1, true, &whole, stop, E_ABORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    canvas.Clear(black);
    EXPECT_EQ(view->Draw(c.aspect, c.index, nullptr, nullptr, nullptr,
                         c.dc ? canvas.dc() : nullptr, c.bounds, nullptr, c.proceed, 7),
              c.expected);
    EXPECT_EQ(canvas.At(5, 5), black) << "nothing drawn";
  }
  canvas.Clear(black);
  EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, canvas.dc(), &whole,
                       nullptr, go, 7),
            S_OK);
  EXPECT_EQ(canvas.At(15, 15), window);

  LOGPALETTE* colors = reinterpret_cast<LOGPALETTE*>(1);
  EXPECT_EQ(view->GetColorSet(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, &colors), S_FALSE);
  EXPECT_EQ(colors, nullptr) << "no palette of its own";
  EXPECT_EQ(view->GetColorSet(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, nullptr),
            E_POINTER);
}

TEST_F(ControlFaces, TheViewKeepsOneAdviseSink) {
  ViewSink first;
  ViewSink second;
  {
    CQRavixCtrl control;
    auto* view = FaceOf<IViewObject2>(control, IID_IViewObject2);
    IAdviseSink* sink = reinterpret_cast<IAdviseSink*>(1);
    DWORD aspects = 9;
    DWORD flags = 9;
    EXPECT_EQ(view->GetAdvise(&aspects, &flags, &sink), S_OK);
    EXPECT_EQ(sink, nullptr);
    EXPECT_EQ(aspects, 0u);
    EXPECT_EQ(flags, 0u);

    ASSERT_EQ(view->SetAdvise(DVASPECT_CONTENT, 0, &first), S_OK);
    EXPECT_EQ(first.refs, 2u) << "the control holds the sink";
    EXPECT_TRUE(first.changes.empty()) << "no notification unless primed";
    ASSERT_EQ(view->GetAdvise(&aspects, &flags, &sink), S_OK);
    EXPECT_EQ(sink, &first);
    EXPECT_EQ(aspects, DVASPECT_CONTENT);
    EXPECT_EQ(flags, 0u);
    sink->Release();
    EXPECT_EQ(view->GetAdvise(nullptr, nullptr, nullptr), S_OK) << "each out value is optional";

    // A new sink replaces the old one; a primed one hears of the view at once.
    ASSERT_EQ(view->SetAdvise(DVASPECT_CONTENT, ADVF_PRIMEFIRST, &second), S_OK);
    EXPECT_EQ(first.refs, 1u) << "the old sink was let go";
    EXPECT_EQ(second.refs, 2u);
    ASSERT_EQ(second.changes.size(), 1u);
    EXPECT_EQ(second.changes[0], (std::pair<DWORD, LONG>{DVASPECT_CONTENT, -1}));
    EXPECT_EQ(control.ViewSink(), &second);

    // Only once: the primed notification is the first and the last.
    ASSERT_EQ(view->SetAdvise(DVASPECT_CONTENT, ADVF_PRIMEFIRST | ADVF_ONLYONCE, &first), S_OK);
    EXPECT_EQ(first.changes.size(), 1u);
    EXPECT_EQ(control.ViewSink(), nullptr);
    EXPECT_EQ(first.refs, 1u);
    EXPECT_EQ(second.refs, 1u);

    ASSERT_EQ(view->SetAdvise(DVASPECT_CONTENT, 0, &first), S_OK);
    EXPECT_EQ(first.refs, 2u);
  }
  EXPECT_EQ(first.refs, 1u) << "the control's going lets its sink go";
  {
    CQRavixCtrl control;
    auto* view = FaceOf<IViewObject>(control, IID_IViewObject);
    ASSERT_EQ(view->SetAdvise(DVASPECT_CONTENT, 0, &second), S_OK);
    ASSERT_EQ(view->SetAdvise(DVASPECT_CONTENT, 0, nullptr), S_OK);
    EXPECT_EQ(second.refs, 1u) << "a null sink removes the one kept";
    EXPECT_EQ(control.ViewSink(), nullptr);
  }
}

TEST_F(ControlFaces, TheViewIsAnOpaqueRectangleOfTheControlsExtent) {
  CQRavixCtrl control;
  auto* view = FaceOf<IViewObjectEx>(control, IID_IViewObjectEx);
  SIZEL size{};
  ASSERT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &size), S_OK);
  EXPECT_EQ(size.cx, 5080);
  EXPECT_EQ(size.cy, 5080);
  EXPECT_EQ(view->GetExtent(DVASPECT_ICON, -1, nullptr, &size), OLE_E_BLANK);
  EXPECT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, nullptr), E_POINTER);

  // The extent the container sets is the view's; the natural extent stays 2 x 2 inches.
  SIZEL set{1000, 2500};
  ASSERT_EQ(control.SetExtent(DVASPECT_CONTENT, &set), S_OK);
  ASSERT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &size), S_OK);
  EXPECT_EQ(size.cx, 1000);
  EXPECT_EQ(size.cy, 2500);
  RECTL rect{};
  for (DWORD aspect : {DVASPECT_CONTENT, DVASPECT_OPAQUE}) {
    ASSERT_EQ(view->GetRect(aspect, &rect), S_OK);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, 1000);
    EXPECT_EQ(rect.bottom, 2500);
  }
  EXPECT_EQ(view->GetRect(DVASPECT_TRANSPARENT, &rect), DV_E_DVASPECT) << "nothing transparent";
  EXPECT_EQ(view->GetRect(DVASPECT_CONTENT, nullptr), E_POINTER);
  DVEXTENTINFO info{sizeof info, DVEXTENT_CONTENT, {300, 400}};
  ASSERT_EQ(view->GetNaturalExtent(DVASPECT_CONTENT, -1, nullptr, nullptr, &info, &size), S_OK);
  EXPECT_EQ(size.cx, 5080);
  EXPECT_EQ(size.cy, 5080);
  info.dwExtentMode = DVEXTENT_INTEGRAL;
  ASSERT_EQ(view->GetNaturalExtent(DVASPECT_CONTENT, -1, nullptr, nullptr, &info, &size), S_OK);
  EXPECT_EQ(size.cx, 300) << "any size fits, the proposed one too";
  EXPECT_EQ(size.cy, 400);
  EXPECT_EQ(view->GetNaturalExtent(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, &size),
            E_POINTER);
  EXPECT_EQ(view->GetNaturalExtent(DVASPECT_CONTENT, -1, nullptr, nullptr, &info, nullptr),
            E_POINTER);

  DWORD status = 0;
  ASSERT_EQ(view->GetViewStatus(&status), S_OK);
  EXPECT_EQ(status & (VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND | VIEWSTATUS_DVASPECTOPAQUE),
            VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND | VIEWSTATUS_DVASPECTOPAQUE);
  EXPECT_EQ(status & VIEWSTATUS_DVASPECTTRANSPARENT, 0u);
  EXPECT_EQ(view->GetViewStatus(nullptr), E_POINTER);

  // Hits: the whole rectangle, and nothing beyond its right and bottom edges.
  const RECT bounds{10, 20, 110, 70};
  struct Point {
    POINT at;
    DWORD hit;
  };
  for (const Point& p : {Point{{10, 20}, HITRESULT_HIT}, Point{{109, 69}, HITRESULT_HIT},
                         Point{{60, 40}, HITRESULT_HIT}, Point{{110, 40}, HITRESULT_OUTSIDE},
                         Point{{60, 70}, HITRESULT_OUTSIDE}, Point{{9, 20}, HITRESULT_OUTSIDE}}) {
    DWORD hit = 99;
    ASSERT_EQ(view->QueryHitPoint(DVASPECT_CONTENT, &bounds, p.at, 0, &hit), S_OK);
    EXPECT_EQ(hit, p.hit) << p.at.x << "," << p.at.y;
  }
  struct Area {
    RECT location;
    DWORD hit;
  };
  for (const Area& a : {Area{{0, 0, 11, 21}, HITRESULT_HIT}, Area{{50, 30, 60, 40}, HITRESULT_HIT},
                        Area{{0, 0, 500, 500}, HITRESULT_HIT}, Area{{0, 0, 10, 20}, HITRESULT_OUTSIDE},
                        Area{{110, 20, 200, 70}, HITRESULT_OUTSIDE}}) {
    DWORD hit = 99;
    ASSERT_EQ(view->QueryHitRect(DVASPECT_CONTENT, &bounds, &a.location, 0, &hit), S_OK);
    EXPECT_EQ(hit, a.hit) << a.location.left << "," << a.location.top << "," << a.location.right
                          << "," << a.location.bottom;
  }
  DWORD hit = 0;
  EXPECT_EQ(view->QueryHitPoint(DVASPECT_CONTENT, nullptr, POINT{1, 1}, 0, &hit), E_POINTER);
  EXPECT_EQ(view->QueryHitPoint(DVASPECT_CONTENT, &bounds, POINT{1, 1}, 0, nullptr), E_POINTER);
  EXPECT_EQ(view->QueryHitRect(DVASPECT_CONTENT, &bounds, nullptr, 0, &hit), E_POINTER);
  EXPECT_EQ(view->QueryHitRect(DVASPECT_CONTENT, nullptr, &bounds, 0, &hit), E_POINTER);
  EXPECT_EQ(view->QueryHitRect(DVASPECT_CONTENT, &bounds, &bounds, 0, nullptr), E_POINTER);
  EXPECT_EQ(view->QueryHitPoint(DVASPECT_ICON, &bounds, POINT{60, 40}, 0, &hit), DV_E_DVASPECT);

  // Freezing: one key for the content, asked twice it says so, and only that key thaws it.
  DWORD key = 0;
  ASSERT_EQ(view->Freeze(DVASPECT_CONTENT, -1, nullptr, &key), S_OK);
  EXPECT_NE(key, 0u);
  DWORD again = 0;
  EXPECT_EQ(view->Freeze(DVASPECT_CONTENT, -1, nullptr, &again), VIEW_S_ALREADY_FROZEN);
  EXPECT_EQ(again, key);
  EXPECT_EQ(view->Unfreeze(key + 1), OLE_E_NOCONNECTION);
  EXPECT_EQ(view->Unfreeze(key), S_OK);
  EXPECT_EQ(view->Unfreeze(key), OLE_E_NOCONNECTION) << "thawed already";
  EXPECT_EQ(view->Freeze(DVASPECT_CONTENT, -1, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(view->Freeze(DVASPECT_ICON, -1, nullptr, &key), OLE_E_BLANK);
}

// ---- in-place, property pages ----

TEST_F(ControlFaces, AWindowedControlTakesNoWindowlessMessagesAndHasNoPages) {
  CQRavixCtrl control;
  auto* windowless = FaceOf<IOleInPlaceObjectWindowless>(control, IID_IOleInPlaceObjectWindowless);
  for (UINT message : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_KEYDOWN, WM_SETCURSOR}) {
    LRESULT result = 42;
    EXPECT_EQ(windowless->OnWindowMessage(message, 0, 0, &result), S_FALSE) << message;
    EXPECT_EQ(result, 0);
  }
  EXPECT_EQ(windowless->OnWindowMessage(WM_MOUSEMOVE, 0, 0, nullptr), E_POINTER);
  IOleDropTarget* target = reinterpret_cast<IOleDropTarget*>(1);
  EXPECT_EQ(windowless->GetDropTarget(&target), E_NOTIMPL);
  EXPECT_EQ(target, nullptr);
  EXPECT_EQ(windowless->GetDropTarget(nullptr), E_POINTER);
  // The in-place part of the face is the containment layer's.
  HWND window = reinterpret_cast<HWND>(1);
  EXPECT_EQ(windowless->GetWindow(&window), E_FAIL) << "not active in place";
  EXPECT_EQ(window, nullptr);

  auto* pages = FaceOf<ISpecifyPropertyPages>(control, IID_ISpecifyPropertyPages);
  CAUUID list{7, reinterpret_cast<GUID*>(1)};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  EXPECT_EQ(list.cElems, 0u);
  EXPECT_EQ(list.pElems, nullptr);
  EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
}

// ---- quick activation ----

class Site final : public IOleClientSite {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
      *object = static_cast<IOleClientSite*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT SaveObject() override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
  ULONG refs = 1;
};

// An event sink: answers the control's event interface unless told not to.
class PropertySink final : public IPropertyNotifySink {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IPropertyNotifySink) {
      *object = static_cast<IPropertyNotifySink*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT OnChanged(DISPID) override { return S_OK; }
  HRESULT OnRequestEdit(DISPID) override { return S_OK; }
  ULONG refs = 1;
};

TEST_F(ControlFaces, QuickActivationSetsTheSiteAndAdvisesTheSinksInOneCall) {
  Site site;
  RecordingEventSink events;
  PropertySink properties;
  ViewSink view;
  {
    CQRavixCtrl control;
    auto* quick = FaceOf<IQuickActivate>(control, IID_IQuickActivate);
    QACONTAINER container{};
    container.cbSize = sizeof container;
    container.pClientSite = &site;
    container.pAdviseSink = &view;
    container.pPropertyNotifySink = &properties;
    container.pUnkEventSink = &events;
    QACONTROL answer{};
    answer.cbSize = sizeof answer;
    answer.dwPointerActivationPolicy = 77;
    ASSERT_EQ(quick->QuickActivate(&container, &answer), S_OK);

    EXPECT_EQ(SiteOf(control), &site);
    ASSERT_NE(answer.dwEventCookie, 0u);
    EXPECT_EQ(control.EventsPoint().SinkAt(answer.dwEventCookie - 1),
              static_cast<IUnknown*>(&events));
    ASSERT_NE(answer.dwPropNotifyCookie, 0u);
    EXPECT_EQ(control.PropertyNotifyPoint().SinkAt(answer.dwPropNotifyCookie - 1),
              static_cast<IUnknown*>(&properties));
    EXPECT_EQ(control.ViewSink(), &view);
    DWORD misc = 0;
    control.GetMiscStatus(DVASPECT_CONTENT, &misc);
    EXPECT_EQ(answer.dwMiscStatus, misc);
    EXPECT_NE(answer.dwViewStatus & VIEWSTATUS_OPAQUE, 0u);
    EXPECT_EQ(answer.dwPointerActivationPolicy, 0u) << "no inactive-pointer handling";

    // The advised sink hears the control's events.
    control.OnOpenPre();
    EXPECT_EQ(events.ids.size(), 1u);

    // The content extent is the control's extent.
    SIZEL size{};
    ASSERT_EQ(quick->GetContentExtent(&size), S_OK);
    EXPECT_EQ(size.cx, 5080);
    EXPECT_EQ(size.cy, 5080);
    SIZEL set{640, 480};
    ASSERT_EQ(quick->SetContentExtent(&set), S_OK);
    SIZEL seen{};
    ASSERT_EQ(control.GetExtent(DVASPECT_CONTENT, &seen), S_OK);
    EXPECT_EQ(seen.cx, 640);
    EXPECT_EQ(seen.cy, 480);
    EXPECT_EQ(quick->GetContentExtent(nullptr), E_POINTER);
    EXPECT_EQ(quick->SetContentExtent(nullptr), E_POINTER);
    control.SetClientSite(nullptr);
  }
  EXPECT_EQ(site.refs, 1u);
  EXPECT_EQ(events.refs, 1u) << "the sinks were let go with the control";
  EXPECT_EQ(properties.refs, 1u);
  EXPECT_EQ(view.refs, 1u);
}

TEST_F(ControlFaces, AFailedQuickActivationLeavesNothingSet) {
  Site site;
  RecordingEventSink deaf(nullptr, {}, false);
  RecordingEventSink events;
  PropertySink properties;
  ViewSink view;
  CQRavixCtrl control;
  auto* quick = FaceOf<IQuickActivate>(control, IID_IQuickActivate);
  QACONTAINER container{};
  container.cbSize = sizeof container;
  container.pClientSite = &site;
  container.pAdviseSink = &view;
  container.pPropertyNotifySink = &properties;
  container.pUnkEventSink = &deaf;
  QACONTROL answer{};
  answer.cbSize = sizeof answer;
  EXPECT_EQ(quick->QuickActivate(&container, &answer), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(SiteOf(control), nullptr);
  EXPECT_EQ(control.EventsPoint().SinkCount(), 0u);
  EXPECT_EQ(control.PropertyNotifyPoint().SinkCount(), 0u);
  EXPECT_EQ(control.ViewSink(), nullptr);
  EXPECT_EQ(answer.dwEventCookie, 0u);
  EXPECT_EQ(answer.dwPropNotifyCookie, 0u);
  EXPECT_EQ(site.refs, 1u);

  EXPECT_EQ(quick->QuickActivate(nullptr, &answer), E_POINTER);
  EXPECT_EQ(quick->QuickActivate(&container, nullptr), E_POINTER);
  container.pUnkEventSink = &events;
  container.cbSize = offsetof(QACONTAINER, pUnkEventSink);
  EXPECT_EQ(quick->QuickActivate(&container, &answer), E_INVALIDARG) << "too short to hold the sinks";
  container.cbSize = sizeof container;
  answer.cbSize = offsetof(QACONTROL, dwPropNotifyCookie);
  EXPECT_EQ(quick->QuickActivate(&container, &answer), E_INVALIDARG) << "no room for the cookies";
  EXPECT_EQ(SiteOf(control), nullptr);

  // A record without the activation policy is still answered, and nothing past it written.
  struct Shorter {
    QACONTROL head;
  } shorter{};
  shorter.head.cbSize = offsetof(QACONTROL, dwPointerActivationPolicy);
  shorter.head.dwPointerActivationPolicy = 77;
  ASSERT_EQ(quick->QuickActivate(&container, &shorter.head), S_OK);
  EXPECT_NE(shorter.head.dwEventCookie, 0u);
  EXPECT_EQ(shorter.head.dwPointerActivationPolicy, 77u);
  control.SetClientSite(nullptr);
  control.SetAdvise(0, 0, nullptr);
}

// ---- storage persistence and data ----

TEST_F(ControlFaces, StoragePersistenceWalksTheContainersStatesAndKeepsNothing) {
  CQRavixCtrl control;
  auto* storage = FaceOf<IPersistStorage>(control, IID_IPersistStorage);
  // Never touched: the control writes and reads nothing.
  int place = 0;
  auto* stg = reinterpret_cast<IStorage*>(&place);
  CLSID clsid{};
  ASSERT_EQ(storage->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, QRavix::GetControlIds().clsid);
  EXPECT_EQ(storage->GetClassID(nullptr), E_POINTER);
  EXPECT_EQ(storage->IsDirty(), S_FALSE);

  struct Step {
    const char* what;
    HRESULT (*call)(IPersistStorage*, IStorage*);
    bool withStorage;
    HRESULT expected;
  };
  auto initNew = [](IPersistStorage* p, IStorage* s) { return p->InitNew(s); };
  auto load = [](IPersistStorage* p, IStorage* s) { return p->Load(s); };
  auto save = [](IPersistStorage* p, IStorage* s) { return p->Save(s, TRUE); };
  auto completed = [](IPersistStorage* p, IStorage* s) { return p->SaveCompleted(s); };
  auto handsOff = [](IPersistStorage* p, IStorage*) { return p->HandsOffStorage(); };
  const Step steps[] = {
      {"save before any storage", save, true, E_UNEXPECTED},
      {"completed before any save", completed, true, E_UNEXPECTED},
      {"hands off before any storage", handsOff, false, E_UNEXPECTED},
      {"init without storage", initNew, false, E_POINTER},
      {"init", initNew, true, S_OK},
      {"init again", initNew, true, CO_E_ALREADYINITIALIZED},
      {"load after init", load, true, CO_E_ALREADYINITIALIZED},
      {"completed without a save", completed, true, E_UNEXPECTED},
      {"save without storage", save, false, E_POINTER},
      {"save", save, true, S_OK},
      {"completed onto the same storage", completed, false, S_OK},
      {"save again", save, true, S_OK},
      {"hands off after the save", handsOff, false, S_OK},
      {"completed without a new storage", completed, false, E_INVALIDARG},
      {"completed onto a new storage", completed, true, S_OK},
      {"hands off in normal use", handsOff, false, S_OK},
      {"completed back onto a storage", completed, true, S_OK},
      {"dirty never", [](IPersistStorage* p, IStorage*) { return p->IsDirty(); }, false, S_FALSE},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.call(storage, step.withStorage ? stg : nullptr), step.expected) << step.what;
  }
  // Load is the other way into use.
  CQRavixCtrl other;
  auto* loaded = FaceOf<IPersistStorage>(other, IID_IPersistStorage);
  EXPECT_EQ(loaded->Load(nullptr), E_POINTER);
  EXPECT_EQ(loaded->Load(stg), S_OK);
  EXPECT_EQ(loaded->InitNew(stg), CO_E_ALREADYINITIALIZED);
  EXPECT_EQ(loaded->Save(stg, FALSE), S_OK);
}

TEST_F(ControlFaces, TheDataObjectOffersNoFormat) {
  CQRavixCtrl control;
  auto* data = FaceOf<IDataObject>(control, IID_IDataObject);
  const WORD cfText = 1;
  const WORD cfBitmap = 2;
  const WORD cfMetafile = 3;
  const WORD cfUnicode = 13;
  const WORD cfRegistered = 0xC0F0;
  for (WORD format : {cfText, cfBitmap, cfMetafile, cfUnicode, cfRegistered}) {
    for (DWORD aspect : {DVASPECT_CONTENT, DVASPECT_ICON}) {
      SCOPED_TRACE(std::to_string(format) + "/" + std::to_string(aspect));
      FORMATETC asked{format, nullptr, aspect, -1, 0xFFFFFFFFu};
      STGMEDIUM medium{};
      EXPECT_EQ(data->GetData(&asked, &medium), DV_E_FORMATETC);
      EXPECT_EQ(data->GetDataHere(&asked, &medium), DV_E_FORMATETC);
      EXPECT_EQ(data->QueryGetData(&asked), DV_E_FORMATETC);
      FORMATETC canonical{};
      canonical.ptd = reinterpret_cast<DVTARGETDEVICE*>(1);
      EXPECT_EQ(data->GetCanonicalFormatEtc(&asked, &canonical), DV_E_FORMATETC);
      EXPECT_EQ(canonical.ptd, nullptr);
      EXPECT_EQ(data->SetData(&asked, &medium, TRUE), DV_E_FORMATETC);
      ViewSink sink;
      DWORD connection = 5;
      EXPECT_EQ(data->DAdvise(&asked, 0, &sink, &connection), OLE_E_ADVISENOTSUPPORTED);
      EXPECT_EQ(connection, 0u);
      EXPECT_EQ(sink.refs, 1u) << "not kept";
    }
  }
  for (DWORD direction : {DATADIR_GET, DATADIR_SET}) {
    IEnumFORMATETC* formats = reinterpret_cast<IEnumFORMATETC*>(1);
    EXPECT_EQ(data->EnumFormatEtc(direction, &formats), E_NOTIMPL);
    EXPECT_EQ(formats, nullptr);
  }
  EXPECT_EQ(data->DUnadvise(1), OLE_E_ADVISENOTSUPPORTED);
  IEnumSTATDATA* advised = reinterpret_cast<IEnumSTATDATA*>(1);
  EXPECT_EQ(data->EnumDAdvise(&advised), OLE_E_ADVISENOTSUPPORTED);
  EXPECT_EQ(advised, nullptr);

  FORMATETC asked{cfText, nullptr, DVASPECT_CONTENT, -1, 1};
  STGMEDIUM medium{};
  ViewSink sink;
  DWORD connection = 0;
  EXPECT_EQ(data->GetData(nullptr, &medium), E_POINTER);
  EXPECT_EQ(data->GetData(&asked, nullptr), E_POINTER);
  EXPECT_EQ(data->GetDataHere(nullptr, &medium), E_POINTER);
  EXPECT_EQ(data->QueryGetData(nullptr), E_POINTER);
  EXPECT_EQ(data->GetCanonicalFormatEtc(&asked, nullptr), E_POINTER);
  EXPECT_EQ(data->SetData(&asked, nullptr, FALSE), E_POINTER);
  EXPECT_EQ(data->EnumFormatEtc(DATADIR_GET, nullptr), E_POINTER);
  EXPECT_EQ(data->DAdvise(&asked, 0, &sink, nullptr), E_POINTER);
  EXPECT_EQ(data->DAdvise(nullptr, 0, &sink, &connection), E_POINTER);
  EXPECT_EQ(data->DAdvise(&asked, 0, nullptr, &connection), E_POINTER);
  EXPECT_EQ(data->EnumDAdvise(nullptr), E_POINTER);
}

}  // namespace
