#include "host_script.h"

#include <set>
#include <sstream>

namespace pgr_testhost {

namespace {

// What each verb takes: objects and, per object, the fields allowed ("" object: any word).
struct Grammar {
  std::map<std::string, std::set<std::string>> objects;
};

const std::map<std::string, Grammar>& Rules() {
  static const std::map<std::string, Grammar> rules = {
      {"expect",
       {{{"dispatch", {"code", "type"}},
         {"guestinit", {"name", "recvsize", "type", "build", "flags", "flagsex", "flagsex2"}},
         {"crypt", {"keyed", "level"}},
         {"checkpw", {"password", "code"}},
         {"login", {"id", "password", "code"}},
         {"packedlogin", {"id", "password", "newpassword"}},
         {"ntonestep", {"user", "domain", "password", "code"}},
         {"ntlm", {"user", "domain", "password", "code"}},
         {"ldap", {"user", "password", "server"}},
         {"packedldap", {"user", "password", "server"}},
         {"rsa", {"user", "passcode", "password", "newpassword"}},
         {"rsapin", {"pin"}},
         {"nac", {"secret", "ticket", "noproof"}},
         {"ticket", {"ticket", "mode"}},
         {"sessionflag", {"flag"}},
         {"disconnect", {}},
         {"hangup", {}},
         {"rcinput", {"records", "until", "typed", "ms", "held", "locks", "keys", "local", "elevations", "elevlogins",
                      "elevuser", "elevdomain", "elevpassword", "kblock", "blank", "marker", "stamps"}},
         {"rccontrol", {"format", "colors", "compress", "graphics", "refresh", "enable", "viewport", "validopt",
                        "opt", "mouse", "reset", "dib", "take", "guard", "area", "left", "top", "right", "bottom",
                        "monitor", "jpeg", "level", "local", "skip"}},
         {"clipboard", {"stream", "chunks"}},
         {"clipboardcallback", {"stream", "method", "chunk", "spoil", "answer"}},
         {"chat", {"name", "lines", "kind", "font"}},
         {"rm", {"requests", "ops", "fail", "hangup", "stops"}},
         {"hookreplies", {"alpha", "colours", "budget"}}}}},
      {"send",
       {{{"dispatch", {"answer", "version", "name", "short"}},
         {"initinfo",
          {"features", "ex", "ex2", "ex3", "mask", "version", "iface", "build", "hosttype", "hosterror",
           "maxpacket", "computer", "hostname", "error", "flags2fa", "len2fa", "cut", "varlen", "bits",
           "nacdomain", "nacurl", "nachostid", "monitors", "primary"}},
         {"pwanswer", {"result", "msg", "wrong"}},
         {"loginanswer", {"result", "features", "ex", "msg", "wrong"}},
         {"ntanswer", {"result", "context", "msg", "wrong"}},
         {"kssanswer", {"result", "wrong"}},
         {"kssloginanswer", {"result", "wrong"}},
         {"rsaanswer", {"result", "mode", "min", "max", "nonnumeric", "pin", "wrong"}},
         {"ldapanswer", {"result", "status", "wrong"}},
         {"then", {"kss", "rsa", "ldap"}},
         {"newpassword", {"rejected"}},
         {"confirm", {"answer", "delay"}},
         {"csanswer", {"result"}},
         {"unsolicited", {"result"}},
         {"end", {}},
         {"frame", {"size"}},
         {"unknown", {"code"}},
         {"lockflags", {"value"}},
         {"filebox", {"command", "mask", "name", "to", "size"}},
         {"sessionflags", {"flags"}},
         {"pointerpos", {"x", "y"}},
         {"hoststatus", {"flags", "a", "b", "value", "request", "elevation", "eleverror", "monitors", "current",
                         "userstate", "login", "domain"}},
         {"blankanswer", {"command", "value"}},
         {"screen", {"scene", "seed", "width", "height", "bits", "block", "compress", "jpeg", "enhanced",
                     "cachemode", "cachesize", "strict", "enh2", "deltas", "subsample", "save", "truth"}},
         {"screenframes", {"frames", "save", "truth"}},
         {"screenrefresh", {"save", "restart", "truth"}},
         {"screenstream", {"frames", "every"}},
         {"screenknob", {"kind", "code", "save", "spoiled"}},
         {"screeninterject", {"code", "frames", "inside", "mode", "save", "truth"}},
         {"pointershape", {"size", "bits", "rgb"}},
         {"clipboardpush", {"size", "chunks", "method", "seed"}},
         {"chat", {"text", "kind", "font"}},
         {"hookmode", {}},
         {"hookscene", {"scene", "width", "height", "frames", "deflate", "sprinkle", "save", "tolerant"}},
         {"hookknob", {"kind", "deflate", "save", "tolerant"}}}}},
      {"serve", {{{"files", {"knobs", "ms"}}}}},
      {"act", {{{"hangup", {}}, {"drop", {}}, {"stall", {}}, {"wait", {"ms"}}}}},
      {"set",
       {{{"timeout", {"ms"}},
         {"hangup", {"step"}},
         {"drop", {"step"}},
         {"stall", {"step"}},
         {"delay", {"step", "ms"}},
         {"linger", {}},
         {"minchoice", {"choice"}},
         {"compress", {"level"}},
         {"kex", {"choices", "off"}},
         {"twofactor", {"code", "len", "flags"}},
         {"ntlm", {"any", "loop"}},
         {"confirm", {"answer", "delay"}},
         {"listen", {"none"}},
         {"damage", {"seed", "permille"}},
         {"name", {"zeropadded"}},
         {"rm", {"role", "seed", "page", "stuck", "beyond", "badmarkup", "noattrs", "timing", "unpaired",
                 "console", "failop", "errorcode"}}}}},
  };
  return rules;
}

// Fields whose value is a number.
const std::set<std::string>& NumericFields() {
  static const std::set<std::string> numeric = {
      "code",   "type",      "recvsize",  "build", "flags",   "flagsex", "flagsex2", "keyed", "choice", "level",
      "flag",   "answer",    "version",   "features", "ex",   "ex2",     "ex3",      "iface", "hosttype",
      "hosterror", "maxpacket", "flags2fa", "len2fa", "cut", "varlen",  "result",   "size",  "ms",
      "step",  "choices",  "wrong",  "context", "status", "mode", "min", "max", "nonnumeric", "delay",
      "len",   "attribute", "records", "until", "held", "locks", "value", "x", "y", "a", "b",
      "request", "elevation", "eleverror", "format", "colors", "compress", "graphics", "refresh", "enable",
      "viewport", "validopt", "opt", "mouse", "reset", "dib", "take", "guard", "area", "left", "top",
      "right", "bottom", "monitor", "jpeg", "seed", "width", "height", "bits", "block", "enhanced",
      "cachemode", "cachesize", "strict", "enh2", "deltas", "frames", "subsample", "restart", "rgb",
      "requests", "hangup", "stops", "permille", "every", "monitors", "primary", "current", "userstate",
      "elevations", "elevlogins", "kblock", "blank", "marker", "typed"};
  return numeric;
}

// A login's two-factor code is a text (a secret, mostly), not a number.
bool IsNumeric(const std::string& object, const std::string& key) {
  if (key == "code" && (object == "checkpw" || object == "login" || object == "ntonestep" || object == "ntlm" ||
                        object == "twofactor"))
    return false;
  return NumericFields().count(key) != 0;
}

bool Bad(std::size_t line, const std::string& what, std::string* error) {
  *error = "line " + std::to_string(line) + ": " + what;
  return false;
}

}  // namespace

bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long* value) {
  if (text.empty()) return false;
  std::size_t at = 0;
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    at = 2;
  }
  unsigned long long v = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    if (v > (max - static_cast<unsigned long long>(d)) / static_cast<unsigned long long>(base)) return false;
    v = v * static_cast<unsigned long long>(base) + static_cast<unsigned long long>(d);
  }
  *value = v;
  return true;
}

bool ParseScript(const std::string& text, Script* script, std::string* error) {
  *script = Script{};
  std::istringstream lines(text);
  std::string raw;
  std::size_t lineNo = 0;
  std::set<std::string> headers;
  int calls = 0;
  std::string role;
  while (std::getline(lines, raw)) {
    ++lineNo;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::istringstream words(raw);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty() || w[0][0] == '#') continue;
    Step step;
    step.line = lineNo;
    step.verb = w[0];
    step.text = raw;
    const std::string& verb = step.verb;
    if (verb == "role") {
      if (w.size() < 2 || w.size() > 3) return Bad(lineNo, "role takes a part and at most attribute=N", error);
      if (w[1] != "host" && w[1] != "gateway" && w[1] != "csserver" && w[1] != "files")
        return Bad(lineNo, "role \"" + w[1] + "\" is none of host, gateway, csserver, files", error);
      step.object = w[1];
      if (w.size() == 3) {
        unsigned long long attribute;
        if (w[1] != "gateway" || w[2].rfind("attribute=", 0) != 0 || !ParseNumber(w[2].substr(10), 255, &attribute))
          return Bad(lineNo, "only role gateway takes attribute=N (0 to 255)", error);
        step.fields["attribute"] = w[2].substr(10);
      }
    } else if (verb == "call") {
      if (w.size() != 1) return Bad(lineNo, "call takes no words", error);
      ++calls;
    } else if (verb == "listen") {
      if ((w.size() == 3 || (w.size() == 4 && w[3] == "datagram")) && w[1] == "socket") {
        if (w.size() == 4) step.fields["form"] = "datagram";
        // A descriptor handed over by the test: the transport test line runs on it.
        unsigned long long fd;
        if (!ParseNumber(w[2], 1023, &fd) || fd < 3) return Bad(lineNo, "listen socket takes a descriptor above 2", error);
        step.object = w[1];
        step.words.push_back(w[2]);
        if (!headers.insert(verb).second) return Bad(lineNo, verb + " given twice", error);
        script->steps.push_back(std::move(step));
        continue;
      }
      if (w.size() < 3 || (w[1] != "tcp" && w[1] != "udp"))
        return Bad(lineNo, "listen takes tcp, udp or socket and ADDRESS:PORT", error);
      step.object = w[1];
      step.words.push_back(w[2]);
      const auto colon = w[2].rfind(':');
      unsigned long long port;
      if (colon == std::string::npos || !ParseNumber(w[2].substr(colon + 1), 65535, &port))
        return Bad(lineNo, "listen address is not ADDRESS:PORT: " + w[2], error);
      for (std::size_t i = 3; i < w.size(); ++i) {
        if (w[i].rfind("peer=", 0) != 0) return Bad(lineNo, "listen knows only peer=: " + w[i], error);
        step.fields["peer"] = w[i].substr(5);
      }
      if (step.object == "udp" && !step.Has("peer")) return Bad(lineNo, "listen udp needs peer=ADDRESS", error);
    } else if (verb == "name" && w.size() == 2 && w[1] == "none") {
      step.object = "none";
    } else if (verb == "name") {
      unsigned long long kind;
      if (w.size() != 3 || !ParseNumber(w[1], 255, &kind) || w[2].size() > 16)
        return Bad(lineNo, "name takes a kind and a name of at most 16 characters", error);
      step.object = w[1];
      step.words.push_back(w[2]);
    } else if (verb == "secret") {
      if (w.size() != 3 || w[1].size() < 2 || w[1][0] != '@')
        return Bad(lineNo, "secret takes @NAME and its value", error);
      if (script->secrets.count(w[1])) return Bad(lineNo, "secret " + w[1] + " given twice", error);
      script->secrets[w[1]] = w[2];
      step.object = w[1];
    } else if ((verb == "expect" || verb == "send") && w.size() >= 2 && w[1] == "smartcard") {
      // Smart-card packets (smartcard/host_smartcard.h): their own fields.
      static const std::set<std::string> expectNumbers = {"auto", "result", "datalen"};
      static const std::set<std::string> sendNumbers = {"status", "code", "out", "version", "type", "header",
                                                        "inputlen"};
      static const std::set<std::string> expectTexts = {"kind", "atr", "data"};
      step.object = w[1];
      for (std::size_t i = 2; i < w.size(); ++i) {
        const auto eq = w[i].find('=');
        const std::string key = eq == std::string::npos ? w[i] : w[i].substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : w[i].substr(eq + 1);
        const bool numeric = (verb == "expect" ? expectNumbers : sendNumbers).count(key) != 0;
        if (!numeric && !(verb == "expect" ? expectTexts.count(key) : key == "input"))
          return Bad(lineNo, "unknown field \"" + key + "\" of " + verb + " smartcard", error);
        if (step.fields.count(key)) return Bad(lineNo, "field \"" + key + "\" given twice", error);
        unsigned long long n;
        if (numeric && !ParseNumber(value, 0xFFFFFFFFull, &n))
          return Bad(lineNo, "field \"" + key + "\" is not a number: " + value, error);
        step.fields[key] = value;
      }
    } else {
      auto rule = Rules().find(verb);
      if (rule == Rules().end()) return Bad(lineNo, "unknown step \"" + verb + "\"", error);
      if (w.size() < 2) return Bad(lineNo, verb + " needs what to " + verb, error);
      step.object = w[1];
      auto object = rule->second.objects.find(step.object);
      if (object == rule->second.objects.end())
        return Bad(lineNo, "unknown " + verb + " \"" + step.object + "\"", error);
      for (std::size_t i = 2; i < w.size(); ++i) {
        const auto eq = w[i].find('=');
        const std::string key = eq == std::string::npos ? w[i] : w[i].substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : w[i].substr(eq + 1);
        if (!object->second.count(key))
          return Bad(lineNo, "unknown field \"" + key + "\" of " + verb + " " + step.object, error);
        if (step.fields.count(key)) return Bad(lineNo, "field \"" + key + "\" given twice", error);
        unsigned long long n;
        if (IsNumeric(step.object, key) && !ParseNumber(value, 0xFFFFFFFFull, &n))
          return Bad(lineNo, "field \"" + key + "\" is not a number: " + value, error);
        if (!value.empty() && value[0] == '@' && !script->secrets.count(value))
          return Bad(lineNo, "secret " + value + " is not defined above", error);
        step.fields[key] = value;
      }
      if (verb == "send" && step.object == "screenknob") {
        static const std::set<std::string> kinds = {"truncate", "length", "code100", "zero",   "unknown", "skipped",
                                                    "beyond",   "header", "level",   "early",  "cache",   "packed",
                                                    "palette",  "pointer", "deflate", "end"};
        if (!kinds.count(step.Get("kind")))
          return Bad(lineNo, "send screenknob needs kind= one of the knobs, not \"" + step.Get("kind") + "\"", error);
      }
      if (verb == "expect" && step.object == "rm") {
        // fail=S/O/C and ops=S/O,S/O,...: decimal numbers between the slashes.
        auto numbers = [](const std::string& field, std::size_t count) {
          std::size_t parts = 1;
          unsigned long long n;
          std::string part;
          for (std::size_t i = 0; i <= field.size(); ++i) {
            if (i == field.size() || field[i] == '/') {
              if (!ParseNumber(part, 0xFFFFFFFFull, &n) || part.rfind("0x", 0) == 0) return false;
              part.clear();
              if (i < field.size()) ++parts;
            } else {
              part += field[i];
            }
          }
          return parts == count;
        };
        if (step.Has("fail") && !numbers(step.Get("fail"), 3))
          return Bad(lineNo, "expect rm fail= is not SNAPIN/OPERATION/CODE: " + step.Get("fail"), error);
        std::istringstream ops(step.Get("ops"));
        for (std::string op; std::getline(ops, op, ',');)
          if (!numbers(op, 2)) return Bad(lineNo, "expect rm ops= is not SNAPIN/OPERATION,...: " + step.Get("ops"), error);
      }
      if (verb == "expect" && step.object == "rcinput") {
        if (!step.Has("records") && !step.Has("until") && !step.Has("typed") && !step.Has("ms"))
          return Bad(lineNo, "expect rcinput needs records=, until=, typed= or ms=", error);
        const std::string keys = step.Get("keys");
        unsigned long long byte;
        for (std::size_t i = 0; i < keys.size(); i += 2)
          if (i + 1 >= keys.size() || !ParseNumber("0x" + keys.substr(i, 2), 255, &byte))
            return Bad(lineNo, "keys= is not pairs of hexadecimal digits: " + keys, error);
      }
    }
    if (verb == "role") role = step.object;
    if (verb == "role" || verb == "listen" || verb == "name") {
      if (!headers.insert(verb).second) return Bad(lineNo, verb + " given twice", error);
    }
    script->steps.push_back(std::move(step));
  }
  for (const char* needed : {"role", "listen", "name"})
    if (!headers.count(needed)) return Bad(lineNo, std::string("the script has no ") + needed + " line", error);
  if ((role == "gateway" || role == "csserver") && calls == 0)
    return Bad(lineNo, "role " + role + " plays its login on the first call and the Host after a \"call\" line: it has none", error);
  return true;
}

}  // namespace pgr_testhost
