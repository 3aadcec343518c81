#include "lib/lines/hosted_client.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "lib/base/ini_settings.h"
#include "lib/lines/lines_testing.h"
#include "lib/lines/web_text.h"
#include "lib/lines/web_url.h"
#include "platform/sys/codepage.h"
#include "platform/sys/folders.h"

namespace {


// A null text stands for none.
std::string Utf8(const char16_t* text) {
  return text ? pgr::sys::Utf16ToUtf8String(text) : std::string();
}

// Trims blanks, CR and LF at both ends, then drops every CR and LF left inside: the
// service's replies arrive with line breaks between pairs.
std::u16string CleanToken(std::u16string token) {
  StdWStrTrimRight(token);
  WStrRemoveChars(token, u"\r\n");
  return token;
}

// Query values and credential headers of one trace message as "***". A word holding "?"
// is a path or URL; a line "Name: value" is a header.
std::string RedactTraceMessage(const std::string& message) {
  std::string out;
  std::size_t lineStart = 0;
  while (lineStart <= message.size()) {
    std::size_t lineEnd = message.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = message.size();
    const std::string line = message.substr(lineStart, lineEnd - lineStart);
    const std::size_t colon = line.find(':');
    std::string name = colon == std::string::npos ? "" : StrTrimBlanks(line.substr(0, colon));
    std::string lower = name;
    StrToLower(lower);
    if (!name.empty() && name.find(' ') == std::string::npos &&
        (lower == "cookie" || lower == "set-cookie" || lower == "authorization" ||
         lower == "proxy-authorization")) {
      out += KxRedactHeaderForTrace(name, "");
    } else {
      std::size_t at = 0;
      while (at < line.size()) {
        std::size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        const std::string word = line.substr(at, end - at);
        out += word.find_first_of("?#") != std::string::npos ? KxRedactUrlForTrace(word) : word;
        if (end < line.size()) out += ' ';
        at = end + 1;
      }
    }
    if (lineEnd == message.size()) break;
    out += '\n';
    lineStart = lineEnd + 1;
  }
  return out;
}

enum class TraceState { kUndecided, kOff, kOn, kFailed };

struct TraceStore {
  std::mutex mutex;
  TraceState state = TraceState::kUndecided;
  std::string path;
};

TraceStore& Trace() {
  static TraceStore store;
  return store;
}

bool PlainHttpAllowed() {
  return GetIniFileBool(kServiceAllowHttpSection, kServiceAllowHttpKey, 0) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Reply texts.

ServiceReply::ServiceReply(const std::string& utf8Body, bool loginSeparators)
    : loginSeparators_(loginSeparators) {
  Utf8ToWString(utf8Body, text_);
  tokens_ = SplitString(text_, loginSeparators_ ? u",:" : u",;");
}

bool ServiceReply::FindValue(const std::u16string& key, std::u16string* value) const {
  bool keyPosition = true;
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    if (!keyPosition) {
      keyPosition = true;
      continue;
    }
    if (CleanToken(tokens_[i]) != key) {
      keyPosition = false;
      continue;
    }
    *value = i + 1 < tokens_.size() ? CleanToken(tokens_[i + 1]) : u"";
    return true;
  }
  return false;
}

bool ServiceReply::GetInt(const std::u16string& key, std::int32_t* value,
                          std::int32_t defaultValue) const {
  std::u16string text;
  std::int32_t number = 0;
  if (FindValue(key, &text) && !text.empty() && WStrToInt(text, number)) {
    *value = number;
    return true;
  }
  *value = defaultValue;
  return false;
}

bool ServiceReply::GetText(const std::u16string& key, std::string* value) const {
  std::u16string text;
  if (!FindValue(key, &text)) return false;
  value->clear();
  WStringToUtf8(text, *value);
  return true;
}

// ---------------------------------------------------------------------------------------
// The client.

ServiceClient::ServiceClient(IKXHttpRequestFactory* factory) : requestFactory(factory) {}

ServiceClient::~ServiceClient() { Logout(); }

bool ServiceClient::SetAddress(const char16_t* serviceAddress) {
  setupError_.clear();
  if (!serviceAddress) {
    setupError_ = "no service address";
    return false;
  }
  std::string address = Utf8(serviceAddress);
  KxUrlEncode(address, address, false);
  KxUrl url;
  if (!url.KxUrlParse(address)) {
    setupError_ = "the service address is not a valid URL";
    return false;
  }
  if (url.GetScheme() != "https" && !(url.GetScheme() == "http" && PlainHttpAllowed())) {
    setupError_ = "the hosted service must be reached over https (plain http only when [" +
                  std::string(kServiceAllowHttpSection) + "] \"" + kServiceAllowHttpKey +
                  "\" allows it); refused scheme \"" + url.GetScheme() + "\"";
    ServiceClientTrace(("ServiceClient: " + setupError_).c_str());
    return false;
  }
  basePath = url.GetPath();
  if (basePath.empty() || basePath.back() != '/') basePath += '/';
  host = url.GetHost();
  scheme = url.GetScheme();
  port = static_cast<std::uint16_t>(url.GetPort());
  return true;
}

bool ServiceClient::Init(const char16_t* id, const char16_t* serviceAddress,
                         std::int32_t buildNumber, const char16_t* proxyUserName,
                         const char16_t* proxyPasswordText) {
  pelgarId = ServicePelgarId(id);
  proxyUser = Utf8(proxyUserName);
  proxyPassword = Utf8(proxyPasswordText);
  IntToString(buildNumber, versionText);
  return SetAddress(serviceAddress);
}

ServiceAnswer ServiceClient::Call(const ServiceCall& call) {
  ServiceAnswer answer;
  // A client set up over https and then asked for through an altered scheme must not send
  // cookies or credentials in the clear either.
  if (scheme != "https" && !(scheme == "http" && PlainHttpAllowed())) {
    answer.status = kServiceNoRequest;
    return answer;
  }
  std::string target = basePath + call.target;
  if (call.encodeTarget) KxUrlEncode(target, target, false);

  KxHttpExchange exchange(requestFactory);
  exchange.SetTimeout(call.timeoutMs);
  exchange.SetLimits(KxHttpLimitsFor(KxHttpKind::kHostedService));
  if (call.formBody) {
    exchange.SetHeader("content-type", "application/x-www-form-urlencoded");
    exchange.SetHeader("User-Agent", ServiceUserAgent());
  }
  if (call.sendCookie && !sessionCookie.empty()) exchange.SetHeader("cookie", sessionCookie);
  for (const auto& [name, value] : call.headers) exchange.SetHeader(name, value);
  if (!call.body.empty()) exchange.AddBodyPart(call.body);

  const char* user = call.proxyUser;
  const char* password = call.proxyPassword;
  if (user == nullptr && password == nullptr && !(proxyUser.empty() && proxyPassword.empty())) {
    user = proxyUser.c_str();
    password = proxyPassword.c_str();
  }
  exchange.KxHttpRequestLoop(scheme, host, port, target, call.verb, user, password);
  KxHttpResponse* response = exchange.GetResponse();
  answer.status = static_cast<DWORD>(response->GetStatus());
  if (call.readBody) response->GetBodyText(&answer.body);
  answer.headers = response->Headers();

  if (call.takeCookie && answer.status == 200) {
    std::string cookie;
    if (exchange.GetHeader("cookie", &cookie) && !cookie.empty()) {
      sessionCookie = cookie;
    } else {
      sessionCookie.clear();
      answer.status = kServiceNoSession;
    }
  }
  ServiceClientTrace((std::string("ServiceClient: ") + call.verb + " " + target + " -> " +
                      std::to_string(answer.status))
                         .c_str());
  return answer;
}

// ---------------------------------------------------------------------------------------
// Small functions.

std::string ServiceUserAgent() {
  char version[16];
  std::snprintf(version, sizeof version, "%02d.%02d", kWebClientProductMajor % 100,
                kWebClientProductMinor % 100);
  return std::string("Pelgar-WebModuleClient/1.01.") + version + " (Windows NT)";
}

std::string ServicePelgarId(const char16_t* id) {
  std::string out;
  Base64EncodeWide(id ? std::u16string(id) : u"ufo", out);
  return out;
}

DWORD ServicePasswordDigest(const char16_t* password, char16_t* out) {
  if (!password || !out) return 404;
  std::string hex;
  KxMd5Hex(password, hex);
  for (std::size_t i = 0; i < 32; ++i) out[i] = i < hex.size() ? hex[i] : u'0';
  out[32] = 0;
  return 200;
}

std::string ServiceGuestInfo(const char16_t* id) {
  std::string json;
  KxJsonWriteDeviceInfo(json, Utf8(id));
  std::string base64;
  Base64Encode(json, base64);
  std::string out;
  KxUrlEncode(base64, out, true);
  return out;
}

// ---------------------------------------------------------------------------------------
// Trace file.

std::string ServiceClientTraceDefaultPath() {
  return (pgr::sys::ProductFolder(pgr::sys::Folder::Runtime) / "kovrasc.log").string();
}

void ServiceClientTraceResetForTesting() {
  TraceStore& t = Trace();
  std::lock_guard lock(t.mutex);
  t.state = TraceState::kUndecided;
  t.path.clear();
}

void ServiceClientTrace(const char* message) {
  TraceStore& t = Trace();
  std::lock_guard lock(t.mutex);
  if (t.state == TraceState::kUndecided) {
    const char* value = std::getenv("KOVRASERVICECLIENTLOG");
    if (!value) {
      t.state = TraceState::kOff;
    } else {
      t.path = std::string(value).size() < 260 ? value : ServiceClientTraceDefaultPath();
      t.state = TraceState::kOn;
    }
  }
  if (t.state != TraceState::kOn) return;
  FILE* file = std::fopen(t.path.c_str(), "a");
  if (!file) {
    t.path = ServiceClientTraceDefaultPath();
    file = std::fopen(t.path.c_str(), "a");
    if (!file) {
      t.state = TraceState::kFailed;
      return;
    }
  }
  std::fprintf(file, "%s\n%s\n", "", RedactTraceMessage(message ? message : "").c_str());
  std::fclose(file);
}
