// The remote-control session's commands to the Host: the control record with the codes it
// derives from the phonebook entry, the Host's offer and the local display; the viewport
// and its schedule; the small one-byte commands; chat, smart-card and clipboard packets;
// and the elevation request and credentials.

#include <algorithm>
#include <cstring>
#include <optional>

#include "lib/base/ini_settings.h"
#include "lib/base/kx_module.h"
#include "lib/base/kx_wire_le.h"
#include "lib/base/os_heap.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/app_object.h"
#include "lib/session/client_senders.h"
#include "lib/session/control_commands.h"
#include "lib/session/engine_events.h"
#include "lib/session/phonebook_entry_engine.h"

namespace {

// Command codes.
constexpr BYTE kScreenBlankCode = 0x05;
constexpr BYTE kKeyboardLockCode = 0x0B;
constexpr BYTE kMarkerModeCode = 'D';
constexpr BYTE kChatCode = 'J';
constexpr BYTE kCommandR = 'R';
constexpr BYTE kInstallMonitorDriverCode = 'S';
constexpr BYTE kSmartCardCode = 'Y';
constexpr BYTE kElevationCode = 0x60;

// The Host's offers (bit numbers of the words the client handler keeps).
constexpr DWORD kHostSizeField = 1u << 26;     // feature list: the long control record
constexpr DWORD kHostKeyboardLock = 1u << 5;   // feature list
constexpr DWORD kHostScreenBlank = 1u << 7;    // feature list
constexpr DWORD kHostQualitySteps = 1u << 13;  // the JPEG word
constexpr DWORD kHostNoCommandR = 1u << 25;    // the JPEG word
constexpr DWORD kHostChatKind1 = 1u << 2;      // the fourth word

// The command buffer a control record is written into.
constexpr WORD kControlBuffer = 4096;

// The elevation credentials' limits: the joined texts, and the three lengths plus their
// terminators as the Host's reader counts them.
constexpr std::size_t kElevationJoinedMax = 19996;
constexpr std::size_t kElevationFieldsMax = 65531;

bool RcCanSend(const KxSession* session) {
  const std::int32_t status = session->GetStatus();
  return status >= kx_session_status::kClearedToGo && status <= 1024;
}

// UTF-16 to UTF-8 into `out` (may be null: only counted); unpaired surrogates become
// U+FFFD. Returns the bytes the text takes.
std::size_t Utf8Of(const WCHAR* text, BYTE* out) {
  std::size_t n = 0;
  auto put = [&](BYTE b) {
    if (out != nullptr) out[n] = b;
    ++n;
  };
  for (std::size_t i = 0; text != nullptr && text[i] != 0; ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      put(static_cast<BYTE>(c));
    } else if (c < 0x800) {
      put(static_cast<BYTE>(0xC0 | (c >> 6)));
      put(static_cast<BYTE>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      put(static_cast<BYTE>(0xE0 | (c >> 12)));
      put(static_cast<BYTE>(0x80 | ((c >> 6) & 0x3F)));
      put(static_cast<BYTE>(0x80 | (c & 0x3F)));
    } else {
      put(static_cast<BYTE>(0xF0 | (c >> 18)));
      put(static_cast<BYTE>(0x80 | ((c >> 12) & 0x3F)));
      put(static_cast<BYTE>(0x80 | ((c >> 6) & 0x3F)));
      put(static_cast<BYTE>(0x80 | (c & 0x3F)));
    }
  }
  return n;
}

}  // namespace

// ---- the codes of the control record ----

BYTE KxRcColourCode(const KxEnginePhonebookEntry* entry, const KxRcHostView& host,
                    std::uint64_t displayColours) {
  const bool qualitySteps = (host.featureListEx2 & kHostQualitySteps) != 0;
  const std::int32_t quality = entry != nullptr ? entry->GetPictureQuality() : 0;
  BYTE code = 255;
  if (entry != nullptr) {
    switch (entry->GetBitmapColors()) {
      case kx_pb::kBc256: code = 3; break;
      case kx_pb::kBc16: code = 2; break;
      case kx_pb::kBc2: code = 1; break;
      default:
        code = 4;
        if (qualitySteps && (host.hostType == 2 || host.hostType == 4) && quality <= 20) code = 3;
        break;
    }
  }
  // A display with fewer colours cannot show more.
  if (displayColours <= 4) {
    code = std::min<BYTE>(code, 1);
  } else if (displayColours <= 16) {
    code = std::min<BYTE>(code, 2);
  } else if (displayColours <= 256) {
    code = std::min<BYTE>(code, 3);
  }
  if (qualitySteps && entry != nullptr && quality != 0 && quality < 100) code = 4;
  return code;
}

BYTE KxRcCompressCode(const KxEnginePhonebookEntry* entry, const KxRcHostView& host) {
  if (entry == nullptr) return 3;
  switch (entry->GetCompressionLevel()) {
    case kx_pb::kCpAuto:
    case kx_pb::kCpHigh:
      return (host.featureListEx2 & kHostQualitySteps) != 0 && entry->GetPictureQuality() >= 1 ? 8 : 3;
    case kx_pb::kCpNone: return 1;
    case kx_pb::kCpLow: return 2;
    default: return 3;
  }
}

void KxRcOptimisation(const KxEnginePhonebookEntry* entry, BYTE compressCode, BYTE* valid,
                      DWORD* options) {
  *valid = 1;
  *options = 1;
  if (entry == nullptr) return;
  const std::int32_t when = entry->GetGraphicsOptimize();
  if (when == kx_pb::kGrOptNever || (when == kx_pb::kGrOptOnlyHigh && compressCode != 3)) {
    *valid = 0;
    return;
  }
  if (entry->GetGraphicsOptimizeMode() == kx_pb::kGrOptFull) return;
  DWORD sum = 0;
  if (entry->GetDisableWallpaper()) sum += 0x2;
  if (entry->GetDisableScreensaver()) sum += 0x4;
  // Animations are several of the Host's switches at once.
  if (entry->GetDisableAnimation()) sum += 0xD7DE8;
  if (entry->GetDisableFullWindowDrag()) sum += 0x10;
  if (entry->GetDisableActiveDesktop()) sum += 0x200;
  if (entry->GetDisableVistaAero()) sum += 0x8000;
  if (entry->GetEnableDpiOptimization()) sum += 0x100000;
  *options = sum;
}

void KxRcJpeg(const KxEnginePhonebookEntry* entry, const KxRcHostView& host, BYTE colourCode,
              BYTE* flag, BYTE* handlerLevel) {
  *flag = 0;
  if ((host.featureListEx2 & kHostQualitySteps) == 0 || entry == nullptr) return;
  const std::int32_t quality = entry->GetPictureQuality();
  if (quality <= 0) return;
  *flag = 1;
  BYTE level = 0;
  if (quality <= 20) {
    level = 20;
  } else if (quality < 100) {
    level = static_cast<BYTE>(std::min(quality, 90));
  }
  *handlerLevel = colourCode >= 4 ? level : 0;
}

// ---- send steps ----

BYTE* KxSessionSingleClientRc::TakeSendBuffer(QtlDcb** block, WORD size, bool wait) {
  return wait ? GetBuffer(block, size, 0) : GetBufferEx(block, size, 0);
}

DWORD KxSessionSingleClientRc::SendTaken(BYTE* buffer, WORD length, QtlDcb* block) {
  return KxSS_AppendNullAndSend(this, buffer, length, block);
}

void KxSessionSingleClientRc::GiveBackBuffer(BYTE* buffer) { ReleaseSendBuffer(buffer); }

bool KxSessionSingleClientRc::ClearCredentialsAllowed() {
  const DWORD wanted = GetWantedEncryption();
  const bool refuseSetting = GetIniFileBool(kClearCredentialsSection, kRefuseClearCredentialsKey, 0) != 0;
  return KxDecideCredentialClearance(wanted, GetEncryptionType(), refuseSetting) !=
         KxCredentialClearance::kRefused;
}

KxRcHostView KxSessionSingleClientRc::HostView() const {
  KxRcHostView view;
  view.featureList = GetHostFeatureList();
  view.featureListEx2 = GetHostFeatureListEx2();
  const KxHandlerSessionClient* handler = GetClientHandler();
  view.hostType = handler != nullptr ? handler->GetHostType() : 0;
  return view;
}

// ---- control commands ----

DWORD KxSessionSingleClientRc::SendControlRecord(const ControlCmd& cmd, int format, bool wait) {
  QtlDcb* block = nullptr;
  BYTE* buffer = TakeSendBuffer(&block, kControlBuffer, wait);
  if (buffer == nullptr) return 1;
  const CmdWriteResult written = WriteControlCmd(buffer, kControlBuffer - 1, cmd, format);
  if (written.length != kControlCmdSizes[format]) {
    GiveBackBuffer(buffer);
    return 1;
  }
  return SendTaken(buffer, written.length, block);
}

DWORD KxSessionSingleClientRc::SendControl(DWORD mask) {
  KxHandlerSessionClient* handler = GetClientHandler();
  if (!RcCanSend(this) || handler == nullptr) return 1;
  const KxRcHostView host = HostView();
  const KxEnginePhonebookEntry* entry = ownerEntry_;
  const bool full = (host.featureList & kHostSizeField) != 0;
  if (full) KxDebugTrace("\r\nHost claims to support size field ");
  ControlCmd cmd;
  BYTE compress = KxRcCompressCode(entry, host);
  BYTE colours = 255;
  if (mask & kx_rc_control::kColours) {
    const std::uint64_t display = DisplayColours();
    colours = KxRcColourCode(entry, host, display);
    cmd.colors = colours;
    KxDebugTrace("\r\nControlCmd: colors (%u), %llu ", static_cast<unsigned>(colours),
                 static_cast<unsigned long long>(display));
  } else {
    colours = KxRcColourCode(entry, host, DisplayColours());
  }
  if (mask & kx_rc_control::kCompress) {
    cmd.initcompress = 1;
    cmd.compresslevel = compress;
    KxDebugTrace("initcompress %u ", 1u);
    KxDebugTrace("compresslevel %u ", static_cast<unsigned>(compress));
  }
  if (mask & kx_rc_control::kGraphics) {
    const DWORD requested =
        entry != nullptr && entry->GetGraphicsMode() == kx_pb::kGrCommands ? 2 : 1;
    graphicsModeRequested_.store(requested);
    KxDebugTrace(" ask for graphics as ");
    KxDebugTrace(requested == 2 ? "gdihook " : requested == 5 ? "x11hook " : "grab ");
    cmd.captureMode = graphicsModeActual_.load() == 0 ? static_cast<BYTE>(requested) : 0;
  }
  if (mask & kx_rc_control::kRefreshView) cmd.refreshview = 1;
  if (mask & kx_rc_control::kEnableView) cmd.enableview = 1;
  if (mask & kx_rc_control::kReturnPalette) cmd.returnpalette = 1;
  if (mask & kx_rc_control::kReturnCursorShape) cmd.returncursorshape = 1;
  if (mask & kx_rc_control::kViewport) {
    std::lock_guard<std::mutex> hold(lock_);
    cmd.setviewport = 1;
    cmd.viewportLeft = viewportX_;
    cmd.viewportRight = viewportCx_;
    cmd.viewportTop = viewportY_;
    cmd.viewportBottom = viewportCy_;
  }
  if (full) {
    if (mask & kx_rc_control::kOptimisation) {
      KxRcOptimisation(entry, compress, &cmd.validopt, &cmd.opt);
      KxDebugTrace("validopt 0x%x ", static_cast<unsigned>(cmd.validopt));
      KxDebugTrace("opt 0x%x ", static_cast<unsigned>(cmd.opt));
    }
    if (mask & kx_rc_control::kReturnMouse) {
      cmd.returnmouse = entry != nullptr && entry->GetDisplayHostMouseMovements() ? 2 : 1;
    }
    if (mask & kx_rc_control::kResetView) cmd.resetview = 0;
    if (mask & kx_rc_control::kStretch) cmd.stretch = 0;
    if (mask & kx_rc_control::kDibChangeEx) {
      cmd.dibChangeEx = entry != nullptr && entry->GetGraphicsDisableAccBitmaps() ? 0 : 1;
    }
    if (mask & kx_rc_control::kGuard) {
      cmd.options[2] = entry != nullptr && entry->GetSuspendConnection() ? 1 : 0;
    }
    // Extension bytes 1, 4, 5, 6 and take control stay 0 here.
    if ((mask & kx_rc_control::kArea) && entry != nullptr) {
      std::uint16_t method = 0;
      std::int32_t left = 0, top = 0, right = 32767, bottom = 32767, monitor = 0;
      entry->GetRemoteControlArea(method, left, top, right, bottom, monitor);
      cmd.hasSelection = 1;
      if (method == 1) {
        cmd.selectionKind = 1;
        cmd.value1 = static_cast<DWORD>(top);
        cmd.value2 = static_cast<DWORD>(left);
        cmd.value3 = static_cast<DWORD>(right);
        cmd.value4 = static_cast<DWORD>(bottom);
      } else if (method == 2) {
        cmd.selectionKind = 2;
        cmd.value5 = static_cast<DWORD>(monitor);
      } else {
        cmd.selectionKind = 0;
      }
    }
    if (mask & kx_rc_control::kJpeg) {
      BYTE level = 0;
      KxRcJpeg(entry, host, colours, &cmd.jpegRequested, &level);
      if (cmd.jpegRequested) {
        handler->SetJpegLevel(level);
        KxDebugTrace("\r\nJPEG SendControlCmd Level: %u RequestNumberOfDisplayColors: %u",
                     static_cast<unsigned>(level), static_cast<unsigned>(colours));
      }
    }
    cmd.jpegLevel = handler->GetJpegLevel();
  }
  return SendControlRecord(cmd, full ? kx_rc_control::kFormatFull : kx_rc_control::kFormatShort, true);
}

DWORD KxSessionSingleClientRc::SendRefresh() { return SendControl(kx_rc_control::kAll); }

DWORD KxSessionSingleClientRc::SendEnableView(bool enable, bool refresh) {
  if (!RcCanSend(this) || GetClientHandler() == nullptr) return 1;
  if ((GetHostFeatureList() & kHostSizeField) == 0) return 1;
  SetServiceFlags(enable, kx_rc_service::kView);
  // Without any service left there is no view to switch off: the Host ends it.
  if (GetServiceFlags() == 0) return 0;
  ControlCmd cmd;
  cmd.enableview = enable ? 1 : 0;
  if (enable && refresh) {
    cmd.refreshview = 1;
    cmd.resetview = 1;
  }
  if (enable) {
    KxRcOptimisation(ownerEntry_, KxRcCompressCode(ownerEntry_, HostView()), &cmd.validopt, &cmd.opt);
  } else {
    cmd.validopt = 0xFF;
    cmd.opt = 0;
  }
  return SendControlRecord(cmd, kx_rc_control::kFormatView, true);
}

DWORD KxSessionSingleClientRc::SendRefreshScreen() {
  if (!RcCanSend(this) || GetClientHandler() == nullptr) return 1;
  ControlCmd cmd;
  cmd.refreshview = 1;
  cmd.resetview = 1;
  return SendControlRecord(cmd, kx_rc_control::kFormatView, true);
}

DWORD KxSessionSingleClientRc::SendTakeControl(bool take) {
  if (!RcCanSend(this) || (GetHostFeatureList() & kHostSizeField) == 0) return 1;
  ControlCmd cmd;
  cmd.options[1] = take ? 1 : 2;
  return SendControlRecord(cmd, kx_rc_control::kFormatTake, true);
}

DWORD KxSessionSingleClientRc::SendGuardHost(bool on) {
  if (!RcCanSend(this) || (GetHostFeatureList() & kHostSizeField) == 0) return 1;
  ControlCmd cmd;
  cmd.options[2] = on ? 1 : 2;
  return SendControlRecord(cmd, kx_rc_control::kFormatTake, true);
}

// ---- viewport ----

void KxSessionSingleClientRc::GetViewport(WORD* x, WORD* y, WORD* cx, WORD* cy) {
  std::lock_guard<std::mutex> hold(lock_);
  if (x != nullptr) *x = viewportX_;
  if (y != nullptr) *y = viewportY_;
  if (cx != nullptr) *cx = viewportCx_;
  if (cy != nullptr) *cy = viewportCy_;
}

DWORD KxSessionSingleClientRc::SendViewport(WORD x, WORD y, WORD cx, WORD cy) {
  KxDebugTrace("\r\nKxSessionSingleClientRc::SendViewport, x=%d,", static_cast<int>(x));
  KxDebugTrace(" y=%d, cx=%d, cy=%d", static_cast<int>(y), static_cast<int>(cx), static_cast<int>(cy));
  {
    std::lock_guard<std::mutex> hold(lock_);
    viewportX_ = x;
    viewportY_ = y;
    viewportCx_ = cx;
    viewportCy_ = cy;
  }
  if (!RcCanSend(this) || (GetHostFeatureList() & kHostSizeField) == 0) return 1;
  ControlCmd cmd;
  cmd.setviewport = 1;
  cmd.viewportLeft = x;
  cmd.viewportRight = cx;
  cmd.viewportTop = y;
  cmd.viewportBottom = cy;
  QtlDcb* block = nullptr;
  BYTE* buffer = TakeSendBuffer(&block, kControlBuffer, false);
  if (buffer == nullptr) {
    KxDebugTrace(" Busy, reschedule");
    // The values are stored already, so the schedule's equality test would drop them: the
    // stored viewport goes with the next event 11110.
    if (!viewportScheduled_.exchange(true)) {
      KxApp* app = KxApp::GetApp();
      if (app == nullptr || app->PostEvent(KxEvent::NewArgs(this, kx_rc_session_event::kViewport)) != 0) {
        viewportScheduled_.store(false);
      }
    }
    return 1;
  }
  const CmdWriteResult written =
      WriteControlCmd(buffer, kControlBuffer - 1, cmd, kx_rc_control::kFormatView);
  if (written.length != kControlCmdSizes[kx_rc_control::kFormatView]) {
    GiveBackBuffer(buffer);
    return 1;
  }
  return SendTaken(buffer, written.length, block);
}

void KxSessionSingleClientRc::SendViewportSchedule(WORD x, WORD y, WORD cx, WORD cy) {
  KxDebugTrace("\r\nKxSessionSingleClientRc::SendViewportSchedule");
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (x == viewportX_ && y == viewportY_ && cx == viewportCx_ && cy == viewportCy_) return;
    viewportX_ = x;
    viewportY_ = y;
    viewportCx_ = cx;
    viewportCy_ = cy;
  }
  if (viewportScheduled_.exchange(true)) return;
  KxApp* app = KxApp::GetApp();
  if (app == nullptr || app->PostEvent(KxEvent::NewArgs(this, kx_rc_session_event::kViewport)) != 0) {
    viewportScheduled_.store(false);
  }
}

// ---- small commands ----

DWORD KxSessionSingleClientRc::SendCommandR() {
  if (!RcCanSend(this) || (GetHostFeatureListEx2() & kHostNoCommandR) != 0) return 1;
  QtlDcb* block = nullptr;
  BYTE* buffer = TakeSendBuffer(&block, 2, true);
  if (buffer == nullptr) return 1;
  buffer[0] = kCommandR;
  return SendTaken(buffer, 1, block);
}

DWORD KxSessionSingleClientRc::SendInstallMonitorDriver() {
  if (!RcCanSend(this)) return 1;
  QtlDcb* block = nullptr;
  BYTE* buffer = TakeSendBuffer(&block, 2, true);
  if (buffer == nullptr) return 1;
  buffer[0] = kInstallMonitorDriverCode;
  return SendTaken(buffer, 1, block);
}

DWORD KxSessionSingleClientRc::SendMarkerMode(bool on) {
  if (!RcCanSend(this)) return 1;
  QtlDcb* block = nullptr;
  BYTE* buffer = TakeSendBuffer(&block, 6, true);
  if (buffer == nullptr) return 1;
  buffer[0] = kMarkerModeCode;
  KxStoreLe32(buffer + 1, on ? 1 : 0);
  markerMode_.store(on);
  return SendTaken(buffer, 5, block);
}

DWORD KxSessionSingleClientRc::SendKeyboardLock(bool on) {
  if (!RcCanSend(this) || (GetHostFeatureList() & kHostKeyboardLock) == 0) return 1;
  QtlDcb* block = nullptr;
  BYTE* buffer = TakeSendBuffer(&block, 4, true);
  if (buffer == nullptr) return 1;
  buffer[0] = kKeyboardLockCode;
  KxStoreLe16(buffer + 1, on ? 1 : 0);
  keyboardLocked_.store(on);
  return SendTaken(buffer, 3, block);
}

DWORD KxSessionSingleClientRc::SendScreenBlank(bool on) {
  if (!RcCanSend(this) || (GetHostFeatureList() & kHostScreenBlank) == 0) return 1;
  QtlDcb* block = nullptr;
  BYTE* buffer = TakeSendBuffer(&block, 4, true);
  if (buffer == nullptr) return 1;
  buffer[0] = kScreenBlankCode;
  KxStoreLe16(buffer + 1, on ? 1 : 0);
  screenBlanked_.store(on);
  return SendTaken(buffer, 3, block);
}

DWORD KxSessionSingleClientRc::SendStartupActions() {
  const KxEnginePhonebookEntry* entry = ownerEntry_;
  if (entry == nullptr) return 0;
  DWORD result = 0;
  if (entry->GetKeyboardLocked()) {
    const DWORD sent = SendKeyboardLock(true);
    if (result == 0) result = sent;
  }
  if (entry->GetScreenBlanked()) {
    const DWORD sent = SendScreenBlank(true);
    if (result == 0) result = sent;
  }
  return result;
}

DWORD KxSessionSingleClientRc::SendChatMessage(const char* text, const KxRcChatFont* font, BYTE kind) {
  if (text == nullptr) return 1;
  if (!RcCanSend(this)) return 1;
  if (kind == 1 && (GetHostFeatureListEx3() & kHostChatKind1) == 0) return 0;
  const KxRcChatFont defaults;
  const KxRcChatFont& f = font != nullptr ? *font : defaults;
  const std::size_t length = std::min<std::size_t>(std::strlen(text), 254);
  const WORD n = static_cast<WORD>(length + 1);
  const WORD total = static_cast<WORD>(54 + n);
  QtlDcb* block = nullptr;
  BYTE* buffer = TakeSendBuffer(&block, static_cast<WORD>(total + 1), true);
  if (buffer == nullptr) return 1;
  std::memset(buffer, 0, total);
  buffer[0] = kChatCode;
  buffer[1] = static_cast<BYTE>(n);
  buffer[5] = kind;
  KxStoreLe16(buffer + 6, f.value1);
  KxStoreLe16(buffer + 8, f.value2);
  std::memcpy(buffer + 10, f.bytes, 4);
  KxStoreLe32(buffer + 14, f.value3);
  KxStoreLe32(buffer + 18, f.value4);
  std::memcpy(buffer + 22, f.face, 32);
  std::memcpy(buffer + 54, text, length);
  buffer[54 + length] = 0;
  return SendTaken(buffer, total, block);
}

DWORD KxSessionSingleClientRc::SendNtSmartCardData(const BYTE* data, DWORD length) {
  if (!RcCanSend(this) || !KxHostFeaturesHasSmartCard(GetHostFeatureListEx2())) return 1;
  if (data == nullptr && length != 0) return 1;
  // The code, the length and the appended zero must fit one send.
  if (length > 0xFFFFu - 4) return 1;
  QtlDcb* block = nullptr;
  BYTE* buffer = TakeSendBuffer(&block, static_cast<WORD>(length + 4), true);
  if (buffer == nullptr) {
    KxDebugTrace("SendNtSmartCardData GetNextSendBuffer(%d) failed", static_cast<int>(length + 4));
    return 1;
  }
  buffer[0] = kSmartCardCode;
  KxStoreLe16(buffer + 1, static_cast<WORD>(length));
  if (length != 0) std::memcpy(buffer + 3, data, length);
  return SendTaken(buffer, static_cast<WORD>(length + 3), block);
}

DWORD KxSessionSingleClientRc::SendClipboardCmd(const BYTE* data, DWORD length) {
  if (!RcCanSend(this)) return 1;
  if ((data == nullptr && length != 0) || length > 0xFFFFu - 2) return 1;
  QtlDcb* block = nullptr;
  BYTE* buffer = TakeSendBuffer(&block, static_cast<WORD>(length + 2), false);
  if (buffer == nullptr) {
    KxDebugTrace("KxSessionSingleClientRc::SendClipboardCmd no free DCBs");
    return 1;
  }
  if (length != 0) std::memcpy(buffer, data, length);
  buffer[length] = 0;
  return SendTaken(buffer, static_cast<WORD>(length + 1), block);
}

// ---- elevation ----

bool KxSessionSingleClientRc::CanRequestElevation() {
  return (GetEleRequestStatusBits(nullptr) & kx_uac::kCanRequest) != 0;
}

bool KxSessionSingleClientRc::ElevationNeedsPassword() {
  return (GetEleRequestStatusBits(nullptr) & 0x3) == kx_uac::kNeedsPassword;
}

bool KxSessionSingleClientRc::ElevationPending() {
  return (GetEleRequestStatusBits(nullptr) & kx_uac::kPending) != 0;
}

std::optional<KxSessionSingleClientRc::ElevationMark> KxSessionSingleClientRc::MarkElevationPending(
    DWORD mask, DWORD wanted) {
  std::lock_guard<std::mutex> hold(lock_);
  if ((uacState_ & mask) != wanted) return std::nullopt;
  const ElevationMark mark{uacState_, uacError_, uacStores_};
  uacState_ = (uacState_ & ~DWORD{kx_uac::kErrorBits}) | kx_uac::kPending;
  return mark;
}

void KxSessionSingleClientRc::UnmarkElevationPending(const ElevationMark& mark) {
  std::lock_guard<std::mutex> hold(lock_);
  if (uacStores_ != mark.stores) return;
  // Only the bits the mark changed go back.
  constexpr DWORD kMarked = kx_uac::kPending | kx_uac::kErrorBits;
  uacState_ = (uacState_ & ~kMarked) | (mark.state & kMarked);
  uacError_ = mark.error;
}

DWORD KxSessionSingleClientRc::SendElevationRequest() {
  if (!RcCanSend(this)) return 0;
  // Marked before it goes: the Host's answer may be read before the send returns, and it
  // is that answer which has to stay.
  const std::optional<ElevationMark> mark = MarkElevationPending(0x3 | kx_uac::kPending, kx_uac::kCanRequest);
  if (!mark) return 0;
  QtlDcb* block = nullptr;
  BYTE* buffer = TakeSendBuffer(&block, 4, true);
  if (buffer == nullptr) {
    UnmarkElevationPending(*mark);
    return 0;
  }
  buffer[0] = kElevationCode;
  KxStoreLe16(buffer + 1, 0);
  if (SendTaken(buffer, 3, block) != 0) {
    UnmarkElevationPending(*mark);
    return 0;
  }
  return 1;
}

DWORD KxSessionSingleClientRc::SendElevationLogin(const WCHAR* domain, const WCHAR* user,
                                                  const WCHAR* password) {
  if (!RcCanSend(this)) return 0;
  KxHandlerSessionClient* handler = GetClientHandler();
  if (handler == nullptr) return 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if ((uacState_ & 0x0B) != 0x03) return 0;
  }
  // The mask hides nothing from whoever reads the line: without an encrypting key the
  // credentials go only where the clear-credentials rules allow it.
  if (!ClearCredentialsAllowed()) {
    KxDebugTrace("\r\nElevation login not sent: the session has no encrypting key ");
    return kElevationRefused;
  }
  const std::size_t domainLength = Utf8Of(domain, nullptr);
  const std::size_t userLength = Utf8Of(user, nullptr);
  const std::size_t passwordLength = Utf8Of(password, nullptr);
  if (userLength == 0 || passwordLength == 0) return 0;
  const std::size_t joined = domainLength + userLength + passwordLength + 3;
  if (joined > kElevationJoinedMax || joined > kElevationFieldsMax) return 0;
  auto* plain = static_cast<BYTE*>(OsHeapAllocSecure(joined));
  if (plain == nullptr) return 0;
  BYTE* at = plain;
  at += Utf8Of(domain, at);
  *at++ = 0;
  at += Utf8Of(user, at);
  *at++ = 0;
  at += Utf8Of(password, at);
  *at++ = 0;
  DWORD result = 0;
  QtlDcb* block = nullptr;
  BYTE* buffer = TakeSendBuffer(&block, static_cast<WORD>(joined + 4), true);
  if (buffer != nullptr) {
    buffer[0] = kElevationCode;
    KxStoreLe16(buffer + 1, static_cast<WORD>(joined));
    const BYTE* mask = handler->GetLoginMask();
    // Marked before it goes, as the bare request is.
    const std::optional<ElevationMark> mark = MarkElevationPending(0x0B, 0x03);
    if (!mark) {
      GiveBackBuffer(buffer);
    } else {
      // The index is shared with the key bytes, and the Host advances it in the order the
      // bytes arrive: scrambling and sending go under one lock.
      std::lock_guard<std::mutex> hold(scrambleLock_);
      DWORD index = scrambleIndex_ % KxHandlerSessionClient::kLoginMaskBytes;
      for (std::size_t i = 0; i < joined; ++i) {
        buffer[3 + i] = static_cast<BYTE>(plain[i] ^ mask[index]);
        index = (index + 1) % KxHandlerSessionClient::kLoginMaskBytes;
      }
      scrambleIndex_ = index;
      result = SendTaken(buffer, static_cast<WORD>(joined + 3), block) == 0 ? 1 : 0;
    }
    if (mark && result == 0) UnmarkElevationPending(*mark);
  }
  KxWipeBuffer(plain, joined);
  OsHeapFree(plain);
  return result;
}
