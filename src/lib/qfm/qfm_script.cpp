#include "lib/qfm/qfm_script.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "lib/base/qtl_trace.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_script_run.h"
#include "lib/qfm/qfm_text.h"

void QfmScriptLoopStop();

namespace {

constexpr std::size_t kSlots = 10;
constexpr std::size_t kLineChars = 1655;

enum : int { kFree = 0, kQueued = 1, kRunning = 2, kDone = 3 };

// One control slot. The COM side writes the slot and posts work to the script loop; the
// loop starts the slot's lines and its run's completion writes the results back.
struct Slot {
  bool used = false;
  bool ending = false;   // "SCRIPTEND" was queued: freed when the run has ended
  std::uint32_t generation = 0;
  std::uint32_t instance = 0;
  QfmScriptNotify record{};
  std::int32_t state = 0;
  std::uint32_t extended = 0;
  std::string line;
  int phase = kFree;
  bool cancelRequest = false;
  QfmScriptCounters counters;
  QfmScriptSession* run = nullptr;  // the loop's
};

struct Control {
  std::mutex lock;
  std::condition_variable changed;
  Slot slots[kSlots];
};

Control& Area() {
  static Control control;
  return control;
}

// Handles name a slot and its use: a handle of a freed slot names nobody.
QfmScriptHandle HandleOf(std::size_t index, std::uint32_t generation) {
  return static_cast<QfmScriptHandle>(0x51000000u | ((generation & 0xFFFFu) << 4) | index);
}
Slot* SlotOf(QfmScriptHandle handle, std::size_t* index = nullptr) {
  const auto value = static_cast<std::uint64_t>(handle);
  if ((value & 0xFF000000u) != 0x51000000u || value > 0xFFFFFFFFu) return nullptr;
  const std::size_t i = value & 0xF;
  if (i >= kSlots) return nullptr;
  Slot& slot = Area().slots[i];
  if (!slot.used || HandleOf(i, slot.generation) != handle) return nullptr;
  if (index != nullptr) *index = i;
  return &slot;
}

std::string FirstWordUpper(const std::string& line) {
  std::size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  std::size_t end = at;
  while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
  std::string word = line.substr(at, end - at);
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return word;
}

// The run's completion call-back: the slot takes the line's result, or is freed when the
// run has ended.
void Completion(void* argument, const QfmScriptLineEnd& end, QfmScriptEvent event) {
  const auto handle = reinterpret_cast<QfmScriptHandle>(argument);
  Control& c = Area();
  std::lock_guard<std::mutex> hold(c.lock);
  Slot* slot = SlotOf(handle);
  if (slot == nullptr) return;
  slot->counters = end.counters;
  if (event == QfmScriptEvent::kRunEnded) {
    slot->run = nullptr;
    slot->used = false;
    slot->phase = kFree;
    ++slot->generation;
  } else if (event == QfmScriptEvent::kLineEnded && slot->phase == kRunning) {
    slot->phase = kDone;
    slot->state = static_cast<std::int32_t>(end.code);
    slot->extended = end.extendedCode;
  }
  c.changed.notify_all();
}

// The control window's 4802: every slot's queued line starts, a cancel request reaches
// its run.
void Walk() {
  struct Start {
    QfmScriptHandle handle;
    std::string line;
    QfmScriptSession* run;
    bool cancel;
  };
  std::vector<Start> starts;
  {
    Control& c = Area();
    std::lock_guard<std::mutex> hold(c.lock);
    for (std::size_t i = 0; i < kSlots; ++i) {
      Slot& slot = c.slots[i];
      if (!slot.used) continue;
      const QfmScriptHandle handle = HandleOf(i, slot.generation);
      if (slot.phase == kRunning && slot.cancelRequest) {
        slot.cancelRequest = false;
        starts.push_back({handle, "CANCEL", slot.run, true});
      }
      if (slot.phase == kQueued) {
        slot.phase = kRunning;
        starts.push_back({handle, slot.line, slot.run, false});
      }
    }
  }
  for (Start& start : starts) {
    if (FirstWordUpper(start.line) == "SCRIPT") {
      QfmScriptNotify record;
      std::uint32_t flags = 0;
      {
        Control& c = Area();
        std::lock_guard<std::mutex> hold(c.lock);
        Slot* slot = SlotOf(start.handle);
        if (slot == nullptr) continue;
        record = slot->record;
        flags = slot->instance;
      }
      QfmScriptSession* run = QfmScriptRunCreate(flags, start.handle, record, &Completion,
                                                 reinterpret_cast<void*>(start.handle));
      Control& c = Area();
      std::lock_guard<std::mutex> hold(c.lock);
      Slot* slot = SlotOf(start.handle);
      if (slot == nullptr) continue;
      slot->run = run;
      slot->phase = kDone;
      slot->state = run != nullptr ? 0 : static_cast<std::int32_t>(kQfmScriptNoRoom);
      c.changed.notify_all();
      continue;
    }
    if (start.run == nullptr && FirstWordUpper(start.line) == "SCRIPTEND") {
      // A slot whose run was never made has nothing to end.
      Control& c = Area();
      std::lock_guard<std::mutex> hold(c.lock);
      if (Slot* slot = SlotOf(start.handle)) {
        slot->used = false;
        slot->phase = kFree;
        ++slot->generation;
      }
      c.changed.notify_all();
      continue;
    }
    const std::uint32_t result = QfmScriptControl(start.run, start.line.c_str());
    if (start.cancel || result == 0) continue;
    // An immediate refusal completes the slot at once.
    Control& c = Area();
    std::lock_guard<std::mutex> hold(c.lock);
    if (Slot* slot = SlotOf(start.handle); slot != nullptr && slot->phase == kRunning) {
      slot->phase = kDone;
      slot->state = static_cast<std::int32_t>(result);
      slot->extended = 0;
      c.changed.notify_all();
    }
  }
}

void PostWalk() { QfmScriptLoopInUse().Post(&Walk); }

bool HasControlArea() { return QfmGetEngineState().sharedBlock != nullptr; }

}  // namespace

QfmScriptHandle QfmScriptControlEx(std::uint32_t instance, const char* line,
                                   const QfmScriptNotify* record) {
  if (record == nullptr || line == nullptr || !HasControlArea()) return 0;
  if (FirstWordUpper(line) != "SCRIPT") return 0;
  Control& c = Area();
  QfmScriptHandle handle = 0;
  {
    std::lock_guard<std::mutex> hold(c.lock);
    for (std::size_t i = 0; i < kSlots && handle == 0; ++i) {
      Slot& slot = c.slots[i];
      if (slot.used) continue;
      const std::uint32_t generation = slot.generation;
      slot = Slot{};
      slot.generation = generation;
      slot.used = true;
      slot.instance = instance;
      slot.record = *record;
      slot.record.mode = instance;
      slot.phase = kQueued;
      slot.state = -1;
      slot.line = "SCRIPT";
      handle = HandleOf(i, generation);
    }
  }
  if (handle == 0) return 0;
  PostWalk();
  return handle;
}

std::uint32_t QfmScriptExecute(QfmScriptHandle handle, const char* line) {
  if (line == nullptr) return kQfmScriptInvalid;
  std::string text(line);
  if (text.size() > kLineChars) text.resize(kLineChars);
  const std::string word = FirstWordUpper(text);
  Control& c = Area();
  std::unique_lock<std::mutex> hold(c.lock);
  Slot* slot = SlotOf(handle);
  if (slot == nullptr || slot->ending) {
    // A slot whose run is ending answers "GET STATUS" busy until it is free.
    if (slot != nullptr && word == "GET") return kQfmScriptStateBusy;
    return kQfmScriptNoRoom;
  }
  if (word == "CANCEL") {
    if (slot->state != -1) return kQfmScriptInvalid;
    slot->cancelRequest = true;
    hold.unlock();
    PostWalk();
    return 0;
  }
  if (word == "GET") {
    const std::string rest = FirstWordUpper(text.substr(text.find_first_not_of(" \t") + 3));
    if (rest == "STATUS") return static_cast<std::uint32_t>(slot->state);
    if (rest == "PROGRESS") {
      const QfmScriptCounters& counters = slot->counters;
      if (counters.bytesTotal.low != 0 || counters.bytesTotal.high != 0)
        return QfmPercent(counters.bytesTotal, counters.bytesDone);
      if (counters.filesTotal.low != 0 || counters.filesTotal.high != 0)
        return QfmPercent(counters.filesTotal, counters.filesDone);
      return 0;
    }
    return kQfmScriptInvalid;
  }
  if (slot->state == -1) return kQfmScriptBusy;
  slot->phase = kQueued;
  slot->state = -1;
  slot->extended = 0;
  slot->line = text;
  if (word == "SCRIPTEND") slot->ending = true;
  const bool wait = (slot->instance & kQfmScriptWaitBit) != 0 && word != "SCRIPTEND";
  hold.unlock();
  PostWalk();
  if (!wait) return 0;
  QfmScriptLoop& loop = QfmScriptLoopInUse();
  if (loop.OnLoop()) {
    // The caller is the loop (a window layer's GUI thread): the line can only end while the
    // loop goes on, so it runs the loop until then.
    const bool waited = loop.RunUntil([&] {
      std::lock_guard<std::mutex> check(c.lock);
      Slot* s = SlotOf(handle);
      return s == nullptr || s->state != -1;
    });
    if (!waited) return 0;
    // Still the loop (a quit ended the wait): the line's state as it is. Otherwise the
    // loop went elsewhere meanwhile, and the line ends there.
    if (QfmScriptLoopInUse().OnLoop()) {
      hold.lock();
      Slot* done = SlotOf(handle);
      return done != nullptr ? static_cast<std::uint32_t>(done->state) : kQfmScriptNoRoom;
    }
  }
  hold.lock();
  c.changed.wait(hold, [&] {
    Slot* s = SlotOf(handle);
    return s == nullptr || s->state != -1;
  });
  Slot* done = SlotOf(handle);
  return done != nullptr ? static_cast<std::uint32_t>(done->state) : kQfmScriptNoRoom;
}

std::uint16_t QfmScriptHeldCode(QfmScriptHandle handle) {
  Control& c = Area();
  std::lock_guard<std::mutex> hold(c.lock);
  Slot* slot = SlotOf(handle);
  return slot != nullptr ? static_cast<std::uint16_t>(slot->extended) : 0;
}

void QfmScriptClose(QfmScriptHandle handle) {
  Control& c = Area();
  {
    std::unique_lock<std::mutex> hold(c.lock);
    Slot* slot = SlotOf(handle);
    if (slot == nullptr) return;
    if (!slot->ending) {
      slot->ending = true;
      slot->cancelRequest = false;
      slot->phase = kQueued;
      slot->state = -1;
      slot->line = "SCRIPTEND";
      hold.unlock();
      PostWalk();
      hold.lock();
    }
    QfmScriptLoop& loop = QfmScriptLoopInUse();
    if (loop.OnLoop()) {
      hold.unlock();
      loop.RunUntil([&] {
        std::lock_guard<std::mutex> check(c.lock);
        return SlotOf(handle) == nullptr;
      });
      if (QfmScriptLoopInUse().OnLoop()) return;
      hold.lock();
    }
    c.changed.wait(hold, [&] { return SlotOf(handle) == nullptr; });
  }
}

std::size_t QfmOpenScriptCount() {
  Control& c = Area();
  std::lock_guard<std::mutex> hold(c.lock);
  std::size_t n = 0;
  for (const Slot& slot : c.slots) n += slot.used;
  return n;
}

void QfmResetScripts() {
  // Nothing runs: no work for the loop.
  if (QfmOpenScriptCount() != 0) QfmScriptRunOnLoop(QfmScriptRunsDropAll);
  {
    Control& c = Area();
    std::lock_guard<std::mutex> hold(c.lock);
    for (Slot& slot : c.slots) {
      const std::uint32_t generation = slot.generation + 1;
      slot = Slot{};
      slot.generation = generation;
    }
    c.changed.notify_all();
  }
  QfmScriptLoopStop();
}
