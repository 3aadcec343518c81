#pragma once
// What the Guest program's main frame and start-up give the configuration and web-service
// code, in their least form until the main window exists: the one HTTP request factory of
// the program (user agent "Kovra-CS-Client/1.01"; time-outs none for name resolution,
// 10 s connect, 30 s send and receive) and the start-up step that runs the configuration
// download once, after the splash screen and before the command line.

#include "lib/lines/http_request.h"
#include "products/winnt/guest/config/startup_config.h"

class GuestMainFrame {
 public:
  GuestMainFrame() = default;
  GuestMainFrame(const GuestMainFrame&) = delete;
  GuestMainFrame& operator=(const GuestMainFrame&) = delete;

  // The factory the hosted-service calls make their requests with.
  KxHttpRequestFactoryWin* HttpRequestFactory() { return &factory_; }

 private:
  KxHttpRequestFactoryWin factory_;
};

// The start-up's call of the configuration download; its result is not used (a program
// without a downloaded configuration starts all the same).
void GuestStartupDownloadConfiguration(ConfigDownloadState* state, ConfigDownloadUi* ui);
