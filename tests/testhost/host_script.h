#pragma once
// The test Host's script: one step per line.
//
//   role host                          the part played (only "host" so far)
//   listen tcp|udp ADDRESS:PORT [peer=ADDRESS]   the line to listen on (port 0: a free one)
//   listen socket FD [datagram]        the transport's test line on a descriptor the test
//                                      handed over (its far end can record every byte);
//                                      a byte stream unless "datagram" is given
//   name KIND NAME                     the station name the Guest calls
//   secret @NAME VALUE                 a secret; steps name it, the transcript never shows it
//   expect RECORD [FIELD=VALUE]...     a Guest record, with field checks
//   send RECORD [FIELD=VALUE]...       a Host record
//   act hangup|drop|stall|wait [ms=N]  something done to the call
//   set KNOB [FIELD=VALUE]...          a knob for the steps after it
//
// Records and knobs (numbers decimal or 0x hexadecimal; a field left out is not checked, or
// takes the default of the interop constants):
//
//   expect dispatch code= type=          the Guest's 35-byte dispatch record (plain)
//   expect guestinit name= recvsize= type= build= flags= flagsex= flagsex2=
//   expect crypt keyed= level=           the call's key state (key bound, send level)
//   expect checkpw password= code=       CheckPwCmd 0x07, unmasked with the init info's mask
//   expect login id= password= code=     LoginCmd 0x12 (the ID upper-cased)
//   expect sessionflag flag=             (14, 1, flag, 0)
//   expect disconnect                    0C 00
//   expect hangup                        the Guest ends the call
//   send dispatch answer= version= name= short   mode 6 stacks the streams
//   send initinfo features= ex= ex2= ex3= mask=random|fixed|zero version= iface= build=
//                 hosttype= hosterror= maxpacket= computer= hostname= error= flags2fa=
//                 len2fa= cut=N varlen=V bits=disagree
//   send pwanswer result= msg=ID,TEXT,ARG...      0x0A, with the "b" extension when msg=
//   send loginanswer result= features= ex= msg=   0x12
//   send end                             0x10 with value 8
//   send frame size=N                    a frame announcing N bytes, and its body
//   send unknown code=C                  a command the Guest does not know
//   act hangup | drop | stall | wait ms=N
//   set timeout ms=N | hangup step=S | drop step=S | stall step=S | delay step=S ms=MS |
//       linger | minchoice choice=C | kex choices=MASK | kex off | compress level=L
//
// Steps are numbered from 1 over every line that is not blank or a comment; "step=S" knobs
// act in place of (hangup, drop, stall) or before (delay) step S.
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
