#pragma once
// sabrel_container's window mode: the control seated and activated in place in a container
// window of its own, as a desktop program seats it, calling one Host and answering its
// password login, with the GUI thread's message loop running until the window closes; then
// the session is ended (EndSession) and the control closed. Every event is printed.

#include <optional>
#include <string>

#include "platform/com/com_types.h"

namespace pgr::testcontainer {

struct WindowModeOptions {
  std::string host;
  LONG port = 0;         // 0: the line's own port
  LONG commProfile = 0;  // the control's CommProfile: 0 TCP, 1 HTTP, 2 UDP
  std::optional<std::string> password;
  std::string library;  // registered (DllRegisterServer) first, unless empty
  // For tests: the window closes by itself once the session runs.
  bool closeWhenStarted = false;
};

// Reads a window-mode command line (every argument after the program's name); false with
// the reason when an argument is unknown, lacks its value or has a bad one, or --host is
// missing.
bool ParseWindowMode(int argc, char** argv, WindowModeOptions* options, std::string* error);

// The names of --line in CommProfile order.
inline constexpr const char* kLineNames[] = {"tcp", "http", "udp"};

// Runs the session in a window; 0 when it ran and ended cleanly (the window closed and
// EndSession finished, or the Host ended it), 1 otherwise.
int RunWindowMode(const WindowModeOptions& options, REFCLSID clsid, REFIID eventsIid);

}  // namespace pgr::testcontainer
