#pragma once
// The web client's URL parser, the splitter of raw HTTP replies, and the redaction of the
// texts that HTTP traces carry.
//
// The hosted-service client splits its configured service address with KxUrl and sends
// host, port and path separately; a host that is wrong here sends the session cookie and
// the proxy credentials to someone else, so user information is taken only from inside the
// authority (an "@" in the path or the query is data, not a host boundary).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

class KxUrl {
 public:
  KxUrl() = default;
  explicit KxUrl(std::string_view url) { KxUrlParse(url); }

  // Fills the fields from `url`; answers the same value as IsValid(). After a failure
  // the other fields hold nothing a caller may use.
  bool KxUrlParse(std::string_view url);

  bool IsValid() const { return valid_; }
  std::string GetScheme() const { return scheme_; }  // "http", "https" or "ftp"
  // As written; an IPv6 literal keeps its brackets so that it can be put back into a URL.
  std::string GetHost() const { return host_; }
  std::string GetPath() const { return path_; }      // up to the first "?" or "#"
  const std::string& GetRest() const { return rest_; }  // from that "?" or "#" on
  const std::string& GetUser() const { return user_; }
  const std::string& GetPassword() const { return password_; }
  std::int32_t GetPort() const { return port_; }     // explicit, else the scheme's default

 private:
  bool valid_ = false;
  std::string scheme_;
  std::string host_;
  std::string user_;
  std::string password_;
  std::string path_;
  std::string rest_;
  std::int32_t port_ = 0;
};

// One raw reply split into its parts. Header names are lower-case, one value per name,
// the last one received winning: the same map a response object keeps.
struct KxReplyParts {
  std::int32_t status = -1;  // -1 when the status line carries no number
  std::map<std::string, std::string> headers;
  std::string body;
};

// Splits `raw` (a status line, header lines, an empty line, the body) at the first empty
// line; lines end in CRLF or a bare LF. A reply without an empty line is all head and has
// no body. Answers false when the first line is not an HTTP status line.
bool KxSplitReply(std::string_view raw, KxReplyParts* parts);

// One header line as the raw header list holds it: false for a line without ":" (the
// status line). The name is the text before the first ":", the value the text after it;
// both come back trimmed of blanks and tabs with every CR and LF removed, the name
// lower-cased - the form in which a response stores them.
bool KxSplitHeaderLine(std::string_view line, std::string* name, std::string* value);

// Trace forms. A path or URL keeps everything up to its query; every query value and the
// fragment become "***", and a password in the user information too: ticket ids, codes
// and the guest secret travel as query values. A header keeps its name; the values of the
// headers that carry credentials or session cookies become "***".
std::string KxRedactUrlForTrace(std::string_view pathOrUrl);
std::string KxRedactHeaderForTrace(std::string_view name, std::string_view value);
