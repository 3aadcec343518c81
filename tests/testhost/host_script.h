#pragma once
// The test Host's script: one step per line.
//
//   role host                          the part played (only "host" so far)
//   listen tcp|udp ADDRESS:PORT [peer=ADDRESS]   the line to listen on (port 0: a free one)
//   listen socket FD                   the transport's test line on a descriptor the test
//                                      handed over (its far end can record every byte)
//   name KIND NAME                     the station name the Guest calls
//   secret @NAME VALUE                 a secret; steps name it, the transcript never shows it
//   expect RECORD [FIELD=VALUE]...     a Guest record, with field checks
//   send RECORD [FIELD=VALUE]...       a Host record
//   act hangup|drop|stall|wait [ms=N]  something done to the call
//   set KNOB [FIELD=VALUE]...          a knob for the steps after it
//
// Fields are FIELD=VALUE words without blanks ('_' stands for a blank in message texts).
// Blank lines and lines starting with '#' are skipped. Every word, record, knob and field
// is checked when the script is read, so a typing error fails before anything runs.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace pgr_testhost {

struct Step {
  std::size_t line = 0;             // in the script file, from 1
  std::string verb;                 // role, listen, name, secret, expect, send, act, set
  std::string object;               // the record, act or knob
  std::vector<std::string> words;   // plain words after the object
  std::map<std::string, std::string> fields;
  std::string text;                 // the line as written (secrets never printed from it)
  bool Has(const std::string& key) const { return fields.count(key) != 0; }
  std::string Get(const std::string& key, const std::string& fallback = {}) const {
    auto it = fields.find(key);
    return it == fields.end() ? fallback : it->second;
  }
};

struct Script {
  std::vector<Step> steps;
  std::map<std::string, std::string> secrets;  // "@pw1" -> value
};

// Reads a script; false with `error` naming the line and what is wrong.
bool ParseScript(const std::string& text, Script* script, std::string* error);

// Numbers in decimal or 0x hexadecimal; false for anything else or a value above `max`.
bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long* value);

}  // namespace pgr_testhost
