// The web client's URL parser, reply splitter, trace redaction and request exchange on any
// input. What must hold whatever the bytes:
// - a parsed URL has a known scheme, a port of 1 to 65535, a host without "/", "?", "#"
//   or "@" (so credentials and the cookie go nowhere but the authority's host), and a path
//   and rest that together are exactly the URL's tail;
// - a split reply's header names are lower-case and trimmed, no name or value holds a CR
//   or LF, and the body is the reply's tail;
// - redaction is stable (redacting its own output changes nothing);
// - the exchange, answered with the same reply again and again, stays on its host and
//   stops after the redirect limit.
//
// Input: byte 0 bit 0 makes the rest a list of fragment numbers (so that random bytes
// still build URLs and replies that reach every branch); the rest is the text.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "fuzz_fragments.h"
#include "lib/lines/web_exchange.h"
#include "lib/lines/web_url.h"

namespace {

// Pieces of URLs and replies; a byte picks one when it is below the table's size, else
// stands for itself.
const char* const kFragments[] = {
    "http://", "https://", "ftp://", "HTTP://", "://", ":", "@", "/", "?", "#", "[", "]",
    "::1", "u:p@", "proxy:8080", "8443", "65535", "65536", "99999999999", "-1", "&", "=",
    "h.example", "HTTP/1.1 ", "200 OK", "301 Moved", "303 See", "307 Tmp", "\r\n", "\n",
    "\r\n\r\n", "Location: ", "Set-Cookie: ", "; max-age=0", "; path=/", " ", "\t",
    "next.srf", "a=b", "https://evil/"};

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

void CheckUrl(const std::string& text) {
  KxUrl url(text);
  if (!url.IsValid()) return;
  const std::string scheme = url.GetScheme();
  FUZZ_CHECK(scheme == "http" || scheme == "https" || scheme == "ftp");
  FUZZ_CHECK(url.GetPort() >= 1 && url.GetPort() <= 65535);
  const std::string host = url.GetHost();
  FUZZ_CHECK(!host.empty());
  FUZZ_CHECK(host.find_first_of("/?#@") == std::string::npos);
  const std::string path = url.GetPath();
  FUZZ_CHECK(path.empty() || path[0] == '/');
  FUZZ_CHECK(path.find_first_of("?#") == std::string::npos);
  FUZZ_CHECK(url.GetRest().empty() || url.GetRest()[0] == '?' || url.GetRest()[0] == '#');
  FUZZ_CHECK(EndsWith(text, path + url.GetRest()));
  // The host is in the authority: it comes before the path, right after "://" or an "@".
  const std::size_t hostAt = text.size() - path.size() - url.GetRest().size();
  const std::size_t begin = text.find("://") + 3;
  FUZZ_CHECK(text.substr(begin, hostAt - begin).find_first_of("/?#") == std::string::npos);
}

void CheckReply(const std::string& text) {
  KxReplyParts parts;
  if (!KxSplitReply(text, &parts)) return;
  FUZZ_CHECK(EndsWith(text, parts.body));
  for (const auto& [name, value] : parts.headers) {
    FUZZ_CHECK(name.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
    for (char c : name) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    FUZZ_CHECK(name.empty() || (name.front() != ' ' && name.back() != ' '));
    FUZZ_CHECK(value.empty() || (value.front() != ' ' && value.back() != ' '));
  }
}

void CheckRedaction(const std::string& text) {
  const std::string once = KxRedactUrlForTrace(text);
  FUZZ_CHECK(KxRedactUrlForTrace(once) == once);
}

// Every request answers with the same reply.
class Repeater : public IKXHttpRequestFactory {
 public:
  class Request : public IKXHttpRequest {
   public:
    Request(Repeater* owner, KxHttpResponse* response) : owner_(owner), response_(response) {}
    void SetHeader(const char*, const char*) override {}
    void SetBody(const std::string&) override {}
    KxHttpResponse* GetResponse() override { return response_; }
    void Send(const char* scheme, const char* host, std::uint16_t port, const char*,
              const char*) override {
      FUZZ_CHECK(std::strcmp(host, "svc") == 0 && port == 443 &&
                 std::strcmp(scheme, "https") == 0);
      FUZZ_CHECK(++owner_->sends <= KxHttpExchange::kMaxRedirects + 1);
      KxReplyParts parts;
      if (!KxSplitReply(owner_->reply_, &parts)) return;
      response_->SetStatus(parts.status);
      for (const auto& [name, value] : parts.headers) response_->AddHeader(name, value);
      response_->AppendBody(parts.body.data(), parts.body.size());
    }

   private:
    Repeater* owner_;
    KxHttpResponse* response_;
  };

  explicit Repeater(const std::string& reply) : reply_(reply) {}
  IKXHttpRequest* CreateRequest(KxHttpResponse* response, const char*, const char*) override {
    return new Request(this, response);
  }
  int sends = 0;

 private:
  const std::string& reply_;
};

void CheckExchange(const std::string& text) {
  Repeater sender(text);
  KxHttpExchange exchange(&sender);
  exchange.SetHeader("cookie", "S=1");
  exchange.AddBodyPart("x=1");
  exchange.KxHttpRequestLoop("https", "svc", 443, "/svc/a/login.srf", "POST", "u", "p");
  FUZZ_CHECK(sender.sends >= 1);
  FUZZ_CHECK(exchange.RedirectsFollowed() == sender.sends - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string text = (data[0] & 1)
                               ? ExpandFragments(kFragments, data + 1, size - 1)
                               : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  CheckUrl(text);
  CheckReply(text);
  CheckRedaction(text);
  CheckExchange(text);
  return 0;
}
