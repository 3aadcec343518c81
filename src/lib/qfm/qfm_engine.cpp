#include "lib/qfm/qfm_engine.h"

#include <cstring>
#include <mutex>

#include "lib/qfm/qfm_script.h"

namespace {

std::mutex& EngineLock() {
  static std::mutex lock;
  return lock;
}

QfmEngineState& Engine() {
  static QfmEngineState state;
  return state;
}

QfmSessionCallbacks& Callbacks() {
  static QfmSessionCallbacks callbacks;
  return callbacks;
}

}  // namespace

void InitQfm(std::uintptr_t instance) {
  std::lock_guard<std::mutex> hold(EngineLock());
  Engine().instance = instance;
  ++Engine().initQfmCalls;
}

DWORD QfmInit(const QfmConfig* record) {
  if (record == nullptr || record->format != kQfmConfigFormat) return 1;
  std::lock_guard<std::mutex> hold(EngineLock());
  QfmEngineState& engine = Engine();
  if (engine.initialised) return 2;
  QfmResetScripts();
  std::memcpy(&engine.config, record, sizeof engine.config);
  engine.initialised = true;
  if (engine.config.mode == 1 || engine.config.mode == 3) ++engine.furtherSetUpSteps;
  return 0;
}

void QfmShutdown() {
  QfmResetScripts();
  std::lock_guard<std::mutex> hold(EngineLock());
  QfmEngineState& engine = Engine();
  ++engine.shutdowns;
  engine.initialised = false;
  std::memset(&engine.config, 0, sizeof engine.config);
}

void QfmSetSessionCallbacks(const QfmSessionCallbacks* callbacks) {
  std::lock_guard<std::mutex> hold(EngineLock());
  Callbacks() = callbacks != nullptr ? *callbacks : QfmSessionCallbacks{};
}

std::uint32_t QfmDeliverNotification(const QfmNotification& record) {
  QfmNotifyProc notify = nullptr;
  {
    std::lock_guard<std::mutex> hold(EngineLock());
    if (Engine().initialised) notify = Engine().config.notify;
  }
  return notify != nullptr ? notify(&record) : 0;
}

void QfmDeliverState(QfmSession* session, std::uint32_t value1, std::uint32_t value2) {
  QfmSessionCallbacks callbacks;
  {
    std::lock_guard<std::mutex> hold(EngineLock());
    callbacks = Callbacks();
  }
  if (callbacks.state != nullptr) callbacks.state(session, value1, value2);
}

void QfmDeliverProgress(QfmSession* session, const QfmProgress& record) {
  QfmSessionCallbacks callbacks;
  {
    std::lock_guard<std::mutex> hold(EngineLock());
    callbacks = Callbacks();
  }
  if (callbacks.progress != nullptr) callbacks.progress(session, &record);
}

QfmEngineState QfmGetEngineState() {
  std::lock_guard<std::mutex> hold(EngineLock());
  return Engine();
}

void QfmResetForTesting() {
  QfmResetScripts();
  std::lock_guard<std::mutex> hold(EngineLock());
  Engine() = QfmEngineState{};
  Callbacks() = QfmSessionCallbacks{};
}
