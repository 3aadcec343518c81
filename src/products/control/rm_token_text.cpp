#include "products/control/rm_token_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace QRavix::X {

namespace {

constexpr long kSnapinHostInfo = 15000;
constexpr long kOpHostInfo = 5;

// A decimal number as JSON writes it: a sign, digits, and digits after a point.
bool IsNumber(const std::string& text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits) return false;
  if (i < text.size() && text[i] == '.') {
    const std::size_t fraction = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == fraction) return false;
  }
  return i == text.size();
}

// Whether a request could be built from `followUp`: the ids of an operation key, and
// parameters that are one JSON object (by their braces; the builder reads the members).
bool IsWellFormed(const RmFollowUp& followUp) {
  if (followUp.snapin < 15000 || followUp.snapin > 15010) return false;
  if (followUp.operation < 0 || followUp.operation > 9999) return false;
  const std::string& text = followUp.parameters;
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return first != std::string::npos && first < last && text[first] == '{' && text[last] == '}';
}

}  // namespace

std::string RmNarrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::u16string RmWiden(const std::string& text) {
  std::u16string out;
  for (char c : text) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

static std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string RmErrorJson(long code, const std::string& text) {
  return "{\"code\":" + std::to_string(code) + ",\"text\":" + JsonString(text) + "}";
}

static std::string MarkupUnescape(const std::string& text) {
  static const std::pair<const char*, char> kEntities[] = {
      {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      const std::size_t n = std::strlen(entity);
      if (text.compare(i, n, entity) == 0) {
        out += c;
        i += n;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

bool BuildRmCommand(long snapin, long operation, const std::u16string& parameters,
                    std::string* command, std::string* error) {
  if (snapin != kSnapinHostInfo || operation != kOpHostInfo) {
    *error = RmErrorJson(1, "Operation not available");
    return false;
  }
  const std::string json = RmNarrow(parameters);
  const std::string key = "\"GuestVersion\":";
  const std::size_t at = json.find(key);
  long version = 0;
  if (at == std::string::npos ||
      std::sscanf(json.c_str() + at + key.size(), "%ld", &version) != 1) {
    *error = RmErrorJson(2, "Invalid parameters");
    return false;
  }
  *command = "<Token><TokenHeader><Operation>" + std::to_string(operation) +
             "</Operation><SnapinID>" + std::to_string(snapin) +
             "</SnapinID><Status>1</Status><ErrorCode>0</ErrorCode><TimeStampHi>0</TimeStampHi>"
             "<TimeStampLo>0</TimeStampLo><ResponseRequired>1</ResponseRequired></TokenHeader>"
             "<TokenBody><GuestVersion Type=\"1\">" +
             std::to_string(version) + "</GuestVersion></TokenBody></Token>";
  return true;
}

// The text of the first element `name` inside `markup` (empty and false when missing).
static bool ElementText(const std::string& markup, const std::string& name, std::string* text) {
  const std::string open = "<" + name + ">";
  const std::size_t start = markup.find(open);
  if (start == std::string::npos) return false;
  const std::size_t end = markup.find("</" + name + ">", start + open.size());
  if (end == std::string::npos) return false;
  *text = markup.substr(start + open.size(), end - start - open.size());
  return true;
}

RmReply ParseRmResponse(const std::uint8_t* data, std::size_t size, const RmOperation* operation) {
  RmReply reply;
  std::string markup(reinterpret_cast<const char*>(data), size);
  if (const std::size_t nul = markup.find('\0'); nul != std::string::npos) markup.resize(nul);
  std::string header, body, number;
  if (!ElementText(markup, "TokenHeader", &header)) {
    reply.status = 4;
    reply.value = RmErrorJson(4, "Malformed response");
    return reply;
  }
  auto headerNumber = [&](const char* name) {
    return ElementText(header, name, &number) ? std::strtol(number.c_str(), nullptr, 10) : 0L;
  };
  // A reply that still asks for a reply is the echo of a request, not an answer.
  if (headerNumber("ResponseRequired") != 0) {
    reply.report = false;
    return reply;
  }
  const long errorCode = headerNumber("ErrorCode");
  if (errorCode != 0) {
    reply.status = 3;
    reply.value = RmErrorJson(errorCode, "The Host reported an error");
    return reply;
  }
  ElementText(markup, "TokenBody", &body);
  std::string json = "{";
  for (std::size_t at = 0; (at = body.find('<', at)) != std::string::npos;) {
    const std::size_t nameEnd = body.find_first_of(" />", at + 1);
    const std::size_t tagEnd = body.find('>', at);
    if (nameEnd == std::string::npos || tagEnd == std::string::npos) break;
    const std::string name = body.substr(at + 1, nameEnd - at - 1);
    const std::string tag = body.substr(at, tagEnd - at);
    long type = 0;
    if (const std::size_t t = tag.find("Type=\""); t != std::string::npos)
      type = std::strtol(tag.c_str() + t + 6, nullptr, 10);
    std::string text;
    std::size_t next = tagEnd + 1;
    if (body[tagEnd - 1] != '/') {
      const std::size_t close = body.find("</" + name + ">", tagEnd);
      if (close == std::string::npos) break;
      text = MarkupUnescape(body.substr(tagEnd + 1, close - tagEnd - 1));
      next = close + name.size() + 3;
    }
    if (json.size() > 1) json += ",";
    json += JsonString(MarkupUnescape(name)) + ":";
    // A number field must be a number: anything else would write into the JSON.
    json += (type >= 1 && type <= 4 && IsNumber(text)) ? text : JsonString(text);
    at = next;
  }
  reply.value = json + "}";
  if (operation == nullptr || !operation->readReply) return reply;
  operation->readReply(body, &reply);
  if (!std::all_of(reply.followUps.begin(), reply.followUps.end(), IsWellFormed)) {
    // Run under an id that nobody asked for, it would only come back as a stray build
    // failure; its requester is told instead, and none of the rest runs out of its context.
    reply.followUps.clear();
    reply.status = 4;
    reply.value = RmErrorJson(4, "Malformed follow-up operation");
    reply.report = true;
  }
  return reply;
}

}  // namespace QRavix::X
