#pragma once
// What the end-to-end screen tests share: pictures (binary PPM), the session's screen
// bitmap read under the window's lock, their comparison, the pictures a mismatch leaves,
// and the Guest application with a windowless drawing window for each remote-control
// session.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "guest_on_test_station.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "lib/remotecontrol/app/app_guest.h"
#include "lib/remotecontrol/screen/kx_window.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/phonebook_entry_engine.h"
#include "password_listener.h"
#include "platform/gdi/gdi.h"
#include "support/test_wait.h"
#include "support/top_down_dib.h"

namespace pgr::e2e::screen {

namespace fs = std::filesystem;

// An RGB picture, top row first, three bytes a pixel.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

inline bool ReadPpm(const fs::path& path, Picture* picture) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int depth = 0;
  if (!(in >> magic >> picture->width >> picture->height >> depth) || magic != "P6" || depth != 255) return false;
  in.get();
  picture->rgb.resize(static_cast<std::size_t>(picture->width) * picture->height * 3);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(picture->rgb.data()),
                                   static_cast<std::streamsize>(picture->rgb.size())));
}

inline void WritePpm(const fs::path& path, const Picture& picture) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(picture.rgb.data()), static_cast<std::streamsize>(picture.rgb.size()));
}

// The session's screen bitmap as the drawing layer gives it in 32 bits, read under the
// window's lock so that no block is half painted.
inline bool ReadScreen(KxWindow* window, Picture* picture) {
  if (window == nullptr) return false;
  window->Lock();
  const int w = static_cast<int>(window->GetWidth());
  const int h = static_cast<int>(window->GetHeight());
  std::vector<std::uint8_t> rgb;
  const bool ok = test::ReadTopDownRgb(window->GetLargeBitmap(), w, h, &rgb);
  window->Unlock();
  if (!ok) return false;
  picture->width = w;
  picture->height = h;
  picture->rgb = std::move(rgb);
  return true;
}

// The screen of a session's drawing window; false with what is missing: the session, its
// window or the window's screen bitmap.
inline bool ReadSessionScreen(KxSessionSingleClientRc* session, Picture* picture, std::string* missing) {
  KxWindow* window = session != nullptr ? session->GetWindow() : nullptr;
  *missing = session == nullptr ? "no session" : window == nullptr ? "no window" : "no screen bitmap";
  return window != nullptr && ReadScreen(window, picture);
}

// ReadSessionScreen on the application's exec thread, where a session that ends is
// deleted with its window: a read from the test's thread could meet a deleted window.
inline bool ReadSessionScreenOnExec(KxApp* app, const std::atomic<KxSessionSingleClientRc*>& session,
                                    Picture* picture, std::string* missing) {
  struct Read : KxTask {
    const std::atomic<KxSessionSingleClientRc*>* session;
    Picture* picture;
    std::string* missing;
    bool ok = false;
    void Run() override { ok = ReadSessionScreen(session->load(), picture, missing); }
    void Done() override {}
  } task;
  task.session = &session;
  task.picture = picture;
  task.missing = missing;
  if (app->RunTaskSync(&task) != 0) {
    *missing = "the application has ended";
    return false;
  }
  return task.ok;
}

// How far the Guest's screen is from the expected one: empty when equal.
inline std::string Differences(const Picture& expected, const Picture& actual) {
  if (expected.width != actual.width || expected.height != actual.height)
    return "screen " + std::to_string(actual.width) + "x" + std::to_string(actual.height) + ", expected " +
           std::to_string(expected.width) + "x" + std::to_string(expected.height);
  std::size_t wrong = 0, first = 0;
  for (std::size_t p = 0; p * 3 < expected.rgb.size(); ++p) {
    if (std::memcmp(&expected.rgb[p * 3], &actual.rgb[p * 3], 3) != 0 && wrong++ == 0) first = p;
  }
  if (wrong == 0) return {};
  std::ostringstream out;
  const std::size_t x = first % expected.width, y = first / expected.width;
  out << wrong << " pixels differ, the first at (" << x << "," << y << ") in block (" << x / 64 << "," << y / 64
      << ") of 64: expected " << std::hex << int{expected.rgb[first * 3]} << "," << int{expected.rgb[first * 3 + 1]}
      << "," << int{expected.rgb[first * 3 + 2]} << " shown " << int{actual.rgb[first * 3]} << ","
      << int{actual.rgb[first * 3 + 1]} << "," << int{actual.rgb[first * 3 + 2]};
  return out.str();
}

// Between two reads of the Guest's screen. A read holds the window's lock while it copies
// the whole screen (in an unoptimised checked build a good part of a second at 4 or 8
// bits), and the session draws under that lock: reads back to back would starve it.
constexpr std::chrono::milliseconds kScreenPoll{200};

// Reads `guest`'s screen until it equals `expected` or `limit` has passed; `differences`
// is left empty when it does, else saying how the last read differed or why it failed.
template <typename Guest>
void WaitForScreen(Guest& guest, const Picture& expected, Picture* actual, std::string* differences,
                   std::chrono::milliseconds limit) {
  test::WaitUntil(
      [&] {
        if (!guest.ReadScreen(actual, differences)) return false;
        *differences = Differences(expected, *actual);
        return differences->empty();
      },
      limit, kScreenPoll);
}

// Expected, actual and their difference (amplified eight times) as pictures; the folder.
// They outlive the test's home: in $PGR_MISMATCH_DIR, else below the working folder.
inline std::string SaveMismatch(const std::string& name, const Picture& expected, const Picture& actual) {
  const char* chosen = std::getenv("PGR_MISMATCH_DIR");
  const fs::path folder = chosen != nullptr && *chosen ? fs::path(chosen) : fs::current_path() / "rc-screen-mismatch";
  std::error_code ec;
  fs::create_directories(folder, ec);
  WritePpm(folder / (name + "-expected.ppm"), expected);
  WritePpm(folder / (name + "-actual.ppm"), actual);
  if (expected.width == actual.width && expected.height == actual.height) {
    Picture diff = expected;
    for (std::size_t i = 0; i < diff.rgb.size(); ++i) {
      const int d = std::abs(int{expected.rgb[i]} - int{actual.rgb[i]}) * 8;
      diff.rgb[i] = static_cast<std::uint8_t>(std::min(d, 255));
    }
    WritePpm(folder / (name + "-difference.ppm"), diff);
  }
  return folder.string();
}

// The Guest application over the test's station: a windowless drawing window for each
// remote-control session, which the test reads.
class ScreenGuest : public pgr::e2e::GuestOnTestStation {
 public:
  ~ScreenGuest() override { Shut(); }

  KxGuiCallback* CreateLoginListener() override { return &desk; }
  DWORD AdjustConnectSettings(KxEnginePhonebookEntry*, KxConnectSettings* settings) override {
    settings->remotePort = hostPort;
    return 0;
  }
  KxWindow* OnStartGuiRc(KxSessionSingleClientRc* session) override {
    session_ = session;
    return new KxWindow();
  }
  void OnSessionEnded(KxSession* session) override {
    if (session != nullptr && session == session_.load()) {
      auto* rc = static_cast<KxSessionSingleClientRc*>(session);
      KxHandlerSessionClientRc* handler = rc->GetRcHandler();
      endReason = rc->GetEndReason();
      hostSentEnd = handler != nullptr && handler->HostSentEnd();
      ended = true;
      session_ = nullptr;
    }
    KxAppGuest::OnSessionEnded(session);
  }

  bool Start(std::string* error) {
    UseSettings("guest-rc-screen", 12);  // reconn_never
    return OpenOnTestStation(error);
  }

  DWORD Begin() {
    struct Begin : KxTask {
      ScreenGuest* app;
      DWORD result = ~DWORD{0};
      void Run() override {
        auto* entry = new KxEnginePhonebookEntry();
        entry->SetProfile(KxString("LAN (TCP)", true));
        entry->SetAddress(KxString("127.0.0.1", true));
        entry->SetCacheSize(app->cacheSize);
        entry->SetPictureQuality(app->pictureQuality);
        if (app->mouseMode != 0) entry->SetMouseMode(app->mouseMode);
        result = app->NewSession(entry, kx_rc_kind::kRemoteControl);
      }
      void Done() override {}
    } task;
    task.app = this;
    if (RunTaskSync(&task) != 0) return ~DWORD{0};
    return task.result;
  }

  // False with what is missing: the session, its window or the window's screen bitmap.
  bool ReadScreen(Picture* picture, std::string* missing) {
    return ReadSessionScreenOnExec(this, session_, picture, missing);
  }

  // The pointer the Host's last shape made: the window's current pointer, or the pending
  // one the session has not shown yet (null: none). Read on the exec thread, where the
  // session makes the pending pointer the current one.
  HCURSOR ShownPointer() {
    struct Read : KxTask {
      ScreenGuest* app;
      HCURSOR pointer = nullptr;
      void Run() override {
        KxSessionSingleClientRc* session = app->session_.load();
        KxWindow* window = session != nullptr ? session->GetWindow() : nullptr;
        if (window == nullptr) return;
        pointer = window->GetPendingCursor() != nullptr ? window->GetPendingCursor() : window->GetCurrentCursor();
      }
      void Done() override {}
    } task;
    task.app = this;
    return RunTaskSync(&task) == 0 ? task.pointer : nullptr;
  }

  // The picture of the pointer the window shows, 0xAARRGGBB a pixel with transparent
  // pixels 0, and its hot spot. False while there is none.
  struct PointerPicture {
    int width = 0, height = 0, hotX = 0, hotY = 0;
    std::vector<std::uint32_t> argb;
  };
  bool ReadPointer(PointerPicture* picture) {
    struct Read : KxTask {
      ScreenGuest* app;
      PointerPicture* picture;
      bool ok = false;
      void Run() override {
        KxSessionSingleClientRc* session = app->session_.load();
        KxWindow* window = session != nullptr ? session->GetWindow() : nullptr;
        if (window == nullptr) return;
        HCURSOR pointer = window->GetPendingCursor() != nullptr ? window->GetPendingCursor() : window->GetCurrentCursor();
        ICONINFO info{};
        if (pointer == nullptr || !GetIconInfo(pointer, &info)) return;
        BITMAP size{};
        std::vector<std::uint32_t> colour, mask;
        auto read = [&](HBITMAP bitmap, std::vector<std::uint32_t>* pixels) {
          pixels->assign(static_cast<std::size_t>(size.bmWidth) * size.bmHeight, 0);
          return test::ReadTopDown(bitmap, size.bmWidth, size.bmHeight, pixels->data());
        };
        ok = GetObjectW(info.hbmColor, sizeof size, &size) != 0 && size.bmWidth > 0 && size.bmHeight > 0 &&
             read(info.hbmColor, &colour) && read(info.hbmMask, &mask);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        if (!ok) return;
        picture->width = size.bmWidth;
        picture->height = size.bmHeight;
        picture->hotX = static_cast<int>(info.xHotspot);
        picture->hotY = static_cast<int>(info.yHotspot);
        picture->argb.resize(colour.size());
        for (std::size_t i = 0; i < colour.size(); ++i)
          picture->argb[i] = (mask[i] & 0xFFFFFFu) != 0 ? 0 : (colour[i] | 0xFF000000u);
      }
      void Done() override {}
    } task;
    task.app = this;
    task.picture = picture;
    return RunTaskSync(&task) == 0 && task.ok;
  }

  // The remote-control session while it lasts.
  KxSessionSingleClientRc* Session() const { return session_.load(); }
  // Runs `use(session)` on the exec thread, with the session while it lives and null once it
  // ended: a session that ends is deleted there, so nothing read through it can be freed
  // under the reader, as it can be when a Host ends the session early. False when the
  // application has ended.
  template <typename Use>
  bool WithSession(Use&& use) {
    struct Call : KxTask {
      ScreenGuest* guest;
      Use* use;
      void Run() override { (*use)(guest->session_.load()); }
      void Done() override {}
    } task;
    task.guest = this;
    task.use = &use;
    return RunTaskSync(&task) == 0;
  }

  void Shut() {
    CloseOnTestStation();
    desk.Join();
  }

  PasswordListener desk{"unused"};
  std::atomic<std::uint16_t> hostPort{0};
  // The entry's cache: its kilobytes go to the Host in the Guest init's bytes 91 and 92.
  std::int32_t cacheSize = kx_pb::kCs20480;
  // Above 0 and below 100 the Guest asks an enhanced Host for JPEG blocks at that level.
  std::int32_t pictureQuality = 0;
  // The entry's mouse mode when not 0 (the Host's pointer shapes need the remote one).
  std::int32_t mouseMode = 0;
  // How the session ended, once it has.
  std::atomic<bool> ended{false};
  std::atomic<DWORD> endReason{0};
  std::atomic<bool> hostSentEnd{false};

 private:
  std::atomic<KxSessionSingleClientRc*> session_{nullptr};
};

}  // namespace pgr::e2e::screen
