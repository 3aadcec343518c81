#pragma once
// The bottom of the engine's HTTP client: one request object that sends itself through the
// WinHTTP-shaped layer and fills a response object. The client never throws and has no
// error result: every outcome is the response's status - the server's HTTP status, or one
// of the client's own codes below, or a WinHTTP error number.
//
// A request whose connection attempt fails (cannot connect, name not resolved, login
// failure, time-out) is tried once more with the proxy use switched, and the switch is
// remembered for later requests of the same factory (or of the process, without one).

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/lines/proxy_discovery.h"
#include "platform/net/winhttp.h"
#include "platform/sys/types.h"

// Status codes the client itself puts into a response.
inline constexpr std::int32_t kHttpStatusNameNotResolved = 14002;
inline constexpr std::int32_t kHttpStatusSecureFailure = 14003;
inline constexpr std::int32_t kHttpStatusCannotConnect = 14005;
inline constexpr std::int32_t kHttpStatusUntrustedAuthority = 14006;
inline constexpr std::int32_t kHttpStatusNameMismatch = 14007;
inline constexpr std::int32_t kHttpStatusDateInvalid = 14008;
inline constexpr std::int32_t kHttpStatusRevoked = 14009;
inline constexpr std::int32_t kHttpStatusConnectionError = 14010;

// The product version in the request's user agent.
inline constexpr int kWebClientProductMajor = 9;
inline constexpr int kWebClientProductMinor = 1;

// What one request may take as a whole, beside the session's per-step time-outs: the
// time from its connect to its last body byte, and the bytes of its body. A server that
// trickles its answer or never ends it is cut off there, and the response's status is
// ERROR_WINHTTP_TIMEOUT or ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW ("response too large").
// 0 leaves the web layer's own: no deadline, a body of at most 64 MiB.
struct KxHttpLimits {
  int deadlineMs = 0;
  std::uint32_t maxBodyBytes = 0;
};

// The kinds of request the engine makes; each has its limits in the [HTTP] settings.
enum class KxHttpKind {
  kHostedService,   // "ServiceReplyLimitKB" (4096), "ServiceDeadlineSeconds" (120)
  kConfigDownload,  // "DownloadReplyLimitKB" (4096), "DownloadDeadlineSeconds" (300)
};
// The limits of a kind as the settings give them now (0 in a setting: the layer's own).
KxHttpLimits KxHttpLimitsFor(KxHttpKind kind);

class KxHttpResponse {
 public:
  void SetStatus(std::int32_t code) { status_ = code; }
  std::int32_t GetStatus() const { return status_; }
  void AppendBody(const void* bytes, size_t count);
  const std::vector<std::uint8_t>& GetBody() const { return body_; }
  // Copies the body into `text`; false (text unchanged) when the body is empty.
  bool GetBodyText(std::string* text) const;
  // Both lose surrounding blanks and every CR and LF; the name is lower-cased; a later
  // value replaces an earlier one.
  void AddHeader(const std::string& name, const std::string& value);
  // Exact look-up of a lower-case name.
  bool GetHeader(const std::string& name, std::string* value) const;
  const std::map<std::string, std::string>& Headers() const { return headers_; }
  void Reset();

 private:
  std::vector<std::uint8_t> body_;
  std::int32_t status_ = -1;
  std::map<std::string, std::string> headers_;
};

class KxHttpRequestFactoryWin;

class IKXHttpRequest {
 public:
  virtual ~IKXHttpRequest() = default;
  virtual void Send(const char* scheme, const char* host, std::uint16_t port, const char* verb,
                    const char* path) = 0;
  virtual void SetHeader(const char* name, const char* value) = 0;
  virtual void SetBody(const std::string& body) = 0;
  virtual KxHttpResponse* GetResponse() = 0;
  // Milliseconds that this request's connect, send and receive may each take, in place of
  // the session's time-outs (KxHttpTimeouts); 0 keeps the session's. Before Send.
  virtual void SetTimeout(int milliseconds) { (void)milliseconds; }
  // What the whole request may take (KxHttpLimits). Before Send.
  virtual void SetLimits(const KxHttpLimits& limits) { (void)limits; }
};

class CKXHttpRequest : public IKXHttpRequest {
 public:
  // `response` is not owned. Null texts are taken as empty.
  CKXHttpRequest(KxHttpResponse* response, const char* proxyUser, const char* proxyPassword);
  ~CKXHttpRequest() override;

  void Send(const char* scheme, const char* host, std::uint16_t port, const char* verb,
            const char* path) override;
  // Names are kept exactly as given: "Accept" is another entry than "accept".
  void SetHeader(const char* name, const char* value) override;
  void SetBody(const std::string& body) override;
  KxHttpResponse* GetResponse() override { return response_; }
  void SetTimeout(int milliseconds) override { timeoutMs_ = milliseconds > 0 ? milliseconds : 0; }
  int Timeout() const { return timeoutMs_; }
  void SetLimits(const KxHttpLimits& limits) override { limits_ = limits; }
  const KxHttpLimits& Limits() const { return limits_; }

  const std::map<std::string, std::string>& Headers() const { return headers_; }
  void SetFactory(KxHttpRequestFactoryWin* factory) { factory_ = factory; }

 private:
  KxHttpResponse* response_;
  std::map<std::string, std::string> headers_;
  std::string body_;
  std::string proxyUser_;
  std::string proxyPassword_;
  KxHttpRequestFactoryWin* factory_ = nullptr;
  int timeoutMs_ = 0;  // 0: the session's time-outs
  KxHttpLimits limits_;
};

class IKXHttpRequestFactory {
 public:
  virtual ~IKXHttpRequestFactory() = default;
  virtual IKXHttpRequest* CreateRequest(KxHttpResponse* response, const char* proxyUser,
                                        const char* proxyPassword) = 0;
};

// The application's request factory: one session shared by the requests it makes, and the
// proxy decision those requests remember.
class KxHttpRequestFactoryWin : public IKXHttpRequestFactory {
 public:
  KxHttpRequestFactoryWin();
  ~KxHttpRequestFactoryWin() override;
  KxHttpRequestFactoryWin(const KxHttpRequestFactoryWin&) = delete;
  KxHttpRequestFactoryWin& operator=(const KxHttpRequestFactoryWin&) = delete;

  // The caller owns the request (delete it after reading the response).
  IKXHttpRequest* CreateRequest(KxHttpResponse* response, const char* proxyUser,
                                const char* proxyPassword) override;
  // True when the flag changed.
  bool SetSkipProxy(bool skip) { return skipProxy_.exchange(skip) != skip; }
  bool GetSkipProxy() const { return skipProxy_.load(); }
  HINTERNET Session() const { return session_; }

 private:
  HINTERNET session_ = nullptr;
  std::atomic<bool> skipProxy_{false};
};

// The use-proxy decision of requests made without a factory.
bool KxHttpGetProcessUseProxy();
void KxHttpSetProcessUseProxy(bool use);

// Where a request finds its proxy: ProxyForRequest by default. Tests put in their own.
using KxHttpProxyLookup = ProxyChoice (*)(const char* scheme, const char* host);
// Returns the look-up in force before; null puts the default back.
KxHttpProxyLookup KxHttpSetProxyLookup(KxHttpProxyLookup lookup);

// The client's trace: each line arrives formatted ("<WH:hh:mm:ss.mmm:...>\n"). None is set
// by default, and then nothing is formatted.
using KxHttpTraceHook = void (*)(const char* line);
void KxHttpSetTraceHook(KxHttpTraceHook hook);

// The time-outs every session of the client uses, in milliseconds (resolve, connect, send,
// receive). Tests shorten them (lines_testing.h).
struct KxHttpTimeouts {
  int resolve = 0;
  int connect = 10000;
  int send = 30000;
  int receive = 30000;
};
