#pragma once
// The connection kinds that carry a transport sub-net: a TCP line (calling a Host directly,
// through a proxy or the HTTP tunnel, or listening) and a UDP net. Each owns the line
// control block of its sub-net, opens and hangs it up through the transport's line
// requests, and turns the transport's reports about it into calls on its handler and into
// application events:
//   open result (20): connected -> status 3 and OnOpenOk; otherwise status 4098 and
//                     OnOpenError with the line's state;
//   closed (21):      status 4097 and OnClosed;
//   lost (22):        event 1014, status 4098 and OnLost.
// A listening line reports each caller's session as an open result, and its loss as lost.
//
// Reports arrive on transport threads. One process-wide lock serialises them with the
// open-failure path, and a report for a connection that no longer exists is dropped.
// A close waits a bounded time for the transport's closed report; a line the transport
// has not reported closed by then is left to the transport rather than freed under it,
// together with what the connection set up for it, and freed when its report comes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "lib/kx/kx_string.h"
#include "lib/session/address_text.h"
#include "lib/session/connection.h"
#include "lib/session/station.h"
#include "platform/sys/types.h"

struct Q0Cb;
class KxHandlerConnection;

namespace kx_connection_kind {
enum : DWORD { kUdpNet = 1, kTcpLine = 2, kGatewayLine = 3, kWebconnectLine = 4 };
}  // namespace kx_connection_kind

// What the transport reported about a sub-net.
struct KxSubnetPost {
  BYTE command = 0;  // 20 open result, 21 closed, 22 lost
  BYTE state = 0;    // the line's state; 6 is in session
  WORD error = 0;
  WORD protocolError = 0;
  WORD sendError = 0;
  WORD sendProtocolError = 0;
  WORD net = 0;
  WORD net2 = 0;  // the second number the net is known by
};

namespace kx_subnet_post {
enum : BYTE { kOpenResult = 20, kClosed = 21, kLost = 22 };
inline constexpr BYTE kConnectedState = 6;
}  // namespace kx_subnet_post

// The sub-net part shared by lines and nets.
class KxConnectionSubnet : public KxConnection {
 public:
  explicit KxConnectionSubnet(KxHandlerConnection* handler);
  // Sets the keep flag, releases (closes) the sub-net and leaves the registry.
  ~KxConnectionSubnet() override;

  // Refused (1) without a block, while 4 to 4096 or from 4099 up. Hangs the sub-net up
  // unless it is down already (status 0 and 4097) and waits, bounded, for the closed
  // report; status 4101; with `post`, 1002 (keep flag) or 1003 to the application.
  DWORD Close(bool post) override;
  // A listening connection whose caller was lost listens on: status 2.
  DWORD Disconnect() override;
  // Counts one user off (kinds 3 and 4 start with one); the last closes.
  DWORD Release();
  // One more user for Release to count off.
  void AddUse() { useCount_.fetch_add(1); }

  // Opens the sub-net: 0 when under way (a listen is then status 2), 1 when refused or
  // failed at once (the close thread then runs).
  DWORD OpenI(bool listen, WORD net);

  // The name search on this connection's net: null unless connected (status 3), a name
  // is given and the type is below 32.
  KxStationList* Browse(DWORD type, const char* name, bool exact, DWORD timeoutCount,
                        DWORD defaultTicks, DWORD maxAnswers, DWORD namesPerAnswer);
  static KxStationList* BrowseI(DWORD type, const char* name, bool exact, DWORD timeoutCount,
                                DWORD defaultTicks, DWORD maxAnswers, WORD net,
                                DWORD namesPerAnswer);

  void SetKind(DWORD kind);
  DWORD GetKind() const { return kind_; }
  DWORD GetUseCount() const { return useCount_.load(); }
  void SetOwnerEntry(void* entry) { ownerEntry_.store(entry); }
  void* GetOwnerEntry() const { return ownerEntry_.load(); }
  void SetSessionType(DWORD type) { sessionType_ = type; }
  DWORD GetSessionType() const { return sessionType_; }
  bool IsOpen() const { return blockAllocated_; }
  // The first failure recorded for the sub-net, and its detail.
  DWORD GetErrorCode() const { return errorCode_; }
  DWORD GetErrorDetail() const { return errorDetail_; }
  // The net word of the last report.
  WORD GetNetWord() const { return netWord_.load(); }
  Q0Cb* GetLine() const { return line_; }
  // Whether the transport has begun ending the line for a failure or the far end's loss.
  // It records why on the line before it hangs up the line's calls, and it reports the
  // loss to the connection only after that, so a call's hang-up can come first.
  bool LineFailing() const;
  bool GetFlag() const { return flag_; }

  // How long a close waits for the transport's closed report.
  static constexpr DWORD kDefaultCloseWaitMs = 15000;
  void SetCloseWaitMs(DWORD milliseconds) { closeWaitMs_ = milliseconds; }
  // Whether the object is a live connection.
  static bool IsRegistered(const KxConnectionSubnet* connection);

 protected:
  // Fills the line's protocol and settings before it opens; false refuses the open.
  virtual bool PrepareLine(Q0Cb* line) = 0;
  // Gives back what PrepareLine set, once the line is down.
  virtual void ReleaseLine(Q0Cb* line) { (void)line; }
  // Hands what PrepareLine set over to a line left to the transport: the connection may
  // go (or open anew) meanwhile, and the returned call gives it back once the transport
  // reports the line closed. Empty when there is nothing to give back.
  virtual std::function<void()> LeaveLine(Q0Cb* line) {
    (void)line;
    return {};
  }
  // What a report does to the connection; returns the status after it.
  DWORD OnPost(const KxSubnetPost& post, bool fromMaster);
  // Every most-derived destructor closes while its object is whole, whatever the use
  // count, so that the line's settings go with the line.
  void CloseOnDestroy();

 private:
  static void ListenPost(Q0Cb* line);
  static void HangUpPost(Q0Cb* line);
  static void NoMoreSessionPost(Q0Cb* line);
  static void PostCallback(Q0Cb* line, BYTE command);
  // Frees a line that was left to the transport, once its closed report came.
  static void FreeLeftLine(Q0Cb* line);
  // Frees the line after it went down (or leaves it to the transport when it never did).
  void FreeLine(bool down);
  // The status moves to `desired` only while it is still `expected`.
  void MoveStatus(DWORD expected, DWORD desired);

  bool blockAllocated_ = true;
  Q0Cb* line_ = nullptr;
  bool flag_ = false;
  DWORD errorCode_ = 0;
  DWORD errorDetail_ = 0;
  std::atomic<WORD> netWord_{0};
  // The line's own number on a shared net (its alias), 0 when it has none.
  std::atomic<WORD> netAlias_{0};
  DWORD kind_ = 0;
  std::atomic<std::int32_t> useCount_{0};
  // Status reports of the line's threads read it while the exec thread hands the line on.
  std::atomic<void*> ownerEntry_{nullptr};
  DWORD sessionType_ = 0;
  std::atomic<bool> closeOnOpenError_{true};
  std::atomic<bool> closing_{false};
  std::atomic<int> postsRunning_{0};
  DWORD closeWaitMs_ = kDefaultCloseWaitMs;
};

class KxConnectionLine : public KxConnectionSubnet {
 public:
  using KxConnectionSubnet::KxConnectionSubnet;
  bool HasNoPeer() override { return false; }
  bool HasPeer() override { return true; }
};

class KxConnectionNet : public KxConnectionSubnet {
 public:
  using KxConnectionSubnet::KxConnectionSubnet;
  bool HasNoPeer() override { return true; }
  bool HasPeer() override { return false; }
};

class KxConnectionLineTcp : public KxConnectionLine {
 public:
  static constexpr WORD kDefaultPort = 1970;

  // Copies the template's ports, flags, URL, further settings and proxy state.
  explicit KxConnectionLineTcp(KxHandlerConnection* handler,
                               const KxConnectionLineTcp* templateLine = nullptr);
  ~KxConnectionLineTcp() override;
  const char* GetClassName() const override { return "KxConnectionLineTcp"; }
  bool HasNoPeer() override { return IsListening(); }
  bool HasPeer() override { return !HasNoPeer(); }
  DWORD Close(bool post) override;
  // The proxy record of a proxy notice (event 1101) goes to the handler; then freed.
  bool ProcessEventI(KxEvent* event) override;

  // Calls `callAddress` (or, with `listen`, listens on the local port; an address not
  // starting with a blank is the address listened on). 0 when under way; 1 or 2 when the
  // address could not be made into a target (NameClean's code) or the open failed.
  DWORD Open(const WCHAR* callAddress, bool listen, WORD net, const char* listenAddress);

  // "host:port" normalised: the host as given (an IPv6 literal bracketed), the port the
  // text's or `defaultPort`, left out when it is 0 or `omittedPort`. 0, or 1 for an empty
  // text or host, 2 for a text that is no address.
  static DWORD NameClean(const char* text, std::string* result, WORD defaultPort,
                         WORD omittedPort);

  // The proxy the last open used; empty when none or the same as the target.
  std::string GetUsedProxy() const;
  const std::string& GetTarget() const { return target_; }
  void SetUrlHttp(const char* url);
  const char* GetUrlHttp() const { return url_; }

  void SetHttp(bool http) { http_ = http; }
  void SetUseProxy(bool use) { useProxy_ = use; }
  void SetRemotePort(WORD port) { remotePort_ = port; }
  void SetLocalPort(WORD port) { localPort_ = port; }
  WORD GetRemotePort() const { return remotePort_; }
  WORD GetLocalPort() const { return localPort_; }
  void SetListenLimit(BYTE limit) { listenLimit_ = limit; }
  DWORD GetProxyState() const { return proxyState_.load(); }

  // The line driver's proxy call-back: records the state and posts 1101.
  static void OnProxyCallback(void* record);

 protected:
  bool PrepareLine(Q0Cb* line) override;
  void ReleaseLine(Q0Cb* line) override;
  std::function<void()> LeaveLine(Q0Cb* line) override;

 private:
  bool http_ = false;
  bool useProxy_ = false;
  WORD remotePort_ = kDefaultPort;
  WORD localPort_ = kDefaultPort;
  char* url_ = nullptr;
  std::atomic<DWORD> proxyState_{0};
  BYTE setting8_ = 0;
  WORD setting16_ = 0;
  BYTE listenLimit_ = 0;
  std::string target_;
  std::string proxy_;
  std::string listenAddress_;
  bool listenOpen_ = false;
};

class KxConnectionNetUdp : public KxConnectionNet {
 public:
  static constexpr WORD kDefaultPort = 1971;
  static constexpr std::int32_t kMaxPacket = 5200;

  explicit KxConnectionNetUdp(KxHandlerConnection* handler);
  ~KxConnectionNetUdp() override;
  const char* GetClassName() const override { return "KxConnectionNetUdp"; }

  // Opens the net on the ports with the address texts as the stations it reaches beyond
  // its broadcast (1 to 65535 of them; empty texts are skipped) and the own address
  // (a name not starting with a blank). The Guest application listens.
  DWORD OpenNet(bool listen, BYTE flag, const KxAddressTextList* addresses,
                const char* ownAddress);

  void SetPorts(WORD own, WORD peer) {
    ownPort_ = own;
    peerPort_ = peer;
  }
  // Values below 0 or above 5200 store 5200.
  void SetPacketLimit(std::int32_t limit);
  std::int32_t GetPacketLimit() const { return packetLimit_; }
  void SetFlag(bool flag) { flag_ = flag; }
  // Whether the net also broadcasts beside its listed stations (on by default; loopback
  // has no broadcast).
  void SetBroadcast(bool on) { broadcast_ = on; }

 protected:
  bool PrepareLine(Q0Cb* line) override;
  void ReleaseLine(Q0Cb* line) override;
  std::function<void()> LeaveLine(Q0Cb* line) override;

 private:
  struct UdpState;
  WORD ownPort_ = kDefaultPort;
  WORD peerPort_ = kDefaultPort;
  std::int32_t packetLimit_ = kMaxPacket;
  bool flag_ = false;
  bool broadcast_ = true;
  UdpState* udp_ = nullptr;
};
