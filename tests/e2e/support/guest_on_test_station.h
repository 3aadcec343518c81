#pragma once
// The Guest application over a station the test opens itself, as the program's start opens
// it before the application: the settings, the exec loop, the station and the key exchange
// come up in the program's order, and go down with the application's close.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"

#include "lib/qel/qel_config.h"
#include "lib/qel/qel_modules.h"
#include "lib/remotecontrol/app/app_guest.h"
#include "lib/session/station.h"
#include "support/test_env.h"

namespace pgr::e2e {

class GuestOnTestStation : public KxAppGuest {
 public:
  // The close waits for the sessions to report their end before it goes on; a session still
  // closing when it gives up is left behind (and lost at exit). An unoptimised checked build
  // on a loaded machine needs longer than the application's own 3.1 s.
  GuestOnTestStation() { sessionWaitRounds_ = 100; }

  // The station and the key exchange are the test's: the application's open only reads the
  // settings (the test's guest.xml in its data folder).
  DWORD Open() override {
    SetStatus(kx_app_status::kOpening);
    return LoadGuestConfig();
  }
  bool GetDataFolder(KxString* folder) override {
    if (folder_.empty()) return false;
    folder->SetUtf8(folder_.string().c_str());
    return true;
  }

  // The test's guest.xml, in a folder of its own under the test home: the defaults with
  // the reconnect policy and (unless negative) the number of connect attempts.
  void UseSettings(const std::string& folderName, std::int32_t policy, std::int32_t attempts = -1) {
    folder_ = pgr::test::TestHome() / folderName;
    std::filesystem::create_directories(folder_);
    KxXmlConfigKovraGuest program;
    ASSERT_EQ(program.CreateDefault(), 0u);
    program.UseNames();
    KxXmlTagInstance* connect = program.GetRootElement()->FindChild(2)->FindChild(kKxGuestTagConnect);
    connect->FindNumberAttribute(kKxGuestReconnect)->SelectEnumValue(policy);
    if (attempts >= 0) KxXmlSetNumber(connect, kKxGuestConnectAttempts, attempts);
    ASSERT_EQ(KxGuestConfigSave(program, (folder_ / "guest.xml").string().c_str(), nullptr), 0u);
  }

 protected:
  // The application's open (settings from its data folder), its exec loop, the station
  // named "GUEST", every encryption level, then the station's protocols.
  bool OpenOnTestStation(std::string* error) {
    SetMyName("GUEST");
    if (Open() != 0) {
      *error = "the settings did not load";
      return false;
    }
    ExecThread();
    if (qtl_.SetMyName("GUEST", 0, false) != 0 || qtl_.Open(0, false, 0, 16, 32, 16, 8, 0) != 0) {
      *error = "the Guest's station did not open";
      return false;
    }
    qtlOpen_ = true;
    QelRegisterModules();
    const bool levels[8] = {true, true, true, true, true, true, true, true};
    if (!InitCrypt(3, true, levels, 8)) {
      *error = "the key exchange did not start";
      return false;
    }
    QelSetMinAlgChoice(kQelAlgNone);
    if (qtl_.OpenProtocols(0) != 0) {
      *error = "the station's protocols did not open";
      return false;
    }
    SetQtl(&qtl_);
    return true;
  }

  // The application's close (its sessions hang up), then the station.
  void CloseOnTestStation() {
    if (IsExecRunning()) {
      Close(false);
      WaitClosed(30);
      WaitExecEnded(10000);
    }
    if (qtlOpen_) {
      SetQtl(nullptr);
      qtl_.Close();
      qtlOpen_ = false;
    }
  }

 private:
  std::filesystem::path folder_;
  KxQtl qtl_;
  bool qtlOpen_ = false;
};

}  // namespace pgr::e2e
