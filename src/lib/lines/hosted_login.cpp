#include "lib/lines/hosted_login.h"

#include <cstdint>
#include <cstdio>

#include "lib/base/ini_settings.h"
#include "lib/lines/web_text.h"
#include "lib/lines/web_url.h"
#include "platform/sys/codepage.h"

// 41 characters: letters, blanks and one comma. Only the service defines it; this is the
// value our service installation is configured with.
const char kServiceProofPhrase[] = "Nimbara proves the guest, the guest knows";
static_assert(sizeof(kServiceProofPhrase) == 42, "the proof phrase has 41 characters");

namespace {

// A null text stands for none.
std::string Utf8(const char16_t* text) {
  return text ? pgr::sys::Utf16ToUtf8String(text) : std::string();
}

// Strict encoding of the Base64 text of the UTF-16LE bytes: how user names, passwords and
// domains travel in the login forms.
std::string EncodedBase64(const std::u16string& text) {
  std::string base64;
  Base64EncodeWide(text, base64);
  std::string out;
  KxUrlEncode(base64, out, true);
  return out;
}

std::string Strict(const std::string& value) {
  std::string out;
  KxUrlEncode(value, out, true);
  return out;
}

void ReadLoginReply(const std::string& body, LoginResult* result) {
  const ServiceReply reply(body, true);
  reply.GetInt(u"errorcode", &result->errorcode, 0);
  reply.GetInt(u"quiven", &result->quiven, -1);
}

ServiceCall LoginForm(std::string body) {
  ServiceCall call;
  call.verb = "POST";
  call.target = "s_Login.srf";
  call.formBody = true;
  call.body = std::move(body);
  call.takeCookie = true;
  return call;
}

}  // namespace

std::string ServiceProofPhrase() {
  char text[256] = {};
  GetIniFileString(kServiceProofPhraseSection, kServiceProofPhraseKey, kServiceProofPhrase, text,
                   sizeof text);
  return text;
}

std::string ServiceLoginProof(const std::string& challenge, const std::string& passwordText) {
  std::string proof;
  KxDigestText(ServiceProofPhrase() + challenge + passwordText, proof);
  return proof;
}

DWORD ServiceClient::LoginChallenge(const char16_t* id, const char16_t* serviceAddress,
                                    std::int32_t buildNumber, const char16_t* userName,
                                    const char16_t* password, const char16_t* domain,
                                    std::int32_t passwordForm, const char16_t* proxyUserName,
                                    const char16_t* proxyPasswordText, const char16_t* token,
                                    LoginResult* result) {
  sessionCookie.clear();
  if (result) {
    result->errorcode = 0;
    result->quiven = -1;
  }
  if (passwordForm == 7) return kServiceNoRequest;
  pelgarId = ServicePelgarId(id);
  // Kept on the client: the second step of this login and the ticket requests after it
  // pass the same proxy.
  proxyUser = Utf8(proxyUserName);
  proxyPassword = Utf8(proxyPasswordText);
  const std::string domainText = EncodedBase64(domain ? std::u16string(domain) : u"site");
  std::string version;
  IntToString(buildNumber, version);
  if (!SetAddress(serviceAddress)) return kServiceNoRequest;
  if (token) return 200;

  if (!userName || !password) {
    ServiceCall call;
    call.target = "S_Authenticate.srf";
    return Call(call).status;
  }
  const std::string userText = EncodedBase64(userName);
  if (password[0] == 0) return kServiceNoRequest;
  std::string passwordText;
  if (passwordForm == 1) {
    KxMd5Hex(password, passwordText);
  } else {
    passwordText = Utf8(password);
  }

  ServiceCall first = LoginForm("login_type=4&user_name=*&password=*&domain=" + domainText +
                                "&pelgarid=" + Strict(pelgarId));
  first.takeCookie = false;
  const ServiceAnswer answer = Call(first);
  if (answer.status != 200) return answer.status;

  const auto challengeHeader = answer.headers.find("challenge");
  const std::string challenge =
      challengeHeader == answer.headers.end() ? "" : challengeHeader->second;
  std::int32_t chapId = 1;
  const auto chapHeader = answer.headers.find("chapid");
  if (chapHeader != answer.headers.end() && !StrToInt(chapHeader->second, chapId)) chapId = 0;
  return LoginType5(userText, passwordText, challenge, chapId, domainText, version, result);
}

DWORD ServiceClient::LoginType5(const std::string& userText, const std::string& passwordText,
                                const std::string& challenge, std::int32_t chapId,
                                const std::string& domainText, const std::string& version,
                                LoginResult* result) {
  if (result) {
    result->errorcode = 0;
    result->quiven = -1;
  }
  std::string chap;
  IntToString(chapId, chap);
  const ServiceAnswer answer = Call(LoginForm(
      "login_type=5&user_name=" + userText + "&password=" +
      Strict(ServiceLoginProof(challenge, passwordText)) + "&chap_id=" + chap + "&pelgarid=" +
      Strict(pelgarId) + "&domain=" + domainText + "&version=" + version));
  if (result) ReadLoginReply(answer.body, result);
  return answer.status;
}

DWORD ServiceClient::LoginGuestInfo(const char16_t* id, const char16_t* serviceAddress,
                                    std::int32_t buildNumber, const char16_t* userName,
                                    const char16_t* password, const char16_t* oneTimeCode,
                                    const char16_t* proxyUserName,
                                    const char16_t* proxyPasswordText, LoginResult* result) {
  sessionCookie.clear();
  result->errorcode = 0;
  result->quiven = -1;
  result->domain.clear();
  if (!Init(id, serviceAddress, buildNumber, proxyUserName, proxyPasswordText))
    return kServiceNoRequest;
  // The code is sent as it stands; a code with characters outside the strict set would
  // change the form's shape, so it is encoded then (plain codes are unchanged by that).
  const std::string codeText = Strict(Utf8(oneTimeCode));
  const std::string userText = EncodedBase64(userName ? userName : u"");
  if (!password || password[0] == 0) {
    result->errorcode = 3;
    return kServiceNoSession;
  }
  ServiceCall call = LoginForm("login_type=7&user_name=" + userText + "&password=" +
                               EncodedBase64(password) + "&authcode=" + codeText +
                               "&guest_info=" + ServiceGuestInfo(id ? id : u"") +
                               "&version=" + versionText);
  call.proxyUser = proxyUserName ? proxyUser.c_str() : nullptr;
  call.proxyPassword = proxyPasswordText ? proxyPassword.c_str() : nullptr;
  const ServiceAnswer answer = Call(call);
  ReadLoginReply(answer.body, result);
  std::string domain;
  if (ServiceReply(answer.body, true).GetText(u"domain", &domain)) {
    std::u16string wide;
    Base64DecodeWide(domain, wide);
    WStringToUtf8(wide, result->domain);
  }
  return answer.status;
}

DWORD ServiceClient::LoginGuestSecret(const char16_t* id, const char16_t* serviceAddress,
                                      const char* guestBasicSecret, std::int32_t buildNumber,
                                      const char16_t* proxyUserName,
                                      const char16_t* proxyPasswordText, LoginResult* result) {
  sessionCookie.clear();
  if (result) {
    result->errorcode = 0;
    result->quiven = -1;
  }
  if (!Init(id, serviceAddress, buildNumber, proxyUserName, proxyPasswordText))
    return kServiceNoRequest;
  // Strictly encoded: a secret holding "&" or "=" would otherwise add fields to the form.
  const std::string secret = Strict(guestBasicSecret ? guestBasicSecret : "");
  ServiceCall call = LoginForm("login_type=8&pelgarid=" + Strict(pelgarId) + "&guest_info=" +
                               ServiceGuestInfo(id ? id : u"") + "&version=" + versionText +
                               "&guest_basic_secret=" + secret);
  call.proxyUser = proxyUserName ? proxyUser.c_str() : nullptr;
  call.proxyPassword = proxyPasswordText ? proxyPassword.c_str() : nullptr;
  const ServiceAnswer answer = Call(call);
  if (result) ReadLoginReply(answer.body, result);
  return answer.status;
}

DWORD ServiceClient::ResumeSession(const char16_t* id, const char16_t* serviceAddress,
                                   const char* sessionId, std::int32_t buildNumber,
                                   const char16_t* proxyUserName,
                                   const char16_t* proxyPasswordText) {
  sessionCookie.clear();
  if (!Init(id, serviceAddress, buildNumber, proxyUserName, proxyPasswordText))
    return kServiceNoRequest;
  char cookie[100];
  std::snprintf(cookie, sizeof cookie, "SESSIONID=%.60s", sessionId ? sessionId : "");
  ServiceCall call;
  call.target = "S_List_Connection_Hosts.srf";
  call.headers.emplace_back("cookie", cookie);
  call.readBody = false;
  const DWORD status = Call(call).status;
  if (status == 200) {
    sessionCookie = cookie;
    sessionAdopted = true;
  }
  return status;
}

DWORD ServiceClient::Logout() {
  if (pelgarId == "*" || sessionCookie.empty() || sessionAdopted) return 200;
  ServiceCall call;
  // The value is encoded strictly and the target is not encoded again: the base path was
  // encoded at set-up, and a second pass would turn its "%" escapes into "%25".
  call.target = "s_Logout.srf?pelgarid=" + Strict(pelgarId);
  call.sendCookie = true;
  call.readBody = false;
  return Call(call).status;
}
