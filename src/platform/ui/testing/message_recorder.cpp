#include "platform/ui/testing/message_recorder.h"

#include <algorithm>
#include <atomic>

#include "platform/ui/window.h"

namespace pgr::ui::testing {
namespace {
std::atomic<std::uint64_t> g_order{0};
}  // namespace

MessageRecorder::MessageRecorder(HWND hwnd, std::function<bool(UINT)> filter)
    : hwnd_(hwnd), filter_(std::move(filter)) {
  detail::AddMessageObserver(hwnd_, &MessageRecorder::Observe, this);
}

MessageRecorder::MessageRecorder(HWND hwnd, std::initializer_list<UINT> only)
    : MessageRecorder(hwnd, [list = std::vector<UINT>(only)](UINT m) {
        return std::find(list.begin(), list.end(), m) != list.end();
      }) {}

MessageRecorder::~MessageRecorder() {
  // The observer went with the window if it was destroyed first.
  if (IsWindow(hwnd_)) detail::RemoveMessageObserver(hwnd_, &MessageRecorder::Observe, this);
}

void MessageRecorder::Observe(void* context, HWND /*hwnd*/, UINT message, WPARAM wParam,
                              LPARAM lParam, LRESULT result) {
  auto* self = static_cast<MessageRecorder*>(context);
  if (self->filter_ && !self->filter_(message)) return;
  self->messages_.push_back(RecordedMessage{message, wParam, lParam, result, ++g_order});
}

std::vector<UINT> MessageRecorder::Sequence() const {
  std::vector<UINT> sequence;
  sequence.reserve(messages_.size());
  for (const RecordedMessage& m : messages_) sequence.push_back(m.message);
  return sequence;
}

int MessageRecorder::Count(UINT message) const {
  return static_cast<int>(std::count_if(messages_.begin(), messages_.end(),
                                        [message](const RecordedMessage& m) {
                                          return m.message == message;
                                        }));
}

const RecordedMessage* MessageRecorder::Find(UINT message, int nth) const {
  for (const RecordedMessage& m : messages_) {
    if (m.message == message && nth-- == 0) return &m;
  }
  return nullptr;
}

}  // namespace pgr::ui::testing
