#pragma once
// Records the messages delivered to one window, for tests: what arrived, with which
// parameters and result, and in which order. Recorders of different windows share one
// counter, so their orders compare. A message is recorded when its handler has returned,
// so a message sent from inside a handler is recorded before the one that sent it.
// GUI thread only.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "platform/ui/ui_types.h"

namespace pgr::ui::testing {

struct RecordedMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result;
  std::uint64_t order;
};

class PGR_UI_API MessageRecorder {
 public:
  // Records every message the filter accepts (no filter: all).
  explicit MessageRecorder(HWND hwnd, std::function<bool(UINT)> filter = {});
  // Records only the listed messages.
  MessageRecorder(HWND hwnd, std::initializer_list<UINT> only);
  ~MessageRecorder();
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  const std::vector<RecordedMessage>& Messages() const { return messages_; }
  std::vector<UINT> Sequence() const;
  int Count(UINT message) const;
  // The nth (from 0) recording of `message`, or null.
  const RecordedMessage* Find(UINT message, int nth = 0) const;
  void Clear() { messages_.clear(); }

 private:
  static void Observe(void* context, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                      LRESULT result);
  HWND hwnd_;
  std::function<bool(UINT)> filter_;
  std::vector<RecordedMessage> messages_;
};

}  // namespace pgr::ui::testing
