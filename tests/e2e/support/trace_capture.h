#pragma once
// What the Guest's engine writes to its trace log, as the test sees it: the log's tap
// receives every text its writers hand over (whether or not a ring or file copy is open),
// and the saved log is the ring's text as the user would send it in.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/base/qtl_trace.h"
#include "lib/session/engine_object.h"

namespace pgr::e2e {

// One capture at a time per process: it owns the log's tap while it lives and gives the
// previous tap back at its end.
class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::string Text() const;
  bool Has(std::string_view text) const;
  // How often `text` occurs.
  std::size_t Count(std::string_view text) const;
  void Clear();

  // Text from another of the Guest's trace outputs (the engine's debug trace), kept with
  // the log's while a capture lives.
  static void Append(const char* text, std::size_t length) { Tap(text, length); }

  // The ring saved to `file` and read back; empty when no ring is mapped here.
  static std::string SavedLog(const std::filesystem::path& file);

 private:
  static void Tap(const char* text, std::size_t length);
  pgr::base::TraceSink previous_ = nullptr;
};

// The engine's debug trace (KxDebugTrace: the session handlers' and the clipboard
// transfer's own lines) has a sink of its own, which nothing installs unless an embedding
// does: without one those lines reach neither the log nor a capture. While this lives they
// join the capture, a line each. Static sink: a writer may still be inside it after the end.
class DebugTraceCapture {
 public:
  DebugTraceCapture();
  ~DebugTraceCapture();
  DebugTraceCapture(const DebugTraceCapture&) = delete;
  DebugTraceCapture& operator=(const DebugTraceCapture&) = delete;

 private:
  KxDebugSink* previous_ = nullptr;
};

}  // namespace pgr::e2e
