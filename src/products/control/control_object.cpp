#include "products/control/engine/control_handlers.h"
#include "products/control/control_object.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <new>
#include <utility>

#include "lib/base/kx_module.h"
#include "lib/base/qtl_trace.h"
#include "lib/qfm/ui/qfm_window.h"
#include "lib/rm/rm_console.h"
#include "lib/skins/skin_view.h"
#include "platform/gdi/gdi.h"
#include "platform/sys/codepage.h"
#include "platform/sys/sync.h"
#include "platform/sys/tick.h"
#include "platform/ui/focus.h"
#include "platform/ui/message.h"
#include "platform/ui/ole_page.h"
#include "platform/ui/ole_site.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "products/control/com/aux_crm_id.h"
#include "products/control/com/sabrel_ids.h"
#include "products/control/com/sabrel_type_lib.h"
#include "products/control/control_window.h"
#include "products/control/driver/networker.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/ui_task.h"
#include "products/control/hook_key_record.h"
#include "products/control/ui/builtin_dialogs.h"
#include "products/control/ui/string_table.h"

namespace QRavix {

const ControlIds& GetControlIds() {
  static const ControlIds ids{CLSID_Sabrel20, DIID__ISabrinControlCP20, IID_ISabrelTrace};
  return ids;
}

}  // namespace QRavix

namespace {

// The class and the window share one window procedure; the control is the window's user
// data from WM_NCCREATE to WM_NCDESTROY.
LRESULT ControlWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* control = reinterpret_cast<CQRavixCtrl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (control == nullptr) {
    // A window whose control went first: its UI tasks are freed unrun.
    if (message == CQRavixCtrl::kUiTaskMessage) {
      delete reinterpret_cast<KxUiTask*>(wParam);
      return 0;
    }
    if (message == CQRavixCtrl::kHookKeyMessage) {
      delete reinterpret_cast<HookKeyRecord*>(wParam);
      return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  return control->WindowMessage(hwnd, message, wParam, lParam);
}

// A UI task still queued when its window goes is freed on the GUI thread, unrun.
void DiscardUiTask(HWND, UINT, WPARAM wParam, LPARAM) { delete reinterpret_cast<KxUiTask*>(wParam); }
// So is a key record posted to a window that went.
void DiscardKeyRecord(HWND, UINT, WPARAM wParam, LPARAM) {
  delete reinterpret_cast<HookKeyRecord*>(wParam);
}

// The window class and the discard hooks point into this library, which a container may
// unload and load again while the process lives: they go when the library goes, so that
// the next load registers its own.
struct ControlClass {
  bool registered = false;
  ControlClass() {
    pgr::ui::SetPostDiscardHook(CQRavixCtrl::kUiTaskMessage, &DiscardUiTask);
    pgr::ui::SetPostDiscardHook(CQRavixCtrl::kHookKeyMessage, &DiscardKeyRecord);
    WNDCLASSW wc{};
    wc.lpfnWndProc = &ControlWindowProc;
    wc.lpszClassName = CQRavixCtrl::WindowClassName();
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_WINDOW + 1));
    registered = RegisterClassW(&wc) != 0;
  }
  ~ControlClass() {
    if (registered) UnregisterClassW(CQRavixCtrl::WindowClassName(), nullptr);
    pgr::ui::SetPostDiscardHook(CQRavixCtrl::kUiTaskMessage, nullptr);
    pgr::ui::SetPostDiscardHook(CQRavixCtrl::kHookKeyMessage, nullptr);
  }
};

bool ControlClassReady() {
  static const ControlClass controlClass;
  return controlClass.registered;
}

// A task that calls a function of the control (the creator-owned control's std::function
// tasks when it has a window, and every such task of a factory-made control).
class FunctionTask final : public KxUiTask {
 public:
  explicit FunctionTask(CQRavixCtrl::UiTask call) : call_(std::move(call)) {}
  DWORD Run(CQRavixCtrl* control) override {
    if (control == nullptr) return 0;
    call_(*control);
    return 1;
  }

 private:
  CQRavixCtrl::UiTask call_;
};

constexpr DWORD kMiscStatus = OLEMISC_SETCLIENTSITEFIRST | OLEMISC_ACTIVATEWHENVISIBLE;

}  // namespace

const WCHAR* CQRavixCtrl::WindowClassName() { return u"PgrSabrelControl"; }

CQRavixCtrl::CQRavixCtrl() : CQRavixCtrl(nullptr, false) {}

CQRavixCtrl::CQRavixCtrl(IUnknown* outer, bool ownedByCount)
    : OleControlBase(QRavix::GetControlIds().clsid, kMiscStatus),
      outer_(outer != nullptr ? outer : &inner_),
      ownedByCount_(ownedByCount),
      eventPoint_(outer_, this, QRavix::GetControlIds().eventSource),
      tracePoint_(outer_, this, QRavix::GetControlIds().traceSink),
      propertyPoint_(outer_, this, IID_IPropertyNotifySink),
      face_(*this, outer_),
      networker_(std::make_unique<QRavix::X::Networker>(this)),
      fileBox_([this](DISPID id, IDispatch* data) {
        if (id == QRavix::FileBoxEventHelper::kOnFileBoxAction)
          comFace_.OnFileBoxAction(data);
        else
          comFace_.OnFileTransferStatus(data);
        return S_OK;
      }),
      sitePolicy_(*this) {
  nextConnection_.ResetToControlDefaults();
  // The view painter: the remote screen (inside the device skin) in the control's window.
  view_ = std::make_unique<KxSkinView>();
  skin = view_.get();
  // The settings objects over the link; the shortcuts are the built-in user interface's
  // entries 2, 3, 4, 1 and 5.
  aux_.link = QRavix::AuxControlLink::Create();
  aux_.link->skin = &skinSettings;
  aux_.link->startPathLocal = &qfmStartPathLocal;
  aux_.link->startPathRemote = &qfmStartPathRemote;
  aux_.link->shortcuts = &shortcutTable_;
  aux_.link->isOpen = [this] { return IsOpened(); };
  const HRESULT made = QRavix::CreateAuxSettingsObjects(aux_.link, &aux_.objects);
  if (FAILED(made)) throw std::bad_alloc();
  scriptEvents_.object = QRavix::UI::SabrinEvents::Create(this);
  if (scriptEvents_.object != nullptr) scriptEvents_.object->AddRef();
  if (ownedByCount_) QRavixModule::Instance().Lock();
  // The file manager speaks the built-in user interface's language (the drawing surface
  // has no language setting to hand it to).
  QfmSetLanguage(static_cast<std::uint16_t>(QRavix::UI::GetLanguage()));
  KxControlHandlersAnnounce(this);
}

LONG CQRavixCtrl::UiLanguage() const { return QRavix::UI::GetLanguage(); }

CQRavixCtrl::~CQRavixCtrl() {
  // A close the container did not wait for to its end (its window went meanwhile) is
  // still queued for the engine: it runs while the driver is whole.
  if (networker_ != nullptr) networker_->FinishRequests();
  // The engine may still end a connection of this control (its line's close and delete
  // come after the close the container waited for): no entry finds the control from here
  // on, and an engine event or report that found it before is waited for.
  if (KxAppRavix* app = KxAppRavix::GetRavix()) app->ForgetControl(this);
  // The engine's handlers of this control's connections and sessions may outlive it: from
  // here on none reaches it, and one that does now is waited for.
  KxControlHandlersWithdraw(this);
  // A window that outlives its control (a creator-owned control going out of scope, or a
  // container that released the control without deactivating it) no longer reaches it.
  HWND left = nullptr;
  {
    std::lock_guard guard(ctrlLock_);
    left = std::exchange(window, nullptr);
  }
  if (hasMouseCapture && left != nullptr && GetCapture() == left) ReleaseCapture();
  if (left != nullptr && IsWindow(left)) {
    KeepQueuedUiTasks(left);
    SetWindowLongPtrW(left, GWLP_USERDATA, 0);
    DestroyWindow(left);
  }
  // The driver's workers report into the control (traces, UI tasks): they end here, while
  // every member is still there. The window went first, and the driver's timers with it.
  if (networker_ != nullptr) networker_->StopWorkers();
  QRavixModule::Instance().OnControlBlur(this);
  {
    // Tasks that never found a window go unrun: said in the log, not silently.
    std::lock_guard hold(lock_);
    if (!tasks_.empty()) {
      QtlLogPrintf("\r\nCtrl_%p:%u UI tasks not run: the control never had a window for them",
                   static_cast<void*>(this), static_cast<unsigned>(tasks_.size()));
      tasks_.clear();
    }
  }
  if (viewSink_ != nullptr) std::exchange(viewSink_, nullptr)->Release();
  if (ownedByCount_) QRavixModule::Instance().Unlock();
}

CQRavixCtrl::AuxRef::~AuxRef() {
  if (link) link->Detach();
  objects.ReleaseAll();
}

CQRavixCtrl::ScriptEventsRef::~ScriptEventsRef() {
  if (object == nullptr) return;
  object->SetControl(nullptr);
  std::exchange(object, nullptr)->Release();
}

// ---- IUnknown ----

HRESULT CQRavixCtrl::QueryInterface(REFIID iid, void** object) {
  return outer_->QueryInterface(iid, object);
}
ULONG CQRavixCtrl::AddRef() { return outer_->AddRef(); }
ULONG CQRavixCtrl::Release() { return outer_->Release(); }

HRESULT CQRavixCtrl::InnerUnknown::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown) {
    *object = this;
    AddRef();
    return S_OK;
  }
  return self_->InternalQueryInterface(iid, object);
}

ULONG CQRavixCtrl::InnerUnknown::AddRef() { return ++self_->refs_; }

ULONG CQRavixCtrl::InnerUnknown::Release() {
  const ULONG left = --self_->refs_;
  if (left == 0) self_->FinalRelease();
  return left;
}

void CQRavixCtrl::FinalRelease() {
  // A creator-owned control's count reaching 0 frees nothing; its destructor does the rest.
  if (!ownedByCount_) return;
  // The keyboard hook follows the focused control: this one goes.
  QRavixModule::Instance().OnControlBlur(this);
  delete this;
}

HRESULT CQRavixCtrl::InternalQueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (face_.QueryFace(iid, object)) return S_OK;
  if (QueryContainmentInterface(iid, object)) return S_OK;
  void* face = nullptr;
  if (iid == IID_IConnectionPointContainer) {
    face = static_cast<IConnectionPointContainer*>(this);
  } else if (iid == IID_IProvideClassInfo || iid == IID_IProvideClassInfo2) {
    face = static_cast<IProvideClassInfo2*>(this);
  } else if (iid == IID_IObjectSafety) {
    face = static_cast<IObjectSafety*>(this);
  } else if (iid == IID_ISupportErrorInfo) {
    face = static_cast<ISupportErrorInfo*>(this);
  } else if (iid == IID_IPersistStreamInit || iid == IID_IPersist) {
    face = static_cast<IPersistStreamInit*>(this);
  } else if (iid == IID_IViewObjectEx || iid == IID_IViewObject2 || iid == IID_IViewObject) {
    face = static_cast<IViewObjectEx*>(this);
  } else if (iid == IID_IOleInPlaceObjectWindowless) {
    face = static_cast<IOleInPlaceObjectWindowless*>(this);
  } else if (iid == IID_ISpecifyPropertyPages) {
    face = static_cast<ISpecifyPropertyPages*>(this);
  } else if (iid == IID_IQuickActivate) {
    face = static_cast<IQuickActivate*>(this);
  } else if (iid == IID_IPersistStorage) {
    face = static_cast<IPersistStorage*>(this);
  } else if (iid == IID_IDataObject) {
    face = static_cast<IDataObject*>(this);
  } else {
    return E_NOINTERFACE;
  }
  *object = face;
  outer_->AddRef();
  return S_OK;
}

// ---- the life cycle ----

HRESULT CQRavixCtrl::Open(LONG* result) {
  if (result == nullptr) return E_POINTER;
  return Open__nocheck(result);
}

HRESULT CQRavixCtrl::Close(LONG* result) {
  if (result == nullptr) return E_POINTER;
  return Close__nocheck(result);
}

HRESULT CQRavixCtrl::Open__nocheck(LONG* result) {
  if (result == nullptr) return E_POINTER;
  AddRef();
  if (opened_.load() != 0 && closing_.load() == 0) {
    *result = kErrInvalidStatus;
    Release();
    return S_OK;
  }
  eventSuppression.Clear();
  closing_ = 0;
  OnOpenPre();
  const DWORD added = QRavixModule::Instance().AddAppRef();
  *result = static_cast<LONG>(added);
  const bool open = added == 0;
  if (open) {
    opened_ = 1;
    networker_->SetSmartCardRedirection(smartCardRedirectMode, smartCardRedirectReaderId);
  }
  OnOpenPost(open ? VARIANT_TRUE : VARIANT_FALSE);
  Release();
  return S_OK;
}

HRESULT CQRavixCtrl::GenerateRegId__nocheck(BSTR context, BSTR* result) {
  if (result == nullptr) return E_POINTER;
  std::string input;
  if (context != nullptr &&
      !pgr::sys::Utf16ToUtf8String(std::u16string_view(context, SysStringLen(context)), &input)) {
    input.clear();
  }
  std::string id;
  QRavixModule::Instance().RunWithEngineModules(&id, input);
  *result = SysAllocString(pgr::sys::Utf8ToUtf16String(id).c_str());
  return *result != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CQRavixCtrl::get_IsOpen__nocheck(VARIANT_BOOL* value) {
  if (value == nullptr) return E_POINTER;
  *value = IsOpened() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

namespace {
HRESULT HandOut(IDispatch* object, IDispatch** out) {
  if (out == nullptr) return E_POINTER;
  *out = object;
  if (object == nullptr) return E_UNEXPECTED;
  object->AddRef();
  return S_OK;
}
}  // namespace

HRESULT CQRavixCtrl::get_ChatFont__nocheck(IDispatch** value) {
  return HandOut(aux_.objects.chatFont, value);
}
HRESULT CQRavixCtrl::get_RcArea__nocheck(IDispatch** value) {
  return HandOut(aux_.objects.rcArea, value);
}
HRESULT CQRavixCtrl::get_Skins__nocheck(IDispatch** value) {
  return HandOut(aux_.objects.skins, value);
}
HRESULT CQRavixCtrl::get_QfmOptions__nocheck(IDispatch** value) {
  return HandOut(aux_.objects.qfmOptions, value);
}
HRESULT CQRavixCtrl::PromptElevation__nocheck(LONG* result) {
  if (result == nullptr) return E_POINTER;
  QRavix::ISabrinCore20* core = face_.Core();
  LONG bits = 0;
  const HRESULT hr = core->get_GetEleRequestStatusBits(&bits);
  if (FAILED(hr)) {
    *result = QRavix::QGA_ERROR;
    return hr;
  }
  if (bits == -1) {
    *result = QRavix::QGA_ERR_INVALID_STATUS;
    return S_OK;
  }
  if (bits == 0) {
    *result = QRavix::QGA_ERR_NOT_AVAILABLE;
    return S_OK;
  }
  // Nothing to ask while the Host cannot take a request or one is still pending.
  if ((bits & (QRavix::MHUAC_CAN_ELE_REQUEST | QRavix::MHUAC_PENDING)) !=
      QRavix::MHUAC_CAN_ELE_REQUEST) {
    *result = QRavix::QGA_ERR_INVALID_STATUS;
    return S_OK;
  }
  const bool hostWillPrompt = (bits & QRavix::MHUAC_WILLUAC) != 0;
  // Only the accept button goes on: a cancelled dialog, or one that could not be shown,
  // never sends anything to the Host.
  if ((bits & QRavix::MHUAC_BASEMASK) == QRavix::MHUAC_NEEDPWD) {
    QRavix::UI::ElevationCredentials entered;
    BSTR host = nullptr;
    get_CurrentHostName__nocheck(&host);
    const std::u16string hostName = host != nullptr ? std::u16string(host, SysStringLen(host)) : std::u16string();
    SysFreeString(host);
    if (QRavix::UI::ShowElevationLogin(window, &chain_.LateSet(), hostName, hostWillPrompt, &entered) !=
        QRavix::UI::kDialogAccepted) {
      *result = QRavix::QGA_ERR_CANCELLEDBYUSER;
      return S_OK;
    }
    BSTR user = SysAllocStringLen(entered.userId.data(), static_cast<UINT>(entered.userId.size()));
    BSTR domain =
        SysAllocStringLen(entered.domain.data(), static_cast<UINT>(entered.domain.size()));
    BSTR password =
        SysAllocStringLen(entered.password.data(), static_cast<UINT>(entered.password.size()));
    HRESULT sent = E_OUTOFMEMORY;
    if (user != nullptr && domain != nullptr && password != nullptr) {
      sent = core->SendLoginElevation(user, domain, password, result);
    } else {
      *result = QRavix::QGA_ERROR;
    }
    if (password != nullptr) {
      std::fill_n(password, SysStringLen(password), u'\0');
    }
    SysFreeString(user);
    SysFreeString(domain);
    SysFreeString(password);
    return sent;
  }
  if (QRavix::UI::ShowElevationConfirmation(window, &chain_.LateSet(), hostWillPrompt) !=
      QRavix::UI::kDialogAccepted) {
    *result = QRavix::QGA_ERR_CANCELLEDBYUSER;
    return S_OK;
  }
  return core->SendRequestElevation(result);
}

HRESULT CQRavixCtrl::GetKeyboardShortcut__nocheck(LONG type, IDispatch** result) {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  if (type < 0 || type > 4) return E_INVALIDARG;
  return HandOut(aux_.objects.shortcuts[type], result);
}
HRESULT CQRavixCtrl::get_Events__nocheck(VARIANT* value) {
  if (value == nullptr) return E_POINTER;
  VariantInit(value);
  if (scriptEvents_.object == nullptr) return E_UNEXPECTED;
  value->vt = VT_DISPATCH;
  value->pdispVal = scriptEvents_.object;
  scriptEvents_.object->AddRef();
  return S_OK;
}

void CQRavixCtrl::TraceLine(std::string_view text) {
  const std::string line(text);
  QtlLogPrintf("%s", line.c_str());
  PostTrace(this, line.c_str());
}

HRESULT CQRavixCtrl::Close__nocheck(LONG* result) {
  if (result == nullptr) return E_POINTER;
  char line[96];
  std::snprintf(line, sizeof line, "\r\nCtrl_%p:CQRavixCtrl::Close__nocheck",
                static_cast<void*>(this));
  TraceLine(line);
  if (opened_.load() == 0 || closing_.load() != 0) {
    *result = kErrInvalidStatus;
    return S_OK;
  }
  closing_ = 1;
  AddRef();
  OnClosePre();
  networker_->Close();
  EventParam param;
  OnInfoWindow(kInfoWindowClosing, &param);
  WaitForClosed();
  const DWORD released = QRavixModule::Instance().ReleaseApp();
  *result = static_cast<LONG>(released);
  opened_ = 0;
  closing_ = 0;
  OnClosePost(released == 0 ? VARIANT_TRUE : VARIANT_FALSE);
  HWND hwnd = window;
  if (hwnd != nullptr && IsWindow(hwnd)) {
    InvalidateRect(hwnd, nullptr, TRUE);
    UpdateWindow(hwnd);
  }
  Release();
  return S_OK;
}

void CQRavixCtrl::WaitForClosed() {
  bool quit = false;
  int quitCode = 0;
  for (;;) {
    HWND hwnd = window;
    if (closing_.load() == 0 || hwnd == nullptr || !IsWindow(hwnd)) break;
    MSG msg{};
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      quit = true;
      quitCode = static_cast<int>(static_cast<INT_PTR>(msg.wParam));
      break;
    }
    if (got == -1) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The quit belongs to the loop that runs the thread: it finds it again.
  if (quit) PostQuitMessage(quitCode);
}

void CQRavixCtrl::OnSessionClosed() {
  OnClosed();
  closing_ = 0;
  HWND hwnd = nullptr;
  {
    std::lock_guard guard(ctrlLock_);
    hwnd = window;
  }
  if (hwnd != nullptr) PostMessageW(hwnd, WM_NULL, 0, 0);
}

DWORD CQRavixCtrl::GetWebAccessSettings(WebAccessSettings* settings) {
  if (settings == nullptr) return 0;
  const QRavix::ConnectionProperties& next = nextConnection_;
  settings->localPort = next.PortLocal > 0 ? static_cast<WORD>(next.PortLocal) : 0;
  settings->remotePort = next.PortNumber > 0 ? static_cast<WORD>(next.PortNumber) : 0;
  settings->encapsulateHttp = next.HttpEncapHttpFlag != 0 ? 1 : 0;
  settings->proxyHttp = next.HttpProxyHttpFlag != 0 ? 1 : 0;
  settings->encapsulateTcp = next.HttpEncapTcpFlag != 0 ? 1 : 0;
  settings->proxyTcp = next.HttpProxyTcpFlag != 0 ? 1 : 0;
  if (next.HttpProxyAddress.has_value() && !next.HttpProxyAddress->empty()) {
    settings->hasProxy = 1;
    settings->proxyAddress = *next.HttpProxyAddress;
  } else {
    settings->hasProxy = 0;
    settings->proxyAddress.clear();
  }
  return 0;
}

// ---- connection points, class information, safety, error info, persistence ----

HRESULT CQRavixCtrl::EnumConnectionPoints(IEnumConnectionPoints** points) {
  pgr::com::ConnectionPoint* const all[] = {&eventPoint_, &tracePoint_, &propertyPoint_};
  return pgr::com::EnumConnectionPointsOf(all, 3, points);
}

HRESULT CQRavixCtrl::FindConnectionPoint(REFIID iid, IConnectionPoint** point) {
  pgr::com::ConnectionPoint* const all[] = {&eventPoint_, &tracePoint_, &propertyPoint_};
  return pgr::com::FindConnectionPointIn(all, 3, iid, point);
}

HRESULT CQRavixCtrl::GetClassInfo(ITypeInfo** info) {
  return QRavix::SabrelTypeInfo(QRavix::GetControlIds().clsid, info);
}

HRESULT CQRavixCtrl::GetGUID(DWORD kind, GUID* guid) {
  if (guid == nullptr) return E_POINTER;
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
    *guid = GUID_NULL;
    return E_INVALIDARG;
  }
  *guid = QRavix::GetControlIds().eventSource;
  return S_OK;
}

HRESULT CQRavixCtrl::GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) {
  void* face = nullptr;
  const bool implemented = SUCCEEDED(InternalQueryInterface(iid, &face));
  if (implemented) outer_->Release();
  return safetyOptions_.GetInterfaceSafetyOptions(implemented, supported, enabled);
}

HRESULT CQRavixCtrl::SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) {
  void* face = nullptr;
  const bool implemented = SUCCEEDED(InternalQueryInterface(iid, &face));
  if (implemented) outer_->Release();
  return safetyOptions_.SetInterfaceSafetyOptions(implemented, mask, enabled);
}

HRESULT CQRavixCtrl::InterfaceSupportsErrorInfo(REFIID iid) {
  // The members' faces set error info; the containment faces do not.
  return iid == QRavix::IID__ISabrel20 || iid == QRavix::IID_ISabrinCore20 ? S_OK : S_FALSE;
}

HRESULT CQRavixCtrl::GetClassID(CLSID* clsid) { return GetUserClassID(clsid); }
HRESULT CQRavixCtrl::Load(IStream* stream) { return stream == nullptr ? E_POINTER : S_OK; }
HRESULT CQRavixCtrl::Save(IStream* stream, BOOL) { return stream == nullptr ? E_POINTER : S_OK; }
HRESULT CQRavixCtrl::GetSizeMax(ULARGE_INTEGER* size) {
  if (size == nullptr) return E_POINTER;
  *size = ULARGE_INTEGER{};
  return S_OK;
}

// ---- IPersistStorage ----

HRESULT CQRavixCtrl::InitNew(IStorage* storage) {
  if (storage == nullptr) return E_POINTER;
  if (storageState_ != StorageState::Uninitialized) return CO_E_ALREADYINITIALIZED;
  storageState_ = StorageState::Normal;
  return S_OK;
}

HRESULT CQRavixCtrl::Load(IStorage* storage) { return InitNew(storage); }

HRESULT CQRavixCtrl::Save(IStorage* storage, BOOL) {
  if (storage == nullptr) return E_POINTER;
  if (storageState_ == StorageState::Uninitialized) return E_UNEXPECTED;
  storageState_ = StorageState::NoScribble;
  return S_OK;
}

HRESULT CQRavixCtrl::SaveCompleted(IStorage* storage) {
  switch (storageState_) {
    case StorageState::NoScribble:
      break;
    case StorageState::HandsOff:
      // Out of hands-off mode only onto a storage.
      if (storage == nullptr) return E_INVALIDARG;
      break;
    default:
      return E_UNEXPECTED;
  }
  storageState_ = StorageState::Normal;
  return S_OK;
}

HRESULT CQRavixCtrl::HandsOffStorage() {
  if (storageState_ == StorageState::Uninitialized) return E_UNEXPECTED;
  storageState_ = StorageState::HandsOff;
  return S_OK;
}

// ---- the view faces ----

namespace {
// The control's natural size: 2 x 2 inches.
constexpr SIZEL kNaturalExtent{5080, 5080};

bool IsContent(DWORD aspect, LONG index) { return aspect == DVASPECT_CONTENT && index == -1; }
}  // namespace

HRESULT CQRavixCtrl::Draw(DWORD aspect, LONG index, void*, DVTARGETDEVICE*, HDC, HDC draw,
                          const RECTL* bounds, const RECTL*, ViewContinueProc shouldContinue,
                          ULONG_PTR continueValue) {
  if (aspect != DVASPECT_CONTENT) return OLE_E_BLANK;
  if (index != -1) return E_INVALIDARG;
  // Only a windowless object in place may be drawn without bounds; this one has a window.
  if (draw == nullptr || bounds == nullptr) return E_INVALIDARG;
  if (bounds->right < bounds->left || bounds->bottom < bounds->top) return OLE_E_INVALIDRECT;
  if (shouldContinue != nullptr && !shouldContinue(continueValue)) return E_ABORT;
  // What the window shows of itself: its class background.
  const RECT area{bounds->left, bounds->top, bounds->right, bounds->bottom};
  HBRUSH background = GetSysColorBrush(COLOR_WINDOW);
  if (background == nullptr || FillRect(draw, &area, background) == 0) return VIEW_E_DRAW;
  return S_OK;
}

HRESULT CQRavixCtrl::GetColorSet(DWORD aspect, LONG index, void*, DVTARGETDEVICE*, HDC,
                                 LOGPALETTE** colors) {
  if (colors == nullptr) return E_POINTER;
  *colors = nullptr;
  if (!IsContent(aspect, index)) return E_INVALIDARG;
  return S_FALSE;
}

HRESULT CQRavixCtrl::Freeze(DWORD aspect, LONG index, void*, DWORD* key) {
  if (key == nullptr) return E_POINTER;
  *key = 0;
  if (aspect != DVASPECT_CONTENT) return OLE_E_BLANK;
  if (index != -1) return E_INVALIDARG;
  if (frozenKey_ != 0) {
    *key = frozenKey_;
    return VIEW_S_ALREADY_FROZEN;
  }
  frozenKey_ = DVASPECT_CONTENT;
  *key = frozenKey_;
  return S_OK;
}

HRESULT CQRavixCtrl::Unfreeze(DWORD key) {
  if (key == 0 || key != frozenKey_) return OLE_E_NOCONNECTION;
  frozenKey_ = 0;
  return S_OK;
}

HRESULT CQRavixCtrl::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) {
  if (sink != nullptr) sink->AddRef();
  IAdviseSink* old = std::exchange(viewSink_, sink);
  viewAspects_ = sink != nullptr ? aspects : 0;
  viewFlags_ = sink != nullptr ? flags : 0;
  if (old != nullptr) old->Release();
  if (sink != nullptr && (flags & ADVF_PRIMEFIRST) != 0 && (aspects & DVASPECT_CONTENT) != 0) {
    sink->AddRef();  // the sink may advise again from its notification
    if ((flags & ADVF_ONLYONCE) != 0 && viewSink_ == sink) {
      viewSink_ = nullptr;
      viewAspects_ = 0;
      viewFlags_ = 0;
      sink->Release();
    }
    sink->OnViewChange(DVASPECT_CONTENT, -1);
    sink->Release();
  }
  return S_OK;
}

HRESULT CQRavixCtrl::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
  if (aspects != nullptr) *aspects = viewAspects_;
  if (flags != nullptr) *flags = viewFlags_;
  if (sink != nullptr) {
    *sink = viewSink_;
    if (viewSink_ != nullptr) viewSink_->AddRef();
  }
  return S_OK;
}

HRESULT CQRavixCtrl::GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE*, SIZEL* size) {
  if (size == nullptr) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return OLE_E_BLANK;
  if (index != -1) return E_INVALIDARG;
  return OleControlBase::GetExtent(DVASPECT_CONTENT, size);
}

HRESULT CQRavixCtrl::GetRect(DWORD aspect, RECTL* rect) {
  if (rect == nullptr) return E_POINTER;
  // The whole object is content and all of it is opaque; nothing of it is transparent.
  if (aspect != DVASPECT_CONTENT && aspect != DVASPECT_OPAQUE) return DV_E_DVASPECT;
  SIZEL extent{};
  OleControlBase::GetExtent(DVASPECT_CONTENT, &extent);
  *rect = RECTL{0, 0, extent.cx, extent.cy};
  return S_OK;
}

HRESULT CQRavixCtrl::GetViewStatus(DWORD* status) {
  if (status == nullptr) return E_POINTER;
  *status = VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND | VIEWSTATUS_DVASPECTOPAQUE;
  return S_OK;
}

HRESULT CQRavixCtrl::QueryHitPoint(DWORD aspect, const RECT* bounds, POINT location, LONG,
                                   DWORD* hit) {
  if (bounds == nullptr || hit == nullptr) return E_POINTER;
  *hit = HITRESULT_OUTSIDE;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (PtInRect(bounds, location)) *hit = HITRESULT_HIT;
  return S_OK;
}

HRESULT CQRavixCtrl::QueryHitRect(DWORD aspect, const RECT* bounds, const RECT* location, LONG,
                                  DWORD* hit) {
  if (bounds == nullptr || location == nullptr || hit == nullptr) return E_POINTER;
  *hit = HITRESULT_OUTSIDE;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  RECT common{};
  if (IntersectRect(&common, bounds, location)) *hit = HITRESULT_HIT;
  return S_OK;
}

HRESULT CQRavixCtrl::GetNaturalExtent(DWORD aspect, LONG index, DVTARGETDEVICE*, HDC,
                                      DVEXTENTINFO* info, SIZEL* size) {
  if (info == nullptr || size == nullptr) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (index != -1) return E_INVALIDARG;
  switch (info->dwExtentMode) {
    case DVEXTENT_CONTENT:
      *size = kNaturalExtent;
      return S_OK;
    case DVEXTENT_INTEGRAL:
      // Any size suits the control: the proposed one is the closest.
      *size = info->sizelProposed;
      return S_OK;
    default:
      return E_INVALIDARG;
  }
}

// ---- ISpecifyPropertyPages ----

HRESULT CQRavixCtrl::GetPages(CAUUID* pages) {
  if (pages == nullptr) return E_POINTER;
  pages->cElems = 0;
  pages->pElems = nullptr;
  return S_OK;
}

// ---- IQuickActivate ----

HRESULT CQRavixCtrl::QuickActivate(QACONTAINER* container, QACONTROL* control) {
  if (container == nullptr || control == nullptr) return E_POINTER;
  // Older containers pass shorter records; what is read and written must be there.
  if (container->cbSize < offsetof(QACONTAINER, dwAmbientFlags) ||
      control->cbSize < offsetof(QACONTROL, dwPointerActivationPolicy)) {
    return E_INVALIDARG;
  }
  control->dwEventCookie = 0;
  control->dwPropNotifyCookie = 0;
  HRESULT hr = SetClientSite(container->pClientSite);
  if (FAILED(hr)) return hr;
  DWORD eventCookie = 0;
  DWORD propertyCookie = 0;
  if (container->pUnkEventSink != nullptr) {
    hr = eventPoint_.Advise(container->pUnkEventSink, &eventCookie);
  }
  if (SUCCEEDED(hr) && container->pPropertyNotifySink != nullptr) {
    hr = propertyPoint_.Advise(container->pPropertyNotifySink, &propertyCookie);
  }
  if (FAILED(hr)) {
    if (eventCookie != 0) eventPoint_.Unadvise(eventCookie);
    SetClientSite(nullptr);
    return hr;
  }
  if (container->pAdviseSink != nullptr) SetAdvise(DVASPECT_CONTENT, 0, container->pAdviseSink);
  control->dwEventCookie = eventCookie;
  control->dwPropNotifyCookie = propertyCookie;
  GetMiscStatus(DVASPECT_CONTENT, &control->dwMiscStatus);
  GetViewStatus(&control->dwViewStatus);
  if (control->cbSize >= sizeof(QACONTROL)) control->dwPointerActivationPolicy = 0;
  return S_OK;
}

HRESULT CQRavixCtrl::SetContentExtent(SIZEL* size) { return SetExtent(DVASPECT_CONTENT, size); }
HRESULT CQRavixCtrl::GetContentExtent(SIZEL* size) {
  return OleControlBase::GetExtent(DVASPECT_CONTENT, size);
}

// ---- IDataObject ----

HRESULT CQRavixCtrl::GetData(FORMATETC* format, STGMEDIUM* medium) {
  if (format == nullptr || medium == nullptr) return E_POINTER;
  return DV_E_FORMATETC;
}

HRESULT CQRavixCtrl::GetDataHere(FORMATETC* format, STGMEDIUM* medium) {
  if (format == nullptr || medium == nullptr) return E_POINTER;
  return DV_E_FORMATETC;
}

HRESULT CQRavixCtrl::QueryGetData(FORMATETC* format) {
  if (format == nullptr) return E_POINTER;
  return DV_E_FORMATETC;
}

HRESULT CQRavixCtrl::GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) {
  if (in == nullptr || out == nullptr) return E_POINTER;
  out->ptd = nullptr;
  return DV_E_FORMATETC;
}

HRESULT CQRavixCtrl::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL) {
  if (format == nullptr || medium == nullptr) return E_POINTER;
  return DV_E_FORMATETC;
}

HRESULT CQRavixCtrl::EnumFormatEtc(DWORD, IEnumFORMATETC** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return E_NOTIMPL;
}

HRESULT CQRavixCtrl::DAdvise(FORMATETC* format, DWORD, IAdviseSink* sink, DWORD* connection) {
  if (format == nullptr || sink == nullptr || connection == nullptr) return E_POINTER;
  *connection = 0;
  return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT CQRavixCtrl::DUnadvise(DWORD) { return OLE_E_ADVISENOTSUPPORTED; }

HRESULT CQRavixCtrl::EnumDAdvise(IEnumSTATDATA** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return OLE_E_ADVISENOTSUPPORTED;
}

// ---- the site policy's view of the control ----

QRavix::PolicySite* CQRavixCtrl::ClientSite() {
  return OleControlBase::ClientSite() != nullptr ? &siteView_ : nullptr;
}

bool CQRavixCtrl::ConnectionAccepted() { return networker_->GetSessionStatus() > 0; }

LONG CQRavixCtrl::SessionHostType() { return networker_->HostType(); }

bool CQRavixCtrl::ConfirmConnection(const QRavix::ConfirmationTexts& texts) {
  // Only the accept button lets the page on: a refusal, a closed dialog and a dialog that
  // could not be made all refuse.
  return QRavix::UI::ShowUserConfirmation(window, texts.pageAddress, texts.hostAddress,
                                          texts.profile) == QRavix::UI::kDialogAccepted;
}

bool CQRavixCtrl::SiteView::IsDesktopContainer() {
  return pgr::ui::IsDesktopContainerSite(self_->OleControlBase::ClientSite());
}

HRESULT CQRavixCtrl::SiteView::GetPageLocation(std::u16string* url, LONG* zone) {
  if (url == nullptr || zone == nullptr) return E_POINTER;
  url->clear();
  *zone = URLZONE_UNTRUSTED;
  // A scripting host offers the page it placed the control in as a service of its site; a
  // site without it has no page to trust.
  IOleClientSite* site = self_->OleControlBase::ClientSite();
  if (site == nullptr) return E_FAIL;
  IServiceProvider* provider = nullptr;
  HRESULT hr = site->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&provider));
  if (FAILED(hr) || provider == nullptr) return FAILED(hr) ? hr : E_FAIL;
  IPgrPageLocation* location = nullptr;
  hr = provider->QueryService(SID_PgrPageLocation, IID_IPgrPageLocation,
                              reinterpret_cast<void**>(&location));
  provider->Release();
  if (FAILED(hr) || location == nullptr) return FAILED(hr) ? hr : E_FAIL;
  BSTR address = nullptr;
  hr = location->GetLocationURL(&address);
  if (SUCCEEDED(hr) && address == nullptr) hr = E_FAIL;
  LONG mapped = URLZONE_UNTRUSTED;
  if (SUCCEEDED(hr)) hr = location->MapUrlToZone(address, &mapped);
  location->Release();
  if (SUCCEEDED(hr)) {
    url->assign(address, SysStringLen(address));
    *zone = mapped;
  }
  SysFreeString(address);
  return hr;
}

// ---- the window ----

HWND CQRavixCtrl::CreateControlWindow(HWND parent, const RECT& position) {
  return MakeWindow(parent, position, WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPCHILDREN);
}

bool CQRavixCtrl::CreateTaskWindow() {
  if (window != nullptr) return true;
  return MakeWindow(HWND_MESSAGE, RECT{0, 0, 0, 0}, 0) != nullptr;
}

void CQRavixCtrl::DestroyTaskWindow() {
  HWND hwnd = window;
  if (hwnd != nullptr && IsWindow(hwnd)) DestroyWindow(hwnd);
}

HWND CQRavixCtrl::MakeWindow(HWND parent, const RECT& position, DWORD style) {
  if (!ControlClassReady()) return nullptr;
  messageOnlyWindow_ = parent == HWND_MESSAGE;
  return CreateWindowExW(0, WindowClassName(), u"", style, position.left, position.top,
                         position.right - position.left, position.bottom - position.top, parent,
                         nullptr, nullptr, this);
}

void CQRavixCtrl::OnWindowCreated(HWND hwnd) {
  {
    std::lock_guard guard(ctrlLock_);
    window = hwnd;
  }
  // The window joins the clipboard viewer chain through the mode; without a window there
  // was no chain to join, whatever the mode said.
  clipboardMode = kClipboardOff;
  SetClipboardMode(kClipboardAuto);
  // What the engine posted while there was no window runs now, in order.
  DeliverKeptUiTasks();
}

void CQRavixCtrl::OnWindowDestroy() {
  // A container that destroys the window without Close still releases the application.
  LONG result = 0;
  Close__nocheck(&result);
  SetClipboardMode(kClipboardOff);
  // Kept until the window's final message: the object cannot go while its window still
  // handles messages.
  if (!selfReference_) {
    selfReference_ = true;
    AddRef();
  }
  OnControlWindowDestroyed();
}

void CQRavixCtrl::OnFinalMessage() {
  {
    std::lock_guard guard(ctrlLock_);
    window = nullptr;
  }
  if (std::exchange(selfReference_, false)) Release();
}

LRESULT CQRavixCtrl::WindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      OnWindowCreated(hwnd);
      return 0;
    case kUiTaskMessage:
      return OnUiTask(reinterpret_cast<KxUiTask*>(wParam));
    case WM_SETFOCUS:
      OnSetFocusMessage();
      OnControlFocus(true);
      return 0;
    case WM_KILLFOCUS:
      OnKillFocusMessage();
      OnControlFocus(false);
      return 0;
    case WM_DESTROY:
      OnWindowDestroy();
      return 0;
    case WM_NCDESTROY: {
      KeepQueuedUiTasks(hwnd);
      const LRESULT answer = DefWindowProcW(hwnd, message, wParam, lParam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      OnFinalMessage();
      return answer;
    }
    default: {
      LRESULT answer = 0;
      if (ControlWindowMessage(hwnd, message, wParam, lParam, &answer)) return answer;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    }
  }
}

// ---- UI tasks ----

namespace {
// A task kept while the control has no window, as one of the control's function tasks; it
// is freed unrun when the list goes without running it.
struct KeptTask {
  KxUiTask* task = nullptr;
  ~KeptTask() { delete task; }
};
CQRavixCtrl::UiTask Kept(KxUiTask* task) {
  auto held = std::make_shared<KeptTask>();
  held->task = task;
  return [held](CQRavixCtrl& control) { control.OnUiTask(std::exchange(held->task, nullptr)); };
}
}  // namespace

bool CQRavixCtrl::PostUiTask(KxUiTask* task) {
  if (task == nullptr) return false;
  std::deque<KeptUiTask> dropped;
  std::lock_guard guard(ctrlLock_);
  if (window != nullptr &&
      PostMessageW(window, kUiTaskMessage, reinterpret_cast<WPARAM>(task), 0))
    return true;
  // No window to run it now (not yet made, gone, or refusing posts while it goes): kept,
  // in order, for the next window, or for RunUiTasks.
  std::lock_guard kept(lock_);
  const bool isFinal = task->IsFinal();
  tasks_.push_back({Kept(task), isFinal});
  DropPastKeptUiTaskLimit(dropped);
  return true;
}

bool CQRavixCtrl::PostUiTask(UiTask task, UiTaskKind kind) {
  if (!task) return false;
  {
    std::deque<KeptUiTask> dropped;
    std::lock_guard guard(ctrlLock_);
    if (window == nullptr) {
      std::lock_guard kept(lock_);
      tasks_.push_back({std::move(task), kind == UiTaskKind::kFinal});
      DropPastKeptUiTaskLimit(dropped);
      return true;
    }
  }
  auto* wrapped = new (std::nothrow) FunctionTask(std::move(task));
  if (wrapped == nullptr) {
    QtlLogPrintf("\r\nCtrl_%p:UI task lost: out of memory", static_cast<void*>(this));
    return false;
  }
  if (kind == UiTaskKind::kFinal) wrapped->MarkFinal();
  return PostUiTask(wrapped);
}

void CQRavixCtrl::DropPastKeptUiTaskLimit(std::deque<KeptUiTask>& dropped) {
  auto oldest = tasks_.begin();
  while (tasks_.size() > kKeptUiTaskLimit) {
    oldest = std::find_if(oldest, tasks_.end(), [](const KeptUiTask& t) { return !t.isFinal; });
    // Only final tasks left: they stay, however many.
    if (oldest == tasks_.end()) return;
    dropped.push_back(std::move(*oldest));
    oldest = tasks_.erase(oldest);
    QtlLogPrintf("\r\nCtrl_%p:oldest UI task dropped: more than %u kept without a window",
                 static_cast<void*>(this), static_cast<unsigned>(kKeptUiTaskLimit));
  }
}

void CQRavixCtrl::DeliverKeptUiTasks() {
  std::deque<KeptUiTask> dropped;
  std::lock_guard guard(ctrlLock_);
  if (window == nullptr) return;
  std::deque<KeptUiTask> kept;
  {
    std::lock_guard hold(lock_);
    kept.swap(tasks_);
  }
  while (!kept.empty()) {
    const bool isFinal = kept.front().isFinal;
    auto* wrapped = new (std::nothrow) FunctionTask(std::move(kept.front().run));
    kept.pop_front();
    if (wrapped != nullptr && isFinal) wrapped->MarkFinal();
    if (wrapped == nullptr ||
        !PostMessageW(window, kUiTaskMessage, reinterpret_cast<WPARAM>(wrapped), 0)) {
      // Whatever is left waits for the next window, still in order.
      std::lock_guard hold(lock_);
      if (wrapped != nullptr) tasks_.push_front({Kept(wrapped), isFinal});
      for (auto it = kept.rbegin(); it != kept.rend(); ++it) tasks_.push_front(std::move(*it));
      DropPastKeptUiTaskLimit(dropped);
      return;
    }
  }
}

void CQRavixCtrl::KeepQueuedUiTasks(HWND hwnd) {
  // New posts find no window from here on; the ones already queued keep their order.
  {
    std::lock_guard guard(ctrlLock_);
    if (window == hwnd) window = nullptr;
  }
  std::deque<KeptUiTask> queued;
  MSG msg{};
  while (PeekMessageW(&msg, hwnd, kUiTaskMessage, kUiTaskMessage, PM_REMOVE)) {
    auto* task = reinterpret_cast<KxUiTask*>(msg.wParam);
    if (task != nullptr) queued.push_back({Kept(task), task->IsFinal()});
  }
  std::deque<KeptUiTask> dropped;
  std::lock_guard hold(lock_);
  for (auto it = queued.rbegin(); it != queued.rend(); ++it) tasks_.push_front(std::move(*it));
  DropPastKeptUiTaskLimit(dropped);
}

LRESULT CQRavixCtrl::OnUiTask(KxUiTask* task) {
  if (task == nullptr) return 0;
  QRavix::UI::NoteUiTaskRun();
  // A handler the task reaches may release the control: it stays for the task's length.
  AddRef();
  task->Run(this);
  delete task;
  Release();
  return 0;
}

int CQRavixCtrl::RunUiTasks() {
  int run = 0;
  for (;;) {
    UiTask task;
    {
      std::lock_guard guard(lock_);
      if (tasks_.empty()) return run;
      task = std::move(tasks_.front().run);
      tasks_.pop_front();
    }
    task(*this);
    ++run;
  }
}

std::size_t CQRavixCtrl::PendingUiTasks() const {
  std::lock_guard guard(lock_);
  return tasks_.size();
}

void CQRavixCtrl::PostTrace(CQRavixCtrl* control, const char* text) {
  if (control == nullptr || text == nullptr) return;
  std::string line(text);
  if (line.size() > 511) line.resize(511);
  {
    std::lock_guard guard(control->lock_);
    control->traces_.push_back(line);
  }
  control->PostTraceToSinks(line);
}

void CQRavixCtrl::PostTraceToSinks(const std::string& text) {
  // Nothing is made for a line nobody listens to.
  if (tracePoint_.SinkCount() == 0) return;
  const std::string line = text.size() > 511 ? text.substr(0, 511) : text;
  std::u16string wide;
  for (const unsigned char c : line) wide += static_cast<char16_t>(c);
  PostUiTask(QRavix::X::UiTraceTask::Make(GetCurrentThreadId(),
                                          static_cast<DWORD>(GetTickCount()), wide));
}

void CQRavixCtrl::Trace(const char* line) {
  if (line == nullptr) return;
  QtlLogPrintf("%s", line);
  PostTraceToSinks(line);
}

void CQRavixCtrl::DeliverTrace(DWORD threadId, DWORD tickCount, BSTR text) {
  pgr::com::ConnectionPoint::Walk walk(tracePoint_);
  while (IUnknown* sink = walk.Next()) {
    ISabrelTrace* trace = nullptr;
    if (SUCCEEDED(sink->QueryInterface(QRavix::GetControlIds().traceSink,
                                       reinterpret_cast<void**>(&trace))) &&
        trace != nullptr) {
      trace->Trace(threadId, tickCount, 0, 0, 0, text);
      trace->Release();
    }
    sink->Release();
  }
}

std::vector<std::string> CQRavixCtrl::Traces() const {
  std::lock_guard guard(lock_);
  return traces_;
}

void CQRavixCtrl::Raise(Raised raised) {
  {
    std::lock_guard guard(lock_);
    raised_.push_back(raised);
  }
  if (onRaised) onRaised(*this, raised);
}

// Each raising is recorded, handed to the observer, then sent down the UI-event chain
// (early windows, the COM face, late windows, the built-in user interface); the events
// only containers receive go to the COM face directly.
void CQRavixCtrl::OnOpenPre() {
  Raise({"OnOpenPre", {}, {}, {}, {}});
  Root().OnOpenPre();
}
void CQRavixCtrl::OnOpenPost(VARIANT_BOOL ok) {
  Raise({"OnOpenPost", {ok}, {}, {}, {}});
  Root().OnOpenPost(ok);
}
void CQRavixCtrl::OnClosePre() {
  Raise({"OnClosePre", {}, {}, {}, {}});
  Root().OnClosePre();
}
void CQRavixCtrl::OnClosePost(VARIANT_BOOL ok) {
  Raise({"OnClosePost", {ok}, {}, {}, {}});
  Root().OnClosePost(ok);
}
void CQRavixCtrl::OnHostScreenSizeInfo(LONG width, LONG height) {
  Raise({"OnHostScreenSizeInfo", {width, height}, {}, {}, {}});
  Root().OnHostScreenSizeInfo(width, height);
}
void CQRavixCtrl::OnClosed() {
  Raise({"OnClosed", {}, {}, {}, {}});
  Root().OnClosed();
}
void CQRavixCtrl::OnInfoWindow(LONG reason, EventParam* param) {
  Raise({"OnInfoWindow", {reason}, {}, {}, {}});
  EventParam fresh;
  Root().OnInfoWindow(reason, param != nullptr ? param : &fresh);
}
void CQRavixCtrl::OnErrorMsg(std::uint32_t number, const std::u16string& text) {
  Raise({"OnErrorMsg", {number}, {text}, {}, {}});
  EventParam param;
  Root().OnErrorMsg(static_cast<LONG>(number), text.c_str(), &param);
}
void CQRavixCtrl::OnInfoMsg(std::uint32_t number, const std::u16string& text) {
  Raise({"OnInfoMsg", {number}, {text}, {}, {}});
  EventParam param;
  Root().OnInfoMsg(static_cast<LONG>(number), text.c_str(), &param);
}
// The login events: until the built-in login dialogs answer, an event no container handled
// counts as handled by the built-in user interface.
void CQRavixCtrl::OnLoginPassword(DWORD reason, bool* handled, const KxConnectionRecord& record) {
  if (handled != nullptr) *handled = true;
  Raise({"OnLoginPassword", {reason}, {}, record, {}});
  EventParam param;
  Root().OnLoginPassword(static_cast<LONG>(reason), &param, &record);
}
void CQRavixCtrl::OnLoginNimbaraAccessControl(DWORD reason, bool* handled,
                                              const KxNacLoginRecord& record) {
  if (handled != nullptr) *handled = true;
  Raise({"OnLoginNimbaraAccessControl", {reason}, {}, {}, record});
  EventParam param;
  Root().OnLoginNimbaraAccessControl(static_cast<LONG>(reason), &param, &record);
}
void CQRavixCtrl::OnLoginPelgar(DWORD reason, std::int16_t flag, bool* handled,
                                const KxConnectionRecord& record) {
  if (handled != nullptr) *handled = true;
  Raise({"OnLoginPelgar", {reason, flag}, {}, record, {}});
  EventParam param;
  Root().OnLoginPelgar(static_cast<LONG>(reason), flag != 0 ? VARIANT_TRUE : VARIANT_FALSE,
                       &param, &record);
}
void CQRavixCtrl::OnLoginWindows(DWORD reason, bool* handled, const KxConnectionRecord& record) {
  if (handled != nullptr) *handled = true;
  Raise({"OnLoginWindows", {reason}, {}, record, {}});
  EventParam param;
  Root().OnLoginWindows(static_cast<LONG>(reason), &param, &record);
}
void CQRavixCtrl::OnLoginLdap(DWORD reason) {
  Raise({"OnLoginLdap", {reason}, {}, {}, {}});
  EventParam param;
  Root().OnLoginLdap(static_cast<LONG>(reason), &param);
}
void CQRavixCtrl::OnLoginRsa(DWORD reason, DWORD shadow) {
  Raise({"OnLoginRsa", {reason, shadow}, {}, {}, {}});
  EventParam param;
  Root().OnLoginRsa(static_cast<LONG>(reason), static_cast<LONG>(shadow), &param);
}
void CQRavixCtrl::OnEnterRsaPincode(DWORD reason, DWORD mode, const std::u16string& pin,
                                    DWORD minLength, DWORD maxLength, std::int16_t nonNumeric) {
  Raise({"OnEnterRsaPincode", {reason, mode, minLength, maxLength, nonNumeric}, {pin}, {}, {}});
  EventParam param;
  Root().OnEnterRsaPincode(static_cast<LONG>(reason), static_cast<LONG>(mode), pin.c_str(),
                           static_cast<LONG>(minLength), static_cast<LONG>(maxLength),
                           nonNumeric != 0 ? VARIANT_TRUE : VARIANT_FALSE, &param);
}
void CQRavixCtrl::OnHostMultiGuestInfo(DWORD a, DWORD b, DWORD c) {
  Raise({"OnHostMultiGuestInfo", {a, b, c}, {}, {}, {}});
  Root().OnHostMultiGuestInfo(static_cast<LONG>(a), static_cast<LONG>(b), static_cast<LONG>(c));
}

void CQRavixCtrl::OnHostUserStateChanged(DWORD state, const std::u16string& text1,
                                         const std::u16string& text2) {
  Raise({"OnHostUserStateChanged", {state}, {text1, text2}, {}, {}});
  comFace_.OnHostUserStateChanged(static_cast<LONG>(state), text1.c_str(), text2.c_str());
}
void CQRavixCtrl::OnHostUACBitsChanged(DWORD word) {
  Raise({"OnHostUACBitsChanged", {word}, {}, {}, {}});
  comFace_.OnHostUACBitsChanged(static_cast<LONG>(word));
}
void CQRavixCtrl::OnHostUACPromptShown(DWORD word) {
  Raise({"OnHostUACPromptShown", {word}, {}, {}, {}});
  comFace_.OnHostUACPromptShown(static_cast<LONG>(word));
}
void CQRavixCtrl::OnInstallMonitorDriverResult(DWORD value, bool* handled) {
  Raise({"OnInstallMonitorDriverResult", {value}, {}, {}, {}});
  EventParam param;
  comFace_.OnInstallMonitorDriverResult(static_cast<LONG>(value), &param);
  if (handled != nullptr) *handled = monitorDriverHandled || param.Handled != 0;
}
void CQRavixCtrl::OnBlankScreenResult(DWORD value, bool* handled) {
  Raise({"OnBlankScreenResult", {value}, {}, {}, {}});
  EventParam param;
  comFace_.OnBlankScreenResult(static_cast<LONG>(value), &param);
  if (handled != nullptr) *handled = blankScreenHandled || param.Handled != 0;
}
void CQRavixCtrl::OnSessionRecordingState(std::int16_t flag, DWORD value) {
  Raise({"OnSessionRecordingState", {flag, value}, {}, {}, {}});
  comFace_.OnSessionRecordingState(flag != 0 ? VARIANT_TRUE : VARIANT_FALSE,
                                   static_cast<LONG>(value));
}

void CQRavixCtrl::OnRmUIStart(bool* handled) {
  EventParam param;
  comFace_.OnRmUIStart(&param);
  const bool answer = rmUiHandled || param.Handled != 0;
  if (handled != nullptr) *handled = answer;
  Raise({"OnRmUIStart", {answer ? 1 : 0}, {}, {}, {}});
}

std::vector<CQRavixCtrl::Raised> CQRavixCtrl::RaisedEvents() const {
  std::lock_guard guard(lock_);
  return raised_;
}

std::vector<std::string> CQRavixCtrl::RaisedNames() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> names;
  for (const Raised& r : raised_) names.push_back(r.name);
  return names;
}

void CQRavixCtrl::ClearRaised() {
  std::lock_guard guard(lock_);
  raised_.clear();
}

void CQRavixCtrl::InvalidateControlRect(const RECT* rect) {
  if (rect == nullptr) return;
  {
    // The last parts only: a session repaints without end.
    std::lock_guard guard(lock_);
    if (invalidated_.size() >= 1024) invalidated_.erase(invalidated_.begin());
    invalidated_.push_back(*rect);
  }
  // The decoder's thread finished the part: the window repaints it on its own thread.
  if (rect->right <= rect->left || rect->bottom <= rect->top) return;
  const auto word = [](LONG v) { return static_cast<WORD>(static_cast<SHORT>(v)); };
  std::lock_guard guard(ctrlLock_);
  if (window != nullptr)
    PostMessageW(window, kRepaintMessage, MAKELPARAM(word(rect->left), word(rect->top)),
                 MAKELPARAM(word(rect->right), word(rect->bottom)));
}

std::vector<RECT> CQRavixCtrl::Invalidated() const {
  std::lock_guard guard(lock_);
  return invalidated_;
}

QRavixModule& QRavixModule::Instance() {
  static QRavixModule module;
  // The control's auxiliary objects hold the library like the controls do: a container may
  // keep one after its control is gone.
  static const bool auxHooked = [] {
    QRavix::SetAuxModuleLockHooks([] { module.Lock(); }, [] { module.Unlock(); });
    return true;
  }();
  (void)auxHooked;
  return module;
}

CQRavixCtrl* QRavixModule::FindRegisteredOwner(const void* entry) const {
  if (entry == nullptr) return nullptr;
  std::lock_guard guard(lock_);
  // Entries are looked up by address only.
  return lookup_ ? lookup_(static_cast<KxEnginePhonebookEntry*>(const_cast<void*>(entry))) : nullptr;
}

void QRavixModule::SetOwnerLookup(
    std::function<CQRavixCtrl*(KxEnginePhonebookEntry*)> lookup) {
  std::lock_guard guard(lock_);
  lookup_ = std::move(lookup);
}

// ---- the application object ----

DWORD QRavixModule::AddAppRef() {
  std::lock_guard guard(appLock_);
  if (appRefs_ != 0) {
    ++appRefs_;
    return 0;
  }
  // An application whose worker would not stop is still in use by that worker.
  if (app_ != nullptr) return 1;
  KxAppRavix* app = factory_ ? factory_() : new (std::nothrow) KxAppRavix();
  if (app == nullptr) return 1;
  const DWORD opened = app->Init();
  if (opened != 0) {
    delete app;
    return opened;
  }
  app_ = app;
  appRefs_ = 1;
  return 0;
}

DWORD QRavixModule::ReleaseApp() {
  std::lock_guard guard(appLock_);
  if (appRefs_ == 0) return app_ != nullptr ? 1 : 0;
  if (--appRefs_ != 0) return 0;
  KxAppRavix* app = app_;
  app->Close(false);
  waitsMade_.push_back(firstWait_);
  if (app->WaitExecThread(firstWait_) != 0) {
    // The worker cannot be killed: forcing its end means leaving it nothing to do and
    // waking it to find the application closed.
    app->ForceEnd();
    waitsMade_.push_back(secondWait_);
    if (app->WaitExecThread(secondWait_) != 0) return 1;
  }
  app_ = nullptr;
  delete app;
  return 0;
}

KxAppRavix* QRavixModule::GetApp() const {
  std::lock_guard guard(appLock_);
  return app_;
}

int QRavixModule::GetAppRefs() const {
  std::lock_guard guard(appLock_);
  return appRefs_;
}

void QRavixModule::SetAppFactory(std::function<KxAppRavix*()> factory) {
  std::lock_guard guard(appLock_);
  factory_ = std::move(factory);
}

void QRavixModule::SetReleaseWaits(DWORD first, DWORD second) {
  std::lock_guard guard(appLock_);
  firstWait_ = first;
  secondWait_ = second;
}

std::vector<DWORD> QRavixModule::ReleaseWaitsMade() const {
  std::lock_guard guard(appLock_);
  return waitsMade_;
}

KxAppRavix* QRavixModule::TakeStuckApp() {
  std::lock_guard guard(appLock_);
  if (appRefs_ != 0) return nullptr;
  return std::exchange(app_, nullptr);
}

void QRavixModule::RunWithEngineModules(
    std::string* out, const std::string& input,
    const std::function<std::string(const std::string&)>& compute) {
  if (out == nullptr) return;
  out->clear();
  std::lock_guard guard(appLock_);
  // While a control is open the application started the modules and keeps them running.
  const bool bracket = appRefs_ == 0;
  if (bracket && !KxModuleInitAll()) return;  // a failed start has cleaned up already
  if (compute) {
    *out = compute(input);
  } else {
    *out = QRavix::GenerateCrmId(input, [](const std::string& line) {
      QtlLogPrintf("%s", line.c_str());
    });
  }
  if (bracket) KxModuleTermAll();
}

void QRavixModule::Lock() { ++locks_; }
void QRavixModule::Unlock() { --locks_; }
long QRavixModule::GetLockCount() const { return locks_.load(); }

void QRavixModule::OnControlFocus(CQRavixCtrl* control) { focused_.store(control); }

void QRavixModule::OnControlBlur(CQRavixCtrl* control) {
  CQRavixCtrl* expected = control;
  focused_.compare_exchange_strong(expected, nullptr);
}

CQRavixCtrl* QRavixModule::GetFocusedControl() const { return focused_.load(); }

// ---- the remote-management console ----

bool QRavixModule::RegisterRmConsole(bool containerDriven) {
  std::lock_guard guard(rmLock_);
  if (!rmRegistered_) {
    rmContainerDriven_ = containerDriven;
    rmRegistered_ = containerDriven ? QRavix::X::Networker::RegisterContainerRmRoutes()
                                    : RmConsoleRegister();
  }
  return rmRegistered_;
}

bool QRavixModule::ContainerDrivesRm() const {
  std::lock_guard guard(rmLock_);
  return rmContainerDriven_;
}

bool QRavixModule::RmConsoleRegistered() const {
  std::lock_guard guard(rmLock_);
  return rmRegistered_;
}

HRESULT CreateSabrelControl(IUnknown* outer, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Aggregated, the outer object must hold the control's own unknown.
  if (outer != nullptr && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  CQRavixCtrl* control = nullptr;
  try {
    control = new (std::nothrow) CQRavixCtrl(outer, true);
  } catch (const std::bad_alloc&) {
    control = nullptr;
  }
  if (control == nullptr) return E_OUTOFMEMORY;
  IUnknown* inner = control->GetInnerUnknown();
  inner->AddRef();
  const HRESULT hr = inner->QueryInterface(iid, out);
  // Frees the control when it did not answer.
  inner->Release();
  return hr;
}

namespace QRavix::UI {

void FormatMessageText(KxConnectionRecord* record) {
  if (record == nullptr) return;
  // The Host's message id names a text of the control's own table, so the user reads it in
  // the control's language; the Host's own text stays the fallback.
  const std::string text = QRavix::FormatLoginMessage(
      record->messageId, record->messageText, record->arguments,
      [](std::uint32_t id, std::u16string* out) { return StringTable::Instance().Load(id, out); });
  record->displayText = pgr::sys::Utf8ToUtf16String(text);
}

}  // namespace QRavix::UI
