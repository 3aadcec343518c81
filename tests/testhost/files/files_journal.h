#pragma once
// The file-transfer role's journal: "journal.jsonl" in the test Host's root, one JSON
// object a line for every record and message, so that tests read it with jq or Python.
// Records go raw, in hexadecimal, with their direction ("in" from the Guest, "out" to
// it), as tests/qfm/qfm_records.py decodes them; messages of the engine to the
// application with their number, payload and answer; program starts; knob changes.
//
// Every line carries "kind" and "seq" (its number from 1); writers on any thread.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace pgr_testhost::files {

// A JSON string literal (with its quotes) of UTF-8 text, or of a text in a peer's code page
// (bytes that are no UTF-8 become the characters of their numbers).
std::string FilesJsonText(const std::string& text);
std::string FilesHexBytes(const std::uint8_t* bytes, std::size_t count);

class FilesJournal {
 public:
  FilesJournal() = default;
  ~FilesJournal();
  FilesJournal(const FilesJournal&) = delete;
  FilesJournal& operator=(const FilesJournal&) = delete;

  // Creates (or truncates) the file, mode 0600; false with `error`.
  bool Open(const std::string& path, std::string* error);
  const std::string& path() const { return path_; }

  // One line: {"seq":N,"kind":KIND,<fields>}; `fields` is JSON object members without
  // braces ("\"number\":2,\"answer\":0"), or empty.
  void Write(const std::string& kind, const std::string& fields);
  // A whole record (header and payload) as it travels; `direction` "in" or "out".
  void Record(const char* direction, const std::uint8_t* bytes, std::size_t count);

 private:
  std::mutex lock_;
  int fd_ = -1;
  std::uint64_t seq_ = 0;
  std::string path_;
};

}  // namespace pgr_testhost::files
