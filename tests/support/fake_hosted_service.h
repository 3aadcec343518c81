// A fake of the hosted connection service for the web-client tests: fake_hosted_service.py
// (Python 3, standard library) started on a free loopback port, over HTTPS with a certificate
// made for the run (good, expired, for another name, from an unknown authority) or over plain
// HTTP, answering the service's pages from a fixture and logging every request it received.
//
// Fixture (JSON, written by Start from a FakeServiceFixture, or given whole to StartJson):
//   {
//     "session_cookie": "SESSIONID=...",   what a page with "set_cookie": true hands out
//     "pages": [                            looked at in order, the first that matches answers
//       {
//         "method": "POST",                 optional: any method when absent
//         "path": "/svc/s_Login.srf",       exact request path without the query (case counts)
//         "params": {"login_type": "5"},    optional: each name must be in the query or the
//                                           form body with this value (decoded as a form:
//                                           %XX and "+" as blank); null: present, any value
//         "cookie": true,                   optional: only when the request's "cookie" header
//                                           equals session_cookie
//         "status": 200,                    default 200
//         "headers": {"challenge": "abc"},  optional extra reply headers
//         "body": "errorcode,0:quiven,1",   reply body (sent as UTF-8), default empty
//         "set_cookie": true,               optional: true sends "Set-Cookie: <session_cookie>;
//                                           path=/; secure; HttpOnly"; a text sends that text
//         "drop": true                      optional: close the connection without an answer
//       }
//     ]
//   }
// A request no page matches is answered 404 with the body "errorcode,404". The fixture is
// read again for every request, so SetFixture changes the pages of a running fake (a start
// costs a second or more of Python start-up: start one fake per suite where you can).
//
// Request log: every request, before it is answered, is appended to the log as "@@ <n>\n"
// followed by <n> bytes: the request line, the header lines as received (CRLF after each), an
// empty line and the body. Requests() reads it back; a request whose reply the client has
// received is always in it.

#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/net_testing.h"
#include "platform/sys/types.h"
#include "support/test_env.h"
#include "support/test_http_server.h"
#include "support/test_process.h"
#include "support/test_proxy.h"

namespace pgr::test {

// The certificate the fake shows; PlainHttp serves without TLS.
enum class FakeCert { Good, Expired, WrongName, UnknownCa, PlainHttp };

struct FakePage {
  std::string method;  // empty: any
  std::string path;
  // Value kNoValue: the parameter must be there with any value.
  std::vector<std::pair<std::string, std::string>> params;
  bool needCookie = false;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool setCookie = false;
  std::string setCookieText;  // when not empty, sent as it stands in place of the default
  bool drop = false;
};

inline const std::string kNoValue = std::string("\x01any", 4);

struct FakeServiceFixture {
  std::string sessionCookie = "SESSIONID=fake0session0cookie";
  std::vector<FakePage> pages;
};

// The service's pages answered as a working service would under `base` (ends in "/"):
// logins of types 4 (with a challenge and chap id), 5, 7 and 8 set the session cookie,
// "S_Authenticate.srf" and logout answer 200, "S_List_Connection_Hosts.srf" and the ticket
// pages want the session cookie (403 otherwise), and the ticket pages answer a TCP ticket.
// A test that adopts a session id of its own sets sessionCookie to "SESSIONID=" + that id.
inline FakeServiceFixture StandardServiceFixture(const std::string& base = "/") {
  FakeServiceFixture f;
  auto page = [&](const char* method, const char* name) {
    FakePage p;
    p.method = method;
    p.path = base + name;
    return p;
  };
  FakePage login4 = page("POST", "s_Login.srf");
  login4.params = {{"login_type", "4"}};
  login4.headers = {{"challenge", "c0ffee42"}, {"chapid", "7"}};
  login4.body = "errorcode,0";
  f.pages.push_back(login4);
  for (const char* type : {"5", "7", "8"}) {
    FakePage login = page("POST", "s_Login.srf");
    login.params = {{"login_type", type}};
    login.body = "errorcode,0:quiven,1";
    login.setCookie = true;
    f.pages.push_back(login);
  }
  FakePage auth = page("GET", "S_Authenticate.srf");
  auth.body = "errorcode,0";
  f.pages.push_back(auth);
  const std::string ticket =
      "errorcode,0;ticket_uuid,7f3c2a10-5b6d-4e8f-9a01-23456789abcd;connection_ip,127.0.0.1;"
      "connection_port,6502;protocol,TCP;configuration_data,cfg1;wait,0";
  for (const char* name : {"S_List_Connection_Hosts.srf", "s_Collect_Ticket.srf",
                           "S_Provide_Ticket.srf", "S_Provide_Nac_Ticket.srf"}) {
    FakePage p = page("", name);
    p.needCookie = true;
    p.body = ticket;
    if (std::string(name) == "S_Provide_Nac_Ticket.srf")
      p.body = "errorcode,0;ticket_uuid,nac-0001;nac_secret,c2VjcmV0LWJ5dGVz";
    if (std::string(name) == "S_List_Connection_Hosts.srf") p.body = "errorcode,0";
    f.pages.push_back(p);
    FakePage refused = page("", name);
    refused.status = 403;
    refused.body = "errorcode,403";
    f.pages.push_back(refused);
  }
  FakePage release = page("POST", "S_Release_Session.srf");
  release.body = "errorcode,0";
  f.pages.push_back(release);
  FakePage logout = page("GET", "s_Logout.srf");
  logout.body = "errorcode,0";
  f.pages.push_back(logout);
  return f;
}

namespace fake_service_detail {

inline std::string JsonText(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    const unsigned char u = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += ch;  // UTF-8 passes through; the fake reads the file as UTF-8
    }
  }
  return out + "\"";
}

inline std::string JsonPairs(const std::vector<std::pair<std::string, std::string>>& pairs,
                             bool allowAny) {
  std::string out = "{";
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += ",";
    out += JsonText(pairs[i].first) + ":" +
           (allowAny && pairs[i].second == kNoValue ? std::string("null")
                                                    : JsonText(pairs[i].second));
  }
  return out + "}";
}

}  // namespace fake_service_detail

inline std::string FixtureJson(const FakeServiceFixture& f) {
  using fake_service_detail::JsonPairs;
  using fake_service_detail::JsonText;
  std::string out = "{\"session_cookie\":" + JsonText(f.sessionCookie) + ",\"pages\":[";
  for (size_t i = 0; i < f.pages.size(); ++i) {
    const FakePage& p = f.pages[i];
    if (i) out += ",";
    out += "{\"path\":" + JsonText(p.path);
    if (!p.method.empty()) out += ",\"method\":" + JsonText(p.method);
    if (!p.params.empty()) out += ",\"params\":" + JsonPairs(p.params, true);
    if (p.needCookie) out += ",\"cookie\":true";
    out += ",\"status\":" + std::to_string(p.status);
    if (!p.headers.empty()) out += ",\"headers\":" + JsonPairs(p.headers, false);
    out += ",\"body\":" + JsonText(p.body);
    if (!p.setCookieText.empty())
      out += ",\"set_cookie\":" + JsonText(p.setCookieText);
    else if (p.setCookie)
      out += ",\"set_cookie\":true";
    if (p.drop) out += ",\"drop\":true";
    out += "}";
  }
  return out + "]}";
}

// One request as the fake received it.
struct LoggedRequest {
  std::string raw;     // request line, header lines, empty line, body
  std::string method;
  std::string target;  // as on the request line
  std::string path;    // target before "?"
  std::string query;   // target after "?" (empty when none), still encoded
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;

  // The last value of header `name` (lower case), or "" when absent.
  std::string Header(const std::string& name) const {
    std::string v;
    for (const auto& h : headers)
      if (h.first == name) v = h.second;
    return v;
  }
  bool HasHeader(const std::string& name) const {
    for (const auto& h : headers)
      if (h.first == name) return true;
    return false;
  }
  // The still-encoded value of `name` in the query (when `inBody` false) or the form body;
  // false when the name is not there.
  bool RawParam(const std::string& name, std::string* value, bool inBody) const {
    const std::string& text = inBody ? body : query;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('&', start);
      if (end == std::string::npos) end = text.size();
      const std::string part = text.substr(start, end - start);
      const size_t eq = part.find('=');
      if (part.substr(0, eq) == name) {
        *value = eq == std::string::npos ? "" : part.substr(eq + 1);
        return true;
      }
      start = end + 1;
    }
    return false;
  }
};

inline LoggedRequest ParseLoggedRequest(const std::string& raw) {
  LoggedRequest r;
  r.raw = raw;
  const size_t headEnd = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, headEnd);
  r.body = headEnd == std::string::npos ? "" : raw.substr(headEnd + 4);
  std::istringstream lines(head);
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      first = false;
      const size_t a = line.find(' ');
      const size_t b = line.rfind(' ');
      r.method = line.substr(0, a);
      r.target = a == b ? line.substr(a + 1) : line.substr(a + 1, b - a - 1);
      const size_t q = r.target.find('?');
      r.path = r.target.substr(0, q);
      r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    size_t v = colon + 1;
    while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
    r.headers.emplace_back(name, line.substr(v));
  }
  return r;
}

class FakeHostedService {
 public:
  // Python 3 is what the fake needs; tests skip without it.
  static bool Installed() { return ToolInstalled("python3") && ToolInstalled("openssl"); }

  // Where the script lies: beside this header in the source tree, or where
  // PGR_FAKE_HOSTED_SERVICE points.
  static std::filesystem::path Script() {
    if (const char* env = std::getenv("PGR_FAKE_HOSTED_SERVICE")) return env;
    return SourceRoot() / "tests" / "support" / "fake_hosted_service.py";
  }

  // `dir`: a fresh folder for the certificates, fixture and log (TestHome() below).
  explicit FakeHostedService(std::filesystem::path dir) : dir_(std::move(dir)) {}
  FakeHostedService(const FakeHostedService&) = delete;
  FakeHostedService& operator=(const FakeHostedService&) = delete;

  bool Start(FakeCert cert, const FakeServiceFixture& fixture) {
    return StartJson(cert, FixtureJson(fixture));
  }

  // Starts (or restarts, keeping the certificates) the fake; true once it listens.
  bool StartJson(FakeCert cert, const std::string& fixtureJson) {
    process_.Stop();
    cert_ = cert;
    std::filesystem::create_directories(dir_);
    // Certificates already made in this folder (by another fake of the same folder) serve
    // again: openssl is slow on a loaded machine.
    if (cert != FakeCert::PlainHttp && !certsMade_ &&
        !std::filesystem::exists(dir_ / "certs" / "unknownca.key")) {
      certsMade_ = MakeTestCertificates(dir_ / "certs");
      if (!certsMade_) return false;
    }
    SetFixtureJson(fixtureJson);
    ClearRequests();
    port_ = StartOnFreePort(
        [&](WORD port) {
          std::vector<std::string> args = {"python3",   Script().string(),
                                           "--port",    std::to_string(port),
                                           "--fixture", (dir_ / "fixture.json").string(),
                                           "--log",     (dir_ / "requests.log").string()};
          if (cert != FakeCert::PlainHttp) {
            const std::string leaf = (dir_ / "certs" / LeafName(cert)).string();
            args.insert(args.end(), {"--cert", leaf + ".pem", "--key", leaf + ".key"});
          }
          return process_.Spawn(args, false) ? process_.Pid() : -1;
        },
        [&] { process_.Stop(); });
    return port_ != 0;
  }

  void Stop() { process_.Stop(); }

  // Serves `fixture` with the good certificate: the first call starts the fake, later ones
  // swap the pages of the running fake; either way the request log starts over.
  bool Serve(const FakeServiceFixture& fixture) {
    if (port_ == 0) return Start(FakeCert::Good, fixture);
    SetFixture(fixture);
    ClearRequests();
    return true;
  }

  // Replaces the pages of the running fake (or of the next start).
  void SetFixture(const FakeServiceFixture& fixture) { SetFixtureJson(FixtureJson(fixture)); }
  void SetFixtureJson(const std::string& json) {
    std::filesystem::create_directories(dir_);
    const std::filesystem::path temp = dir_ / "fixture.json.new";
    WriteFile(temp, json);
    std::filesystem::rename(temp, dir_ / "fixture.json");
  }
  // Forgets the requests logged so far.
  void ClearRequests() {
    std::filesystem::create_directories(dir_);
    WriteFile(dir_ / "requests.log", "");
  }

  WORD Port() const { return port_; }
  const char* Scheme() const { return cert_ == FakeCert::PlainHttp ? "http" : "https"; }
  // "https://127.0.0.1:<port>" followed by `path` (which starts with "/").
  std::string Url(const std::string& path = "/") const {
    return std::string(Scheme()) + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The authority the leaves are signed by; give it to WinHttpSetTrustedCaFileForTesting.
  std::string CaFile() const { return (dir_ / "certs" / "ca.pem").string(); }

  std::vector<LoggedRequest> Requests() const {
    std::ifstream in(dir_ / "requests.log", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::vector<LoggedRequest> out;
    size_t at = 0;
    while (text.compare(at, 3, "@@ ") == 0) {
      const size_t nl = text.find('\n', at);
      if (nl == std::string::npos) break;
      const size_t n = std::strtoul(text.c_str() + at + 3, nullptr, 10);
      if (nl + 1 + n > text.size()) break;
      out.push_back(ParseLoggedRequest(text.substr(nl + 1, n)));
      at = nl + 1 + n;
    }
    return out;
  }

 private:
  static const char* LeafName(FakeCert cert) {
    switch (cert) {
      case FakeCert::Expired:
        return "expired";
      case FakeCert::WrongName:
        return "wrongname";
      case FakeCert::UnknownCa:
        return "unknownca";
      default:
        return "good";
    }
  }

  std::filesystem::path dir_;
  ChildProcess process_;
  FakeCert cert_ = FakeCert::Good;
  bool certsMade_ = false;
  WORD port_ = 0;
};

}  // namespace pgr::test
