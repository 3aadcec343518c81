#pragma once
// What the engine traces while a test runs: the debug sink's text, and the process trace.

#include <cstddef>
#include <mutex>
#include <string>

#include "lib/session/engine_object.h"

namespace pgr::session_test {

// A debug sink (KxSetDebugSink) that keeps all it is given; writers may be on any thread.
class DebugTrace : public KxDebugSink {
 public:
  void Text(const char* text) override {
    std::lock_guard<std::mutex> hold(lock_);
    all_ += text;
  }
  std::string All() {
    std::lock_guard<std::mutex> hold(lock_);
    return all_;
  }
  // What came since the last take.
  std::string Take() {
    std::lock_guard<std::mutex> hold(lock_);
    std::string all;
    all.swap(all_);
    return all;
  }
  bool Has(const std::string& text) { return All().find(text) != std::string::npos; }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    all_.clear();
  }

 private:
  std::mutex lock_;
  std::string all_;
};

// The process trace's sink (pgr::base::SetTraceSink) is a plain function, so what it gathers
// is one text for the whole program.
inline std::mutex g_traceLock;
inline std::string g_trace;
inline void CollectTrace(const char* text, std::size_t length) {
  std::lock_guard<std::mutex> hold(g_traceLock);
  g_trace.append(text, length);
}

}  // namespace pgr::session_test
