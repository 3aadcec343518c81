#pragma once
// Helpers of the JSON face's tests: expected token texts, one request built or one reply
// read through a fresh context, and canonical JSON by jq.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <json/reader.h>

#include "lib/rm/json/rm_json_values.h"
#include "lib/rm/json/rm_operation.h"

namespace rmtest {

inline std::string Utf8(const std::u16string& text) { return RmWideToUtf8(text); }
inline std::u16string Wide(const std::string& text) { return RmUtf8ToWide(text); }
// Base64 of the UTF-16 of a UTF-8 text.
inline std::string B64(const std::string& text) { return Utf8(RmWideToBase64(Wide(text))); }
inline std::string B64Bytes(const std::vector<std::uint8_t>& bytes) {
  return Utf8(RmBytesToBase64(bytes.data(), bytes.size()));
}

// Markup escaping as the token writer does it.
inline std::string Esc(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// One body field as the writer writes it.
inline std::string F(const std::string& name, int type, const std::string& text) {
  if (text.empty()) return "<" + name + " Type=\"" + std::to_string(type) + "\" />";
  return "<" + name + " Type=\"" + std::to_string(type) + "\" >" + Esc(text) + "</" + name + ">";
}

// Attributes as name, value pairs: ` a="v" b="v" ` with the writer's spacing.
inline std::string Attrs(const std::vector<std::pair<std::string, std::string>>& attrs) {
  std::string out;
  if (!attrs.empty()) out += " ";
  for (const auto& [name, value] : attrs) out += name + "=\"" + Esc(value) + "\" ";
  return out;
}
// An element without children.
inline std::string E(const std::string& name, const std::vector<std::pair<std::string, std::string>>& attrs) {
  return "<" + name + Attrs(attrs) + "/>";
}
// An element with children.
inline std::string EC(const std::string& name, const std::vector<std::pair<std::string, std::string>>& attrs,
                      const std::string& children) {
  return "<" + name + Attrs(attrs) + ">" + children + "</" + name + ">";
}

inline std::string Header(int snapin, int op, int responseRequired, int errorCode = 0) {
  return "<TokenHeader><Operation>" + std::to_string(op) + "</Operation><SnapinID>" +
         std::to_string(snapin) + "</SnapinID><Status>1</Status><ErrorCode>" +
         std::to_string(errorCode) + "</ErrorCode><TimeStampHi>0</TimeStampHi><TimeStampLo>0"
         "</TimeStampLo><ResponseRequired>" + std::to_string(responseRequired) +
         "</ResponseRequired></TokenHeader>";
}

inline std::string Token(int snapin, int op, const std::string& body) {
  return "<Token>" + Header(snapin, op, 1) + (body.empty() ? "<TokenBody/>" : "<TokenBody>" + body + "</TokenBody>") + "</Token>";
}

inline std::string Reply(int snapin, int op, const std::string& body, int errorCode = 0) {
  return "<Token>" + Header(snapin, op, 0, errorCode) + "<TokenBody>" + body + "</TokenBody></Token>";
}

struct Built {
  bool ok;
  std::string token;
  std::string message;
  int code;
  RmRequestRecord record;
};

inline Built Build(int snapin, int op, const char* params, bool internal = false,
                   RmRequestRights rights = {}, RmKeptValueMap* kept = nullptr) {
  RmOperationImpl context(kept, rights);
  const std::u16string text = params != nullptr ? Wide(params) : std::u16string();
  const bool ok = context.BuildRequestToken(snapin, op, params != nullptr ? &text : nullptr, internal);
  return {ok, Utf8(context.TokenText()), Utf8(context.ErrorMessage()), context.ErrorCode(),
          context.Request()};
}

struct Read {
  int status;
  std::string json;
  bool noResult;
  int followSnapin = 0;
  int followOp = 0;
  std::string followParams;
};

// The reply's bytes as they come (in the Host's local code page).
inline Read ReadRaw(const std::string& reply, const RmRequestRecord* record = nullptr,
                    RmKeptValueMap* kept = nullptr) {
  RmOperationImpl context(kept);
  context.ReadResponseToken(reply, record);
  Read out{context.Status(), Utf8(context.ResultText()), context.NoResult(), 0, 0, {}};
  std::int32_t s = 0, o = 0;
  std::u16string p;
  if (context.TakeFollowUpRequest(&s, &o, &p)) {
    out.followSnapin = s;
    out.followOp = o;
    out.followParams = Utf8(p);
  }
  return out;
}

// A reply written as UTF-8 text, sent in the local code page as the Host does.
inline Read ReadReply(const std::string& reply, const RmRequestRecord* record = nullptr,
                      RmKeptValueMap* kept = nullptr) {
  return ReadRaw(RmWideToLocal(Wide(reply)), record, kept);
}

// `jq -cS .` of the text (sorted members, compact); empty when jq fails.
inline std::string Jq(const std::string& json) {
  char name[] = "/tmp/rmjqXXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return {};
  {
    std::ofstream out(name);
    out << json;
  }
  ::close(fd);
  const std::string command = std::string("jq -cS . ") + name + " 2>/dev/null";
  std::string result;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.append(buffer, n);
    if (pclose(pipe) != 0) result.clear();
  }
  std::remove(name);
  return result;
}

inline bool HaveTool(const char* tool) {
  const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

inline Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  return value;
}

}  // namespace rmtest
