#pragma once
// The engine's client of the hosted connection service's web pages: one object holds the
// service address, the id text of this installation and the session cookie a login yields.
// Each operation builds one request, runs it through a KxHttpExchange and reads the reply's
// status and its flat key/value text. Results are HTTP statuses or the codes below; the
// service's own "errorcode" is never turned into a result, it goes to the caller.
//
// The service is reached over https only: a plain http address is refused at set-up (500,
// SetupError() says why) unless [HTTP] "ServiceAllowHttp" is set, because the login's
// credentials and the session cookie would otherwise travel readable.
//
// One thread uses a client at a time; every call blocks for its whole exchange.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/lines/http_request.h"
#include "lib/lines/web_exchange.h"
#include "platform/sys/types.h"

// Results the client makes itself (besides the exchange's 408, 404 and 14002-14011).
inline constexpr DWORD kServiceNoRequest = 500;       // address missing/refused, login impossible
inline constexpr DWORD kServiceNoSession = 401;       // 200 without a cookie; empty type-7 password
inline constexpr DWORD kServiceNoAddress = 14002;     // access-control ticket before any set-up
inline constexpr DWORD kServiceReplyIncomplete = 14020;
inline constexpr DWORD kServiceTicketNotAsked = 14021;

// The setting that lets a test or a private service run over plain http.
inline constexpr const char* kServiceAllowHttpSection = "HTTP";
inline constexpr const char* kServiceAllowHttpKey = "ServiceAllowHttp";

// Filled by the logins when the caller passes one.
struct LoginResult {
  std::int32_t errorcode = 0;   // the reply's "errorcode"; 0 without one
  std::int32_t quiven = -1;     // the reply's "quiven"; -1 without one
  std::string domain;           // login type 7 only: decoded "domain", UTF-8
};

// A reply text as tokens. Login replies separate with "," and ":" (loginSeparators true),
// ticket replies with "," and ";".
class ServiceReply {
 public:
  ServiceReply(const std::string& utf8Body, bool loginSeparators);

  // The first match wins; a matching key as the last token is found with an empty value.
  // Keys compare exactly (case-sensitive) after trimming.
  bool FindValue(const std::u16string& key, std::u16string* value) const;
  // True only when the key holds a decimal integer; otherwise `*value` = `defaultValue`.
  bool GetInt(const std::u16string& key, std::int32_t* value, std::int32_t defaultValue) const;
  // True when the key is present; `*value` then holds its UTF-8 text. Unchanged otherwise.
  bool GetText(const std::u16string& key, std::string* value) const;

  const std::vector<std::u16string>& Tokens() const { return tokens_; }

 private:
  bool loginSeparators_;
  std::u16string text_;
  std::vector<std::u16string> tokens_;
};

// Forward declarations of the ticket operations' records (hosted_tickets.h).
struct ProvideTicketRequest;
struct ProvideTicketResult;
struct NacTicketRequest;
struct NacTicketResult;

// One request of the client: the common shape every operation follows.
struct ServiceCall {
  const char* verb = "GET";          // "GET" or "POST"
  std::string target;                // page name and, for GET, its query (after basePath)
  bool encodeTarget = false;         // lenient-encode basePath + target as a whole
  bool formBody = false;             // POST a form: "content-type" and the login user agent
  std::string body;                  // the fields in order, each "key=" or "&key=" + value
  bool sendCookie = false;           // "cookie" = sessionCookie when there is one
  std::vector<std::pair<std::string, std::string>> headers;  // further headers, in order
  // Null: the credentials the client was set up with. A proxy that wants them for the login
  // wants them for every later ticket and logout request too.
  const char* proxyUser = nullptr;
  const char* proxyPassword = nullptr;
  bool takeCookie = false;           // a login: 200 without a cookie becomes 401
  bool readBody = true;
  int timeoutMs = 0;                 // the request's own time-out; 0: the session's
};

struct ServiceAnswer {
  DWORD status = 408;
  std::string body;                  // UTF-8; empty when the reply had none
  std::map<std::string, std::string> headers;  // the last response's, names lower-case
};

class ServiceClient {
 public:
  // `factory` is not owned and may be null (a stand-alone request per call).
  explicit ServiceClient(IKXHttpRequestFactory* factory);
  // Logs out first (nothing when there is no session or it was adopted).
  ~ServiceClient();
  ServiceClient(const ServiceClient&) = delete;
  ServiceClient& operator=(const ServiceClient&) = delete;

  bool Init(const char16_t* id, const char16_t* serviceAddress, std::int32_t buildNumber,
            const char16_t* proxyUserName, const char16_t* proxyPasswordText);

  // Logins and session (hosted_login.cpp).
  DWORD LoginChallenge(const char16_t* id, const char16_t* serviceAddress,
                       std::int32_t buildNumber, const char16_t* userName,
                       const char16_t* password, const char16_t* domain,
                       std::int32_t passwordForm, const char16_t* proxyUserName,
                       const char16_t* proxyPasswordText, const char16_t* token,
                       LoginResult* result);
  DWORD LoginType5(const std::string& userText, const std::string& passwordText,
                   const std::string& challenge, std::int32_t chapId,
                   const std::string& domainText, const std::string& version,
                   LoginResult* result);
  DWORD LoginGuestInfo(const char16_t* id, const char16_t* serviceAddress,
                       std::int32_t buildNumber, const char16_t* userName,
                       const char16_t* password, const char16_t* oneTimeCode,
                       const char16_t* proxyUserName, const char16_t* proxyPasswordText,
                       LoginResult* result);
  DWORD LoginGuestSecret(const char16_t* id, const char16_t* serviceAddress,
                         const char* guestBasicSecret, std::int32_t buildNumber,
                         const char16_t* proxyUserName, const char16_t* proxyPasswordText,
                         LoginResult* result);
  DWORD ResumeSession(const char16_t* id, const char16_t* serviceAddress,
                      const char* sessionId, std::int32_t buildNumber,
                      const char16_t* proxyUserName, const char16_t* proxyPasswordText);
  DWORD Logout();

  // Tickets (hosted_tickets.cpp). Text fields of the caller hold 256 wide characters.
  DWORD CollectTicket(char16_t* ticketId, char16_t* connectionAddress, std::int32_t* httpPort,
                      std::int32_t* tcpPort, char16_t* protocol, char16_t* configurationData,
                      std::int32_t* errorcode, const char16_t* ticketIdToCollect);
  DWORD ProvideTicket(const ProvideTicketRequest& request, ProvideTicketResult* result);
  DWORD ProvideTicketStored(char16_t* ticketId, char16_t* connectionAddress,
                            std::int32_t* httpPort, std::int32_t* tcpPort, char16_t* protocol,
                            char16_t* configurationData, std::int32_t* wait,
                            std::int32_t* errorcode, std::int32_t lifeTime,
                            std::int32_t reissueTime, const char16_t* consumerMessageAddress,
                            const char16_t* consumerMessageGreetName,
                            const char16_t* consumerMessageSubject,
                            std::int32_t configurationId, const char16_t* hostName,
                            const char16_t* hostQualifier, std::int32_t connectionHostId,
                            bool storeInVault, const char16_t* token,
                            std::uint8_t* nacSecret /* 64 bytes or null */);
  DWORD ProvideNacTicket(const NacTicketRequest& request, NacTicketResult* result);
  DWORD ReleaseSession(const char16_t* ticketId);

  // The common request: target, headers, body, run, status, body text, cookie. Refuses
  // (500, no request) a scheme other than https unless the setting allows http.
  ServiceAnswer Call(const ServiceCall& call);

  // Why the last set-up refused the address; empty after a set-up that succeeded.
  const std::string& SetupError() const { return setupError_; }

  // Fields, in the order of the record (ticket operations read them).
  std::string host;
  std::string basePath;
  std::string scheme;
  std::uint16_t port = 0;
  std::string sessionCookie;
  std::string pelgarId = "*";
  bool sessionAdopted = false;
  IKXHttpRequestFactory* requestFactory = nullptr;
  std::string versionText;
  std::string proxyUser;
  std::string proxyPassword;

 private:
  // Steps shared by Init and LoginChallenge: lenient encoding, parse, https rule, fields.
  bool SetAddress(const char16_t* serviceAddress);
  std::string setupError_;
};

// "Pelgar-WebModuleClient/1.01.MM.mm (Windows NT)".
std::string ServiceUserAgent();

// Base64 of the id's UTF-16LE bytes; of "ufo" for a null id.
std::string ServicePelgarId(const char16_t* id);

// 32 lower-case hexadecimal digits of MD5 over the password's UTF-16LE bytes, written as
// 33 wide characters with the terminator. 404 (nothing written) when either is null.
DWORD ServicePasswordDigest(const char16_t* password, char16_t* out);

// The "guest_info" form value: the device JSON for the id's UTF-8 text, Base64, then
// strict URL encoding.
std::string ServiceGuestInfo(const char16_t* id);

// Appends an empty line and `message` to the client trace file named by the environment
// variable "KOVRASERVICECLIENTLOG" (read once per process; absent = no tracing). Query
// values and credential headers in the message are written as "***": the trace file is
// often sent along with support requests.
void ServiceClientTrace(const char* message);
// The path used when the variable's value is too long or cannot be opened.
std::string ServiceClientTraceDefaultPath();
