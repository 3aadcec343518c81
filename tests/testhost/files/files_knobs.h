#pragma once
// The file-transfer role's knobs: what the test Host's application answers, how its
// volume fails and what its engine does to the conversation. They come from a JSON file
// and change between steps over the control socket (files_control.h); both go through
// FilesParseKnobs, which applies the knobs an object names over the ones in force.
//
//   {"rights":     {"file": 0x300, "extended": 0x40801, "first_token": 1, "second_token": 2},
//    "fs.fail":    [{"glob": "C:\\Xfer\\*.bin", "op": "read", "error": 23, "after": 4096}],
//    "fs.free":    {"C": 2147483648},
//    "fs.fat":     ["C"],
//    "clock.skew": -3600,
//    "qfm.open":   {"silent": false, "third_listen": false},
//    "qfm.stream": {"delay_ms": 0, "bytes_per_second": 0, "hangup_after": 0, "drop": false,
//                   "corrupt": false, "lying_length": false},
//    "qfm.app":    {"power": 0, "user_command": 0, "program": "scripted", "file_box": "grant"}}
//
// Numbers may also be written as "0x..." texts. An unknown knob, field or value, a wrong
// type or a number out of range is an error naming it.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace pgr_testhost::files {

struct FilesRights {
  std::uint32_t file = 0x300;        // read and write
  std::uint32_t extended = 0x40801;  // file box, programs, inventory files
  std::uint32_t firstToken = 1;
  std::uint32_t secondToken = 2;     // the token that also sees drive N
};

// One injected failure of the volume: operations on names matching `glob` (a Windows
// wildcard pattern over the whole drive path) fail with `error`; reads and writes only
// once `after` bytes of the file went through.
struct FilesFsFailure {
  std::string glob;
  std::string op;  // open, create, read, write, delete, move, list, attributes, folder
  std::uint32_t error = 0;
  std::uint64_t after = 0;
};

struct FilesStreamKnob {
  std::uint32_t delayMs = 0;
  std::uint32_t bytesPerSecond = 0;
  std::uint64_t hangupAfter = 0;
  bool drop = false, corrupt = false, lyingLength = false;
};

struct FilesAppKnob {
  std::uint32_t power = 0;        // result of log-off, restart, power-off, lock (0, 0xFFFE, ...)
  std::uint32_t userCommand = 0;  // result of a user command other than the inventory
  std::string program = "scripted";  // scripted, fails, never_ends
  bool fileBoxGranted = true;
};

struct FilesKnobs {
  FilesRights rights;
  std::vector<FilesFsFailure> fsFail;
  std::map<char, std::uint64_t> fsFree;  // drive letter -> virtual free bytes
  std::vector<char> fsFat;               // drives that keep FAT times
  std::int64_t clockSkew = 0;            // seconds
  bool openSilent = false, openThirdListen = false;
  FilesStreamKnob stream;
  FilesAppKnob app;
};

// The knob names, in the order above.
const std::vector<std::string>& FilesKnobNames();
// Knobs the role cannot make act yet (the engine gives no hook for them); none now, but a
// knob fixed at the start (fs.fat) does not act when set later (FilesNotActing).
const std::vector<std::string>& FilesKnobsNotActing();

// Applies the knobs of the JSON object `text` over `knobs`; `named` gets the names it
// gave. False with `error` ("fs.fail[0].op: \"reed\" is none of ...") and `knobs`
// untouched on any fault.
bool FilesParseKnobs(const std::string& text, FilesKnobs* knobs, std::vector<std::string>* named,
                     std::string* error);
// Reads a knob file; the error names the file.
bool FilesReadKnobFile(const std::string& path, FilesKnobs* knobs, std::vector<std::string>* named,
                       std::string* error);

// The knobs in force, shared by the role's parts on their threads.
class FilesKnobBox {
 public:
  FilesKnobs Get() const {
    std::lock_guard<std::mutex> hold(lock_);
    return knobs_;
  }
  void Set(const FilesKnobs& knobs) {
    std::lock_guard<std::mutex> hold(lock_);
    knobs_ = knobs;
  }
  // FilesParseKnobs over the knobs in force, in one step.
  bool Apply(const std::string& text, std::vector<std::string>* named, std::string* error) {
    std::lock_guard<std::mutex> hold(lock_);
    return FilesParseKnobs(text, &knobs_, named, error);
  }

 private:
  mutable std::mutex lock_;
  FilesKnobs knobs_;
};

// The knobs as one JSON object (numbers decimal), which FilesParseKnobs reads back.
std::string FilesKnobsJson(const FilesKnobs& knobs);

}  // namespace pgr_testhost::files
