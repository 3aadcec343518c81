/*
 * Gathers the trace log's and the debug trace's texts in one process-wide string for tests to
 * search. Both routes end in Tap, which appends under g_lock. Text is kept only while a
 * TraceCapture lives, so a DebugTraceCapture on its own collects nothing.
 */
#include "trace_capture.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace pgr::e2e {
namespace {

std::mutex g_lock;
std::string g_text;
bool g_active = false;

class DebugLines : public KxDebugSink {
 public:
  void Text(const char* text) override {
    if (text == nullptr) return;
    TraceCapture::Append(text, std::strlen(text));
    TraceCapture::Append("\n", 1);
  }
};
DebugLines g_debugLines;

}  // namespace

DebugTraceCapture::DebugTraceCapture() : previous_(KxSetDebugSink(&g_debugLines)) {}

DebugTraceCapture::~DebugTraceCapture() { KxSetDebugSink(previous_); }

TraceCapture::TraceCapture() {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_text.clear();
    g_active = true;
  }
  // Installed once g_active is set, so the first text is kept, and outside the lock, which Tap
  // takes itself and which is not recursive.
  previous_ = pgr::base::SetTraceSink(&TraceCapture::Tap);
}

TraceCapture::~TraceCapture() {
  pgr::base::SetTraceSink(previous_);
  std::lock_guard<std::mutex> hold(g_lock);
  // A writer that reaches the lock in Tap after this has its text dropped.
  g_active = false;
  g_text.clear();
}

void TraceCapture::Tap(const char* text, std::size_t length) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_active && text) g_text.append(text, length);
}

std::string TraceCapture::Text() const {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_text;
}

bool TraceCapture::Has(std::string_view text) const {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_text.find(text) != std::string::npos;
}

std::size_t TraceCapture::Count(std::string_view text) const {
  std::lock_guard<std::mutex> hold(g_lock);
  std::size_t n = 0;
  // An empty text matches everywhere and would advance the search by 0, without end.
  if (text.empty()) return 0;
  // Matches do not overlap: "aa" counts twice in "aaaa", not three times.
  for (std::size_t at = g_text.find(text); at != std::string::npos; at = g_text.find(text, at + text.size())) ++n;
  return n;
}

void TraceCapture::Clear() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_text.clear();
}

std::string TraceCapture::SavedLog(const std::filesystem::path& file) {
  std::uint32_t size = 0;
  if (QtlLogGetBuffer(&size) == nullptr) return {};
  // A failed save also gives an empty string.
  if (!QtlLogSaveToFile(file.string().c_str())) return {};
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace pgr::e2e
