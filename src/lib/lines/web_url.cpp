#include "lib/lines/web_url.h"

#include <cctype>
#include <cstddef>

namespace {

char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string LowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The port text as the web text's number reader takes it (leading blanks, an optional
// sign, then digits, anything after them ignored), but only 1 to 65535: the port travels
// as a 16-bit number, and a wrapped one would send the request to another service.
bool ParsePort(std::string_view text, std::int32_t* port) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  if (at >= text.size() || !IsDigit(text[at])) return false;
  std::int64_t value = 0;
  for (; at < text.size() && IsDigit(text[at]); ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > 65535) return false;
  }
  if (negative || value == 0) return false;
  *port = static_cast<std::int32_t>(value);
  return true;
}

std::int32_t DefaultPort(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return 21;
}

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::string WithoutLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

// Where the authority of `url` lies once "://" was found at `schemeEnd`: [begin, end),
// with the user information (if any) in [begin, at) and the host and port after the "@".
struct Authority {
  std::size_t begin = 0;
  std::size_t at = std::string_view::npos;  // position of the "@", npos when none
  std::size_t end = 0;
};

Authority FindAuthority(std::string_view url, std::size_t schemeEnd) {
  Authority a;
  a.begin = schemeEnd + 3;
  a.end = url.find_first_of("/?#", a.begin);
  if (a.end == std::string_view::npos) a.end = url.size();
  // The last "@" inside the authority: user information cannot hold a bare "@", a
  // password written carelessly with one still leaves the host after the last.
  const std::size_t at = url.substr(a.begin, a.end - a.begin).rfind('@');
  if (at != std::string_view::npos) a.at = a.begin + at;
  return a;
}

}  // namespace

bool KxUrl::KxUrlParse(std::string_view url) {
  valid_ = false;
  scheme_.clear();
  host_.clear();
  user_.clear();
  password_.clear();
  path_.clear();
  rest_.clear();
  port_ = 0;

  // Only a ":" that starts "://" ends a scheme: "proxy:8080" is a host and a port, not
  // the scheme "proxy".
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(colon, 3) != "://") return false;
  std::string scheme = LowerCopy(url.substr(0, colon));
  if (scheme != "http" && scheme != "https" && scheme != "ftp") return false;

  const Authority a = FindAuthority(url, colon);
  std::size_t hostBegin = a.begin;
  if (a.at != std::string_view::npos) {
    const std::string_view info = url.substr(a.begin, a.at - a.begin);
    const std::size_t split = info.find(':');
    user_ = std::string(info.substr(0, split));
    if (split != std::string_view::npos) password_ = std::string(info.substr(split + 1));
    hostBegin = a.at + 1;
  }

  const std::string_view hostPort = url.substr(hostBegin, a.end - hostBegin);
  std::string_view host;
  std::string_view portText;
  bool hasPort = false;
  if (!hostPort.empty() && hostPort.front() == '[') {
    // An IPv6 literal: its colons are not the port separator.
    const std::size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return false;
    host = hostPort.substr(0, close + 1);
    const std::string_view after = hostPort.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      portText = after.substr(1);
      hasPort = true;
    }
  } else {
    const std::size_t split = hostPort.find(':');
    host = hostPort.substr(0, split);
    if (split != std::string_view::npos) {
      portText = hostPort.substr(split + 1);
      hasPort = true;
    }
  }
  // Without a host the request would go wherever the transport resolves an empty name.
  if (host.empty()) return false;
  std::int32_t port = DefaultPort(scheme);
  if (hasPort && !ParsePort(portText, &port)) return false;

  const std::size_t restBegin = url.find_first_of("?#", a.end);
  if (restBegin == std::string_view::npos) {
    path_ = std::string(url.substr(a.end));
  } else {
    path_ = std::string(url.substr(a.end, restBegin - a.end));
    rest_ = std::string(url.substr(restBegin));
  }
  scheme_ = std::move(scheme);
  host_ = std::string(host);
  port_ = port;
  valid_ = true;
  return true;
}

bool KxSplitHeaderLine(std::string_view line, std::string* name, std::string* value) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  // Line ends go first, so that a blank before a stray CR is trimmed too.
  *name = LowerCopy(Trim(WithoutLineEnds(line.substr(0, colon))));
  *value = std::string(Trim(WithoutLineEnds(line.substr(colon + 1))));
  return true;
}

bool KxSplitReply(std::string_view raw, KxReplyParts* parts) {
  parts->status = -1;
  parts->headers.clear();
  parts->body.clear();

  std::size_t at = 0;
  bool first = true;
  bool ended = false;
  while (at < raw.size()) {
    std::size_t eol = raw.find('\n', at);
    const std::size_t next = eol == std::string_view::npos ? raw.size() : eol + 1;
    if (eol == std::string_view::npos) eol = raw.size();
    std::string_view line = raw.substr(at, eol - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = next;
    if (first) {
      first = false;
      // "HTTP/" version, blank, status number.
      if (line.substr(0, 5) != "HTTP/") return false;
      const std::size_t blank = line.find(' ');
      if (blank == std::string_view::npos) return true;
      std::size_t d = blank + 1;
      std::int32_t status = 0;
      std::size_t digits = 0;
      for (; d < line.size() && IsDigit(line[d]) && digits < 3; ++d, ++digits) {
        status = status * 10 + (line[d] - '0');
      }
      if (digits == 3) parts->status = status;
      continue;
    }
    if (line.empty()) {
      ended = true;
      break;
    }
    std::string name;
    std::string value;
    if (KxSplitHeaderLine(line, &name, &value)) parts->headers[name] = value;
  }
  if (first) return false;
  if (ended) parts->body = std::string(raw.substr(at));
  return true;
}

std::string KxRedactUrlForTrace(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  std::size_t from = 0;
  const std::size_t colon = url.find(':');
  // Only a scheme ahead of any path or query starts an authority ("?next=x://u:p@h" is
  // query text to hide, not user information).
  if (colon != std::string_view::npos && url.substr(colon, 3) == "://" &&
      url.find_first_of("/?#") > colon) {
    const Authority a = FindAuthority(url, colon);
    if (a.at != std::string_view::npos) {
      const std::size_t split = url.substr(a.begin, a.at - a.begin).find(':');
      if (split != std::string_view::npos) {
        out.append(url.substr(0, a.begin + split + 1));
        out.append("***");
        from = a.at;
      }
    }
  }
  const std::size_t query = url.find_first_of("?#", from);
  if (query == std::string_view::npos) {
    out.append(url.substr(from));
    return out;
  }
  out.append(url.substr(from, query - from));
  std::size_t at = query;
  while (at < url.size()) {
    const char mark = url[at];
    if (mark == '#') {
      out.append("#***");
      break;
    }
    out.push_back(mark);  // "?" or "&"
    ++at;
    std::size_t end = url.find_first_of("&#", at);
    if (end == std::string_view::npos) end = url.size();
    const std::string_view item = url.substr(at, end - at);
    const std::size_t eq = item.find('=');
    // A bare item may be the secret itself; a key names what was hidden.
    if (eq == std::string_view::npos) {
      if (!item.empty()) out.append("***");
    } else {
      out.append(item.substr(0, eq + 1));
      out.append("***");
    }
    at = end;
  }
  return out;
}

std::string KxRedactHeaderForTrace(std::string_view name, std::string_view value) {
  const std::string lower = LowerCopy(Trim(name));
  const bool secret = lower == "cookie" || lower == "set-cookie" || lower == "authorization" ||
                      lower == "proxy-authorization";
  std::string out(name);
  out.append(": ");
  if (secret) {
    out.append("***");
  } else {
    out.append(value);
  }
  return out;
}
