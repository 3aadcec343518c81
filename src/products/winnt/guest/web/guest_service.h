#pragma once
// The hosted-service calls only the Guest program makes: registering this Guest with the
// operator's account, the session id for the main window, the account's Host list (cached
// with an entity tag so an unchanged list costs a 304) and the resolution of a web-connect
// link. The shared parts (address, cookie, request running) are the engine's
// ServiceClient; this class adds the Guest's own pages on top.
//
// Credentials go out over https only: a registration to a plain http address is refused
// before anything is sent, whatever the service's http setting says.

#include <cstdint>
#include <map>
#include <string>

#include "lib/lines/hosted_client.h"
#include "platform/sys/types.h"

// What a registration answered.
struct RegisterGuestReply {
  std::int32_t errorcode = 0;      // 0 when the reply had none
  std::string guest_basic_secret;  // UTF-8
  std::string error_message;
  std::string domain;

  // Clears the three texts; the error code keeps its value (the main window reads it after
  // a reset that follows a failed call).
  void Reset() {
    guest_basic_secret.clear();
    error_message.clear();
    domain.clear();
  }
};

// True when the body is a JSON object with an "errorcode" member; the reply is then filled
// (missing or null texts empty). A text member of another type makes the body unreadable.
bool ReadRegisterGuestReply(const std::string& body, RegisterGuestReply* reply);

// One Host of the account's list.
struct GuestServiceHost {
  std::u16string display_name;
  std::u16string host_name;
  std::u16string host_display_name;
  std::u16string host_qualifier;
  std::u16string info;
  std::int32_t age = 0;
  std::int32_t poll_frequency = 0;
  std::int32_t connection_host_id = 0;
  std::int32_t public_host = 0;

  bool operator==(const GuestServiceHost&) const = default;
};

// The Host list's body ("@"-separated records of key,value pairs; the name fields Base64
// of UTF-16LE, "info" Base64 of UTF-8) as records indexed 0, 1, 2, ...; *errorcode gets the
// list's "errorcode" when it has one (left alone otherwise).
std::map<int, GuestServiceHost> ParseHostList(const std::u16string& body,
                                              std::int32_t* errorcode);
// The writer of that form, for the service's fakes and the round-trip tests: every field
// of every record, in a fixed order.
std::u16string WriteHostList(const std::map<int, GuestServiceHost>& hosts,
                             std::int32_t errorcode);

// What a web-connect link resolves to.
class WebConnectInfo {
 public:
  void SetCmUrl(const std::string& v) { cmUrl_ = v; }
  void SetAuthToken(const std::string& v) { authToken_ = v; }
  void SetHostName(const std::string& v) { hostName_ = v; }
  void SetHostDisplayName(const std::string& v) { hostDisplayName_ = v; }
  void SetAccessKey(const std::string& v) { accessKey_ = v; }
  const std::string& CmUrl() const { return cmUrl_; }
  const std::string& AuthToken() const { return authToken_; }
  const std::string& HostName() const { return hostName_; }
  const std::string& HostDisplayName() const { return hostDisplayName_; }
  const std::string& AccessKey() const { return accessKey_; }
  bool operator==(const WebConnectInfo&) const = default;

 private:
  std::string cmUrl_, authToken_, hostName_, hostDisplayName_, accessKey_;
};

// Reads a getInfo reply: true with the five fields stored when the JSON object says
// "Success" (true, or a non-zero number) and every field is a text, null or missing;
// false (info unchanged) otherwise.
bool ReadWebConnectReply(const std::string& body, WebConnectInfo* info);

// Resolves a web-connect link: 200 with the info filled; 500 when the link cannot be
// parsed or the reply is unusable (info unchanged); any other HTTP status as it came.
// Links over plain http are refused (500) unless the service's http setting allows them.
// `timeoutMs` limits the request's connect, send and receive each (in place of the
// session's time-outs; 0 keeps those); a link that does not answer within it gives the
// time-out's error (ERROR_WINHTTP_TIMEOUT, 12002).
DWORD QueryWebConnectInfo(WebConnectInfo* info, const char16_t* linkUrl, DWORD timeoutMs,
                          IKXHttpRequestFactory* factory = nullptr);

class GuestServiceClient : public ServiceClient {
 public:
  explicit GuestServiceClient(IKXHttpRequestFactory* factory) : ServiceClient(factory) {}

  // 200 with the reply filled; 500 when the address cannot be used, is not https, or the
  // password is empty; 500 also when a 200 reply cannot be read; other statuses as they
  // came, with whatever reply could be read.
  DWORD RegisterGuest(const char16_t* guestName, const char16_t* serviceAddress,
                      const char16_t* userName, const char16_t* password,
                      const char16_t* authCode, const char16_t* registrationId,
                      RegisterGuestReply* reply);

  // The id of the session cookie ("SESSIONID=<id>" up to the first ";"), or empty.
  std::string GetSessionId() const;

  // The HTTP status; *count the records held afterwards; *errorcode the list's own error
  // code (0 when none). A 304 to the entity tag of the last list keeps its records; any
  // other answer drops them, and a failed one also forgets the tag, so that the next call
  // asks for the whole list again.
  DWORD ListHosts(std::int32_t* count, std::int32_t* errorcode);

  // 200 with the record's fields (null text outputs skipped; texts cut to `textSize`
  // units including the terminator); 404 and *missing 1 for an index with no record.
  DWORD GetHost(int index, std::int32_t* connectionHostId, char16_t* displayName,
                char16_t* hostName, char16_t* hostDisplayName, char16_t* hostQualifier,
                char16_t* info, std::int32_t* age, std::int32_t* pollFrequency,
                std::int32_t* publicHost, std::int32_t* missing, std::size_t textSize = 256);

  const std::map<int, GuestServiceHost>& Hosts() const { return hosts_; }
  const std::string& LastHostListEtag() const { return lastEtag_; }

 private:
  std::string lastUrl_;
  std::string lastEtag_;
  std::map<int, GuestServiceHost> hosts_;
};
