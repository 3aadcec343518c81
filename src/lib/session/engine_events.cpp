#include "lib/session/engine_events.h"

#include <cstdlib>
#include <cstring>
#include <new>

char* KxSharedEmptyText() {
  static char empty[4] = {};
  return empty;
}

KxEvent* KxEvent::NewArgs(Kx* target, std::uint32_t code, std::uint32_t param1,
                          std::uint32_t param2, std::uint32_t param3, std::uintptr_t param4) {
  auto* event = new (std::nothrow) KxEvent(target, code);
  if (event == nullptr) return nullptr;
  event->param1 = param1;
  event->param2 = param2;
  event->param3 = param3;
  event->param4 = param4;
  return event;
}

KxEvent* KxEvent::NewDataArgs(Kx* target, std::uint32_t code, std::uint32_t param1,
                              std::uint32_t param2, void* data, bool ownsData,
                              std::uintptr_t param4) {
  auto* event = new (std::nothrow) KxEvent(target, code);
  if (event == nullptr) return nullptr;
  event->kind = kData;
  event->param1 = param1;
  event->param2 = param2;
  event->data = data;
  event->ownsData = ownsData;
  event->param4 = param4;
  return event;
}

KxEvent* KxEvent::NewObject(Kx* target, std::uint32_t code, Kx* object, std::uintptr_t param4) {
  auto* event = new (std::nothrow) KxEvent(target, code);
  if (event == nullptr) return nullptr;
  event->kind = kObject;
  event->object = object;
  event->param4 = param4;
  return event;
}

KxEvent* KxEvent::NewData(Kx* target, std::uint32_t code, void* data, bool ownsData,
                          std::uintptr_t param4) {
  return NewDataArgs(target, code, 0, 0, data, ownsData, param4);
}

KxEvent::~KxEvent() {
  if (ownsData && data != nullptr && data != KxSharedEmptyText()) std::free(data);
  data = nullptr;
  delete object;
  object = nullptr;
}

bool KxEvent::IsValid() const {
  const char* name = GetClassName();
  if (name == nullptr || std::strncmp(name, "KxEvent", 7) == 0) return true;
  KxDebugTrace(">Not a KxEvent!\n");
  return false;
}

KxEventSyncTask* KxEventSyncTask::New(Kx* target, KxSyncTask* task) {
  auto* event = new (std::nothrow) KxEventSyncTask(target, kx_event::kRunTask);
  if (event == nullptr) return nullptr;
  event->kind = kData;
  event->data = task;
  return event;
}

KxEventSyncTask::~KxEventSyncTask() {
  // The exec thread clears data before it runs the task; a task still here was never run.
  if (data != nullptr) static_cast<KxSyncTask*>(data)->Abandon();
  data = nullptr;
}
