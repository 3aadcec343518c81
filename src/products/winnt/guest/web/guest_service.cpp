#include "products/winnt/guest/web/guest_service.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>
#include <limits>
#include <string>

#include "lib/lines/web_text.h"
#include "lib/lines/web_url.h"
#include "platform/sys/codepage.h"

namespace {

// A null text stands for none.
std::string Utf8(const char16_t* text) {
  return text ? pgr::sys::Utf16ToUtf8String(text) : std::string();
}

std::string Strict(const std::string& text) {
  std::string out;
  KxUrlEncode(text, out, true);
  return out;
}

bool ParseJsonObject(const std::string& body, QJsonObject* object) {
  if (body.empty()) return false;
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(body.data(), static_cast<qsizetype>(body.size())),
                              &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
  *object = document.object();
  return true;
}

// A member that is a text, null or missing; false for any other type.
bool TextMember(const QJsonObject& object, const char* name, std::string* out) {
  const QJsonValue value = object.value(QLatin1String(name));
  if (value.isUndefined() || value.isNull()) {
    out->clear();
    return true;
  }
  if (!value.isString()) return false;
  *out = value.toString().toStdString();
  return true;
}

std::int32_t ClampToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

std::u16string Trimmed(std::u16string text) {
  StdWStrTrimRight(text);  // both ends: blanks, CR and LF
  return text;
}

std::int32_t DecimalOrZero(const std::u16string& text) {
  std::int32_t value = 0;
  if (!WStrToInt(text, value)) value = 0;
  return value;
}

std::u16string Base64Utf16(const std::u16string& value) {
  std::string ascii;
  WStringToUtf8(value, ascii);
  std::u16string out;
  Base64DecodeWide(ascii, out);
  return out;
}

std::u16string Base64Utf8(const std::u16string& value) {
  std::string ascii;
  WStringToUtf8(value, ascii);
  std::string bytes;
  Base64Decode(ascii, bytes);
  std::u16string out;
  Utf8ToWString(bytes, out);
  return out;
}

void CopyText(const std::u16string& text, char16_t* out, std::size_t size) {
  if (!out || size == 0) return;
  const std::size_t n = std::min(text.size(), size - 1);
  text.copy(out, n);
  out[n] = 0;
}

}  // namespace

bool ReadRegisterGuestReply(const std::string& body, RegisterGuestReply* reply) {
  QJsonObject object;
  if (!ParseJsonObject(body, &object)) return false;
  const QJsonValue code = object.value(QLatin1String("errorcode"));
  if (code.isUndefined()) return false;
  RegisterGuestReply read;
  read.errorcode = code.isDouble() ? ClampToInt(code.toDouble()) : 0;
  if (!TextMember(object, "error_message", &read.error_message) ||
      !TextMember(object, "guest_basic_secret", &read.guest_basic_secret) ||
      !TextMember(object, "domain", &read.domain))
    return false;
  *reply = std::move(read);
  return true;
}

std::map<int, GuestServiceHost> ParseHostList(const std::u16string& body,
                                              std::int32_t* errorcode) {
  std::map<int, GuestServiceHost> hosts;
  int next = 0;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find(u'@', start);
    if (end == std::u16string::npos) end = body.size();
    const std::u16string record = Trimmed(body.substr(start, end - start));
    start = end + 1;
    if (record.empty()) continue;
    const std::vector<std::u16string> tokens = SplitString(record, u",;");
    GuestServiceHost host;
    bool set = false;
    for (std::size_t i = 0; i + 1 < tokens.size(); i += 2) {
      const std::u16string& key = tokens[i];
      std::u16string value = tokens[i + 1];
      WStrRemoveChars(value, u"\r\n");
      value = Trimmed(value);
      if (value.empty() && key != u"info") continue;
      if (key == u"display_name") {
        host.display_name = Base64Utf16(value);
      } else if (key == u"host_name") {
        host.host_name = Base64Utf16(value);
      } else if (key == u"host_display_name") {
        host.host_display_name = Base64Utf16(value);
      } else if (key == u"host_qualifier") {
        host.host_qualifier = value;
      } else if (key == u"info") {
        host.info = Base64Utf8(value);
      } else if (key == u"public_host") {
        host.public_host = DecimalOrZero(value);
      } else if (key == u"poll_frequency") {
        host.poll_frequency = DecimalOrZero(value);
      } else if (key == u"connection_host_id") {
        host.connection_host_id = DecimalOrZero(value);
      } else if (key == u"age") {
        host.age = DecimalOrZero(value);
      } else if (key == u"errorcode") {
        if (errorcode) *errorcode = DecimalOrZero(value);
        continue;
      } else {
        continue;
      }
      set = true;
    }
    if (set) hosts.emplace(next++, std::move(host));
    if (end == body.size()) break;
  }
  return hosts;
}

std::u16string WriteHostList(const std::map<int, GuestServiceHost>& hosts,
                             std::int32_t errorcode) {
  auto wide = [](const std::string& ascii) {
    std::u16string out;
    Utf8ToWString(ascii, out);
    return out;
  };
  auto utf16 = [&](const std::u16string& text) {
    std::string out;
    Base64EncodeWide(text, out);
    return wide(out);
  };
  auto utf8 = [&](const std::u16string& text) {
    std::string bytes;
    WStringToUtf8(text, bytes);
    std::string out;
    Base64Encode(bytes, out);
    return wide(out);
  };
  auto number = [&](std::int32_t value) { return wide(std::to_string(value)); };
  std::u16string out = u"errorcode," + number(errorcode);
  for (const auto& [index, h] : hosts) {
    (void)index;
    out += u"@display_name," + utf16(h.display_name) + u";host_name," + utf16(h.host_name) +
           u";host_display_name," + utf16(h.host_display_name) + u";host_qualifier," +
           h.host_qualifier + u";info," + utf8(h.info) + u";age," + number(h.age) +
           u";poll_frequency," + number(h.poll_frequency) + u";connection_host_id," +
           number(h.connection_host_id) + u";public_host," + number(h.public_host) + u"\r\n";
  }
  return out;
}

bool ReadWebConnectReply(const std::string& body, WebConnectInfo* info) {
  QJsonObject object;
  if (!ParseJsonObject(body, &object)) return false;
  const QJsonValue success = object.value(QLatin1String("Success"));
  bool ok = false;
  if (success.isBool()) {
    ok = success.toBool();
  } else if (success.isDouble()) {
    ok = success.toDouble() != 0.0;
  } else if (!success.isUndefined() && !success.isNull()) {
    return false;
  }
  if (!ok) return false;
  std::string cmUrl, token, hostName, hostDisplayName, accessKey;
  if (!TextMember(object, "CmUrl", &cmUrl) || !TextMember(object, "AuthToken", &token) ||
      !TextMember(object, "HostName", &hostName) ||
      !TextMember(object, "HostDisplayName", &hostDisplayName) ||
      !TextMember(object, "AccessKey", &accessKey))
    return false;
  info->SetCmUrl(cmUrl);
  info->SetAuthToken(token);
  info->SetHostName(hostName);
  info->SetHostDisplayName(hostDisplayName);
  info->SetAccessKey(accessKey);
  return true;
}

DWORD QueryWebConnectInfo(WebConnectInfo* info, const char16_t* linkUrl, DWORD timeoutMs,
                          IKXHttpRequestFactory* factory) {
  if (!info || !linkUrl) return kServiceNoRequest;
  // The link is the client's whole address: the shared set-up parses it and applies the
  // https rule; the link's query goes along with the page.
  ServiceClient client(factory);
  KxUrl url(Utf8(linkUrl));
  if (!url.IsValid()) return kServiceNoRequest;
  if (!client.Init(u"", linkUrl, 0, nullptr, nullptr)) return kServiceNoRequest;
  client.basePath.clear();
  ServiceCall call;
  call.verb = "GET";
  std::string target = url.GetPath();
  if (target.empty()) target = "/";
  const std::string& rest = url.GetRest();
  const std::string query = rest.substr(0, rest.find('#'));
  call.target = target + query + "&getInfo=true";
  call.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                  {"User-Agent", "Pelgar-WebModuleClient/1.00"}};
  // The caller's time-out, not the session's: a link that hangs must not hold the connect
  // road for the factory's (or the client's default) time-outs.
  call.timeoutMs = timeoutMs > static_cast<DWORD>(std::numeric_limits<int>::max())
                       ? std::numeric_limits<int>::max()
                       : static_cast<int>(timeoutMs);
  const ServiceAnswer answer = client.Call(call);
  if (answer.status != 200) return answer.status;
  WebConnectInfo read = *info;
  if (!ReadWebConnectReply(answer.body, &read)) return kServiceNoRequest;
  *info = read;
  return 200;
}

DWORD GuestServiceClient::RegisterGuest(const char16_t* guestName,
                                        const char16_t* serviceAddress,
                                        const char16_t* userName, const char16_t* password,
                                        const char16_t* authCode,
                                        const char16_t* registrationId,
                                        RegisterGuestReply* reply) {
  RegisterGuestReply empty;
  *reply = empty;
  if (!Init(guestName, serviceAddress, 0, nullptr, nullptr)) return kServiceNoRequest;
  // The password and the account name must never travel readable, whatever the service's
  // http setting allows for the calls that carry no credentials.
  if (scheme != "https") {
    ServiceClientTrace("RegisterGuest: refused, the service address is not https");
    return kServiceNoRequest;
  }
  if (!password || password[0] == 0) return kServiceNoRequest;
  ServiceCall call;
  call.verb = "POST";
  call.target = "S_Register_Guest.srf";
  call.formBody = true;
  call.body = "type=basic&user_name=" + Strict(Utf8(userName)) +
              "&password=" + Strict(Utf8(password)) + "&authcode=" + Strict(Utf8(authCode)) +
              "&reg_id=" + Strict(Utf8(registrationId)) +
              "&guest_info=" + ServiceGuestInfo(guestName ? guestName : u"");
  const ServiceAnswer answer = Call(call);
  DWORD status = answer.status;
  if (!ReadRegisterGuestReply(answer.body, reply) && status == 200) status = kServiceNoRequest;
  return status;
}

std::string GuestServiceClient::GetSessionId() const {
  static constexpr std::string_view kPrefix = "SESSIONID=";
  if (sessionCookie.compare(0, kPrefix.size(), kPrefix) != 0) return {};
  std::string id = sessionCookie.substr(kPrefix.size());
  id = id.substr(0, id.find(';'));
  return id;
}

DWORD GuestServiceClient::ListHosts(std::int32_t* count, std::int32_t* errorcode) {
  if (count) *count = 0;
  if (errorcode) *errorcode = 0;
  ServiceCall call;
  call.verb = "GET";
  call.target = "S_List_Connection_Hosts.srf?&host_qualifier=HST&include=I";
  call.encodeTarget = true;
  call.sendCookie = true;

  std::string path = basePath + call.target;
  KxUrlEncode(path, path, false);
  std::string url = scheme + "://" + host;
  if (port != 0) url += ":" + std::to_string(port);
  url += path;
  const bool conditional = url == lastUrl_ && !lastEtag_.empty();
  if (conditional) call.headers.emplace_back("If-None-Match", lastEtag_);

  const ServiceAnswer answer = Call(call);
  std::string etag;
  if (auto it = answer.headers.find("etag"); it != answer.headers.end()) etag = it->second;

  if (conditional && answer.status == 304 && etag == lastEtag_) {
    if (count) *count = static_cast<std::int32_t>(hosts_.size());
    return 304;
  }
  hosts_.clear();
  if (answer.status != 200 && answer.status != 304) {
    // The records are gone: a later 304 to the old tag would report an empty list as
    // unchanged, so the tag goes with them.
    lastEtag_.clear();
    lastUrl_.clear();
    return answer.status;
  }
  std::u16string body;
  Utf8ToWString(answer.body, body);
  std::int32_t code = 0;
  hosts_ = ParseHostList(body, &code);
  if (errorcode) *errorcode = code;
  lastEtag_ = etag;
  lastUrl_ = url;
  if (count) *count = static_cast<std::int32_t>(hosts_.size());
  return answer.status;
}

DWORD GuestServiceClient::GetHost(int index, std::int32_t* connectionHostId,
                                  char16_t* displayName, char16_t* hostName,
                                  char16_t* hostDisplayName, char16_t* hostQualifier,
                                  char16_t* info, std::int32_t* age,
                                  std::int32_t* pollFrequency, std::int32_t* publicHost,
                                  std::int32_t* missing, std::size_t textSize) {
  const auto it = index < 0 ? hosts_.end() : hosts_.find(index);
  if (it == hosts_.end()) {
    if (missing) *missing = 1;
    return 404;
  }
  const GuestServiceHost& h = it->second;
  CopyText(h.display_name, displayName, textSize);
  CopyText(h.host_name, hostName, textSize);
  CopyText(h.host_display_name, hostDisplayName, textSize);
  CopyText(h.host_qualifier, hostQualifier, textSize);
  CopyText(h.info, info, textSize);
  if (connectionHostId) *connectionHostId = h.connection_host_id;
  if (age) *age = h.age;
  if (pollFrequency) *pollFrequency = h.poll_frequency;
  if (publicHost) *publicHost = h.public_host;
  if (missing) *missing = 0;
  return 200;
}
