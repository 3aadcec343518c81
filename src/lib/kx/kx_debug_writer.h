#pragma once
// A text file that debug output is appended to.

#include <cstdio>
#include <string>

#include "platform/sys/types.h"

// A debug text writer. Each Write appends to the file: with `keepOpen` the file stays
// open between writes, otherwise it is opened, written, flushed and closed each time.
class KxDebug {
 public:
  explicit KxDebug(const WCHAR* path, bool keepOpen = false);
  ~KxDebug();
  KxDebug(const KxDebug&) = delete;
  KxDebug& operator=(const KxDebug&) = delete;

  bool Write(const char* text);  // UTF-8
  bool Write(const WCHAR* text);
  // Formats into 4096 characters (a longer text is cut) and writes.
  bool Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  std::string path_;
  bool keepOpen_;
  std::FILE* stream_ = nullptr;
};
