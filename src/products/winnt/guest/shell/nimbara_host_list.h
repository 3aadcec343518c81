#pragma once
// The hosted service's Host list as the main frame fetches it for the hosted-service pane:
// the state a refresh runs on (its web client, which the worker alone uses while a refresh
// is busy), the reply the worker posts to the pane (message 0xA05) and the service address
// rules.
//
// Hand-off: the busy flag is set on the GUI thread before the worker starts and cleared when
// the reply is freed, wherever that happens: by the pane after merging it, by the window
// layer's discard hook when the pane went before the reply was taken, or by the worker when
// the post failed. The worker writes only the reply; the GUI thread reads it only once it
// arrived. The frame joins its worker before it goes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/kx/kx_string.h"
#include "platform/sys/types.h"
#include "platform/ui/ui_types.h"
#include "products/winnt/guest/shell/connection_records.h"

class GuestServiceClient;
class IKXHttpRequestFactory;

inline constexpr UINT kMsgNimbaraHostList = 0xA05;
inline constexpr UINT kMsgNimbaraOnDemand = 0xA06;

// One Host of a reply.
struct CRetrieveHostListItem {
  KxString hostName;
  KxString displayName;
  KxString hostDisplayName;
  KxString info;  // the Host's JSON information text
  std::int32_t publicHost = 0;
  bool matched = false;  // used by the pane while it merges
};

struct NimbaraHostListState {
  explicit NimbaraHostListState(IKXHttpRequestFactory* factory);
  ~NimbaraHostListState();  // joins a worker still running (never its own thread)
  NimbaraHostListState(const NimbaraHostListState&) = delete;
  NimbaraHostListState& operator=(const NimbaraHostListState&) = delete;

  // Waits for a worker that has run (a no-op without one). GUI thread.
  void Join();

  std::atomic<bool> busy{false};
  // Set by the worker on 401, 403 or service error 3; cleared after a log-on.
  std::atomic<bool> mustLogOn{false};
  // A log-off asked while busy: the worker logs out once its request is done.
  std::atomic<bool> logoutWanted{false};
  // The session's client: the log-on's and the worker's. The GUI thread uses it only while
  // not busy (NimbaraGuiClient hands out a client of its own otherwise).
  std::unique_ptr<GuestServiceClient> client;
  NimbaraConnectInfo connectInfo;  // the current log-on; GUI thread
  KxString dataFolder;             // taken before each refresh
  std::thread worker;
};

// The heap payload of 0xA05. Freeing it clears the state's busy flag.
struct NimbaraHostListReply {
  explicit NimbaraHostListReply(std::shared_ptr<NimbaraHostListState> s) : state(std::move(s)) {}
  ~NimbaraHostListReply();
  NimbaraHostListReply(const NimbaraHostListReply&) = delete;
  NimbaraHostListReply& operator=(const NimbaraHostListReply&) = delete;

  std::shared_ptr<NimbaraHostListState> state;
  HWND target = nullptr;
  LONG httpStatus = 200;
  LONG errorCode = 0;
  bool firstList = false;
  bool acceptNotModified = false;
  NimbaraConnectInfo connectInfo;  // the log-on the list was asked with (valid)
  std::vector<std::unique_ptr<CRetrieveHostListItem>> hosts;
};

// Runs one Host-list request on the reply's state client and fills the reply (the worker's
// body; tests call it directly). Posts nothing.
void FetchNimbaraHostList(NimbaraHostListReply& reply);

// Fetches, then posts 0xA05 with the reply to its target; a reply that cannot be posted
// is freed here. The discard hook frees one whose window went before it was taken.
void RunNimbaraHostListWorker(NimbaraHostListReply* reply);
// Installs the discard hook of 0xA05 (once per process).
void InstallNimbaraHostListDiscardHook();

// ---- service addresses ----

// The service's default host: [Guest] "ServiceHost" of the installation.
std::u16string NimbaraDefaultHost();
// The address of the on-demand (Quiven) Host download: [Guest] "QuivenHostDownloadUrl",
// else "https://" + the default host + "/quiven/download".
std::u16string NimbaraQuivenDownloadUrl();

// scheme "://" host "/" path, with "cm" (connection manager) or "tqx" as the default path.
std::u16string NormalizeNimbaraServiceUrlText(std::u16string_view address, bool connectionManager);
