// The reader of the reply tokens a Host sends for container-driven remote management, on
// any bytes. What must hold whatever the bytes:
// - nothing is read past the data;
// - the status is 0, 3 or 4;
// - a reported value is one JSON object whose members are strings or numbers, so a Host's
//   field can never add members or break the text a container parses;
// - the stand-in reader asks for no follow-up, so a Host's bytes alone start no request.
//
// Input: byte 0 bit 0 wraps the rest in a well-formed token (header with the bytes' own
// error code and body fields cut from them), so the body walk is reached; otherwise the
// bytes are read as they are.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "products/control/rm_token_text.h"

namespace {

// A JSON string from `at`; false when malformed.
bool SkipString(const std::string& s, std::size_t& at) {
  if (at >= s.size() || s[at] != '"') return false;
  for (++at; at < s.size(); ++at) {
    const char c = s[at];
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c == '\\') {
      if (++at >= s.size()) return false;
      if (s[at] == 'u') {
        if (at + 4 >= s.size()) return false;
        at += 4;
      } else if (std::strchr("\"\\/bfnrt", s[at]) == nullptr) {
        return false;
      }
    } else if (c == '"') {
      ++at;
      return true;
    }
  }
  return false;
}

bool SkipNumber(const std::string& s, std::size_t& at) {
  const std::size_t start = at;
  if (at < s.size() && s[at] == '-') ++at;
  const std::size_t digits = at;
  while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
  if (at == digits) return false;
  if (at < s.size() && s[at] == '.') {
    const std::size_t fraction = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == fraction) return false;
  }
  return at > start;
}

// One flat object of string or number members.
bool IsFlatObject(const std::string& s) {
  std::size_t at = 0;
  if (s.empty() || s[at++] != '{') return false;
  if (at < s.size() && s[at] == '}') return at + 1 == s.size();
  for (;;) {
    if (!SkipString(s, at)) return false;
    if (at >= s.size() || s[at++] != ':') return false;
    if (at < s.size() && s[at] == '"') {
      if (!SkipString(s, at)) return false;
    } else if (!SkipNumber(s, at)) {
      return false;
    }
    if (at >= s.size()) return false;
    if (s[at] == '}') return at + 1 == s.size();
    if (s[at++] != ',') return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<std::uint8_t> input;
  if ((data[0] & 1) != 0 && size > 2) {
    const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
    std::string body;
    for (std::size_t at = 0; at < rest.size(); at += 12) {
      const std::string piece = rest.substr(at, 12);
      body += "<F" + std::to_string(at) + " Type=\"" + std::to_string(piece[0] & 7) + "\">" +
              piece.substr(1) + "</F" + std::to_string(at) + ">";
    }
    const std::string token =
        "<Token><TokenHeader><Operation>5</Operation><SnapinID>15000</SnapinID><Status>1"
        "</Status><ErrorCode>" + std::to_string(data[1] & 1) + "</ErrorCode><ResponseRequired>0"
        "</ResponseRequired></TokenHeader><TokenBody>" + body + "</TokenBody></Token>";
    input.assign(token.begin(), token.end());
  } else {
    input.assign(data + 1, data + size);
  }
  // An exact-size copy: a read past it is a finding.
  const QRavix::X::RmReply reply = QRavix::X::ParseRmResponse(input.data(), input.size());
  FUZZ_CHECK(reply.status == 0 || reply.status == 3 || reply.status == 4);
  if (reply.report) FUZZ_CHECK(IsFlatObject(reply.value));
  FUZZ_CHECK(reply.followUps.empty());
  return 0;
}
