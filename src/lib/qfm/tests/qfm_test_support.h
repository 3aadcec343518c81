#pragma once
// What the engine's tests share: an application routine that records every message it is
// given and answers through a hook, and the engine started with it.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_post.h"

namespace qfm_test {

struct Recorder {
  std::mutex lock;
  std::vector<QfmUserMessage> seen;
  // Writes answers into the message and gives the routine's result (null: 0).
  std::function<std::uint32_t(QfmUserMessage&)> answer;
};

inline Recorder& Messages() {
  static Recorder recorder;
  return recorder;
}

inline std::uint32_t RecordingRoutine(QfmUserMessage* message) {
  Recorder& r = Messages();
  std::function<std::uint32_t(QfmUserMessage&)> answer;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    r.seen.push_back(*message);
    answer = r.answer;
  }
  return answer ? answer(*message) : 0;
}

inline std::vector<QfmUserMessage> TakeMessages() {
  Recorder& r = Messages();
  std::lock_guard<std::mutex> hold(r.lock);
  std::vector<QfmUserMessage> taken;
  taken.swap(r.seen);
  return taken;
}

inline void SetAnswer(std::function<std::uint32_t(QfmUserMessage&)> answer) {
  Recorder& r = Messages();
  std::lock_guard<std::mutex> hold(r.lock);
  r.answer = std::move(answer);
}

// A fresh engine whose application wants the groups of `mask`.
// An engine of `kind` (1 and 3 have the script control area).
inline void StartEngine(std::uint32_t mask, std::uint32_t defaultContext = 0, std::uint8_t kind = 0) {
  QfmResetForTesting();
  TakeMessages();
  SetAnswer(nullptr);
  QfmInitBlock block{};
  block.version = kQfmInitVersion;
  block.userProc = QfmRegisterUserProc(&RecordingRoutine);
  block.defaultContext = defaultContext;
  block.eventMask = mask;
  block.kind = kind;
  ASSERT_EQ(QfmInit(&block), 0u);
}

inline void StopEngine() {
  SetAnswer(nullptr);
  QfmResetForTesting();
  TakeMessages();
}

}  // namespace qfm_test
