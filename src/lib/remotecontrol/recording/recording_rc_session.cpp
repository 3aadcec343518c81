// The remote-control session's recording: when it starts (asked by the session driver, or
// wanted and the Host's screen arrived), the information page that opens the file, the
// frames the housekeeping hands in from the window's screen, pauses, new Host screens, and
// the end. Results go to the application as event 11117.

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <new>

#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/remotecontrol/recording/recording_session.h"
#include "lib/session/app_object.h"
#include "lib/session/engine_events.h"

namespace {

constexpr std::uint32_t kRecordingStateEvent = 11117;
// What the session asks of the recorder.
constexpr int kMaxFrameRate = 20;
constexpr int kTargetBitrate = 10000000;
constexpr int kInfoPageFrames = 6;
constexpr std::int32_t kInfoPageStepMs = 500;
// Frames of an unchanged screen go at most this often.
constexpr std::int64_t kIdleFrameMs = 1000;
// The result of a recorder that could not be made.
constexpr DWORD kNoRecorder = 1;

std::u16string Wide(const KxString& text) {
  const WCHAR* wide = text.GetWide();
  return wide != nullptr ? std::u16string(wide) : std::u16string();
}

std::u16string FromNarrow(const char* text) {
  KxString s(text != nullptr ? text : "", true);
  return Wide(s);
}

std::u16string GuestDeviceName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) name[0] = 0;
  return FromNarrow(name);
}

std::u16string GuestLoginName() {
  const char* user = std::getenv("USER");
  if (user == nullptr || *user == 0) user = std::getenv("LOGNAME");
  return FromNarrow(user);
}

}  // namespace

bool KxSessionSingleClientRc::CanRecordNow() {
  const std::int32_t status = GetStatus();
  DWORD width = 0, height = 0;
  GetHostScreenSize(&width, &height);
  KxWindow* window = GetWindow();
  return (GetStateBits() & 1) != 0 && window != nullptr && window->GetLargeBitmap() != nullptr &&
         GetRcHandler() != nullptr && status >= 9 && status <= 1024 && width != 0 && height != 0;
}

void KxSessionSingleClientRc::SetRecordingFolder(const std::u16string& folder) {
  std::lock_guard<std::recursive_mutex> hold(recordingLock_);
  recordingFolder_ = folder;
}

bool KxSessionSingleClientRc::SetRecording(bool on) {
  std::lock_guard<std::recursive_mutex> hold(recordingLock_);
  if (!on) {
    recording_ = false;
    StopRecording();
    return true;
  }
  if (recordingRunning_.load()) return true;
  recording_ = true;
  if (!CanRecordNow()) return true;  // it starts with the Host's screen
  KxWindow* window = GetWindow();
  if (window == nullptr || !window->PrepareRecordingBitmap()) return true;
  return SessionRecordingStart() == 0;
}

bool KxSessionSingleClientRc::SetRecordingPaused(bool paused) {
  std::lock_guard<std::recursive_mutex> hold(recordingLock_);
  if (!recordingRunning_.load() || recorder_ == nullptr) {
    recordingPaused_.store(false);
    return false;
  }
  // The screen as it stands goes before the pause, and the first after it goes at once.
  if (paused) RecordFrame(true);
  recorder_->SetPaused(paused);
  recordingPaused_.store(paused);
  if (!paused) RecordFrame(true);
  return true;
}

DWORD KxSessionSingleClientRc::SessionRecordingStart() {
  std::lock_guard<std::recursive_mutex> hold(recordingLock_);
  recording_ = false;
  DWORD hostWidth = 0, hostHeight = 0;
  GetHostScreenSize(&hostWidth, &hostHeight);
  KxWindow* window = GetWindow();
  const int bits = window != nullptr ? window->GetBitsPerPixel() : 0;
  KxDebugTrace("KxSessionSingleClientRc::SessionRecordingStart: %ux%u, bpp = %u", static_cast<unsigned>(hostWidth),
               static_cast<unsigned>(hostHeight), static_cast<unsigned>(bits));
  if (recorder_ == nullptr) recorder_.reset(new (std::nothrow) KxSessionRecording);
  if (recorder_ == nullptr) {
    RecordingResult(kNoRecorder, false);
    return kNoRecorder;
  }
  DWORD status = 0;
  if (!recorder_->IsAvailable()) {
    // The session goes on without it.
    status = static_cast<DWORD>(recorder_->CheckAvailable());
    KxDebugTrace("KxSessionSingleClientRc::SessionRecordingStart: recording is unavailable, the FFmpeg 5.1 "
                 "(libavformat.so.59, libavcodec.so.59, libavutil.so.57, libswscale.so.6) and OpenH264 "
                 "(libopenh264.so.7) libraries are missing");
  } else if (window == nullptr || window->GetLargeBitmap() == nullptr || recordingFolder_.empty()) {
    if (recordingFolder_.empty()) KxDebugTrace("KxSessionSingleClientRc::SessionRecordingStart: no recording folder");
    status = recordingFolder_.empty() ? kx_recording::kNoFile : kx_recording::kWrongState;
  } else {
    ++recordingCount_;
    const std::u16string guest = GuestDeviceName();
    const std::u16string host = Wide(GetDescription()).empty() ? Wide(GetTargetText()) : Wide(GetDescription());
    std::u16string file = recordingFolder_;
    if (file.back() != u'/') file += u'/';
    file += recorder_->BuildFileName(guest, host, true);
    if (recordingCount_ > 1) {
      const std::string suffix = "_" + std::to_string(recordingCount_);
      file += std::u16string(suffix.begin(), suffix.end());
    }
    file += u".mp4";
    const std::u16string hostDevice = Wide(GetHostComputerName());
    const int width = static_cast<int>(window->GetWidth()), height = static_cast<int>(window->GetHeight());
    status = static_cast<DWORD>(recorder_->Initialize(file, u"Host computer name: " + hostDevice, guest, u"", width,
                                                      height, false, kMaxFrameRate, kTargetBitrate));
    std::size_t pageSize = 0;
    const void* page = nullptr;
    std::uint32_t pagePalette[256] = {};
    if (status == 0) {
      page = recorder_->RenderInfoPage(width, height, bits, guest, host, hostDevice, GuestLoginName(), u"",
                                       &pageSize);
      if (page != nullptr && bits == 8 && !recorder_->GetInfoPagePalette(pagePalette)) page = nullptr;
      status = static_cast<DWORD>(recorder_->Start(width, height, bits, false));
    }
    if (status == 0) {
      for (int i = 0; page != nullptr && status == 0 && i < kInfoPageFrames; ++i) {
        status = static_cast<DWORD>(
            recorder_->EncodeFrame(page, pageSize, nullptr, -1, -1, bits == 8 ? pagePalette : nullptr));
        recorder_->AddTime(kInfoPageStepMs);
      }
      recorder_->SetPaused(recordingPaused_.load());
    }
    if (status == 0) {
      recordingRunning_.store(true);
      lastFrameMs_ = -1;
      recordedWidth_ = width, recordedHeight_ = height, recordedDepth_ = bits;
    }
  }
  RecordingResult(status, false);
  KxDebugTrace("KxSessionSingleClientRc::SessionRecordingStart: Res=%d", static_cast<int>(status));
  if (status != 0) StopRecording();
  return status;
}

void KxSessionSingleClientRc::StopRecording() {
  std::lock_guard<std::recursive_mutex> hold(recordingLock_);
  if (recorder_ == nullptr) return;
  const bool running = recordingRunning_.load();
  if (running) RecordFrame(false);
  recordingRunning_.store(false);
  recorder_->Stop();
  const int status = recorder_->Uninitialize();
  if (running) RecordingResult(static_cast<DWORD>(status), true);
  recorder_.reset();
  recordingPaused_.store(false);
}

void KxSessionSingleClientRc::RecordingResult(DWORD result, bool stopped) {
  if (result == 0) {
    KxDebugTrace(stopped ? " Recording successfully stopped" : " Recording successfully started");
  } else {
    KxDebugTrace(" Recording error = %d", static_cast<int>(result));
  }
  if (result != 0 && result == recordingResult_.load()) return;
  recordingResult_.store(result);
  if (KxApp* app = KxApp::GetApp()) {
    app->PostEvent(KxEvent::NewArgs(app, kRecordingStateEvent, stopped ? 0 : 1, result, 0, KxEvent::Ref(this)));
  }
}

void KxSessionSingleClientRc::RecordFrame(bool force) {
  std::lock_guard<std::recursive_mutex> hold(recordingLock_);
  if (!recordingRunning_.load()) {
    // Wanted, and the screen the start waited for is there now.
    if (recording_ && CanRecordNow()) SetRecording(true);
    return;
  }
  KxWindow* window = GetWindow();
  if (recorder_ == nullptr || window == nullptr || window->GetLargeBitmap() == nullptr) return;
  const std::int64_t now = KxRecordingNowMs();
  KxHandlerSessionClientRc* handler = GetRcHandler();
  const bool changed = (handler != nullptr && handler->TakeScreenActivity()) | TakeScreenActivity();
  if (!force && !changed && !recordingNewScreen_ && lastFrameMs_ != -1 && now - lastFrameMs_ < kIdleFrameMs) return;

  std::uint32_t palette[256] = {};
  const bool indexed = window->GetBitsPerPixel() == 8;
  if (indexed && !window->GetDIBPalette(palette)) return;
  HCURSOR pointer = window->GetPendingCursor() != nullptr ? window->GetPendingCursor() : window->GetCurrentCursor();
  window->Lock();
  int status = 0;
  std::size_t size = 0;
  const void* bits = window->GetBits(&size);
  const int width = static_cast<int>(window->GetWidth()), height = static_cast<int>(window->GetHeight());
  const int depth = window->GetBitsPerPixel();
  if (bits == nullptr) {
    // Not a DIB section (yet): a screen made before the recorder asked for one.
    window->Unlock();
    window->PrepareRecordingBitmap();
    return;
  }
  if (recordingNewScreen_ || width != recordedWidth_ || height != recordedHeight_ || depth != recordedDepth_) {
    // A new Host screen: the recording goes on with it at the size it has.
    status = recorder_->Start(width, height, depth, recordingPaused_.load());
    recordingNewScreen_ = false;
  }
  if (status == 0) {
    recordedWidth_ = width, recordedHeight_ = height, recordedDepth_ = depth;
    status = recorder_->EncodeFrame(bits, size, pointer, lastX_.load(), lastY_.load(), indexed ? palette : nullptr);
  }
  window->Unlock();
  lastFrameMs_ = now;
  if (status != 0) {
    RecordingResult(static_cast<DWORD>(status), false);
    recordingRunning_.store(false);
    StopRecording();
  }
}

void KxSessionSingleClientRc::PauseRecordingForNewScreen() {
  std::lock_guard<std::recursive_mutex> hold(recordingLock_);
  if (!recordingRunning_.load() || recorder_ == nullptr) return;
  // The old screen's last state, then a pause until the new screen is there.
  RecordFrame(true);
  if (!recordingRunning_.load() || recorder_ == nullptr) return;
  recorder_->SetPaused(true);
  recordingNewScreen_ = true;
}
