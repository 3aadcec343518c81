/*
 * Keeps a stack of frames linked through their previous-frame word, with the current one held in a
 * pthread key once the module is started and in one process-wide pointer before that. Start and
 * shutdown switch between the two places, so neither may happen inside a MathicexRun: the frame
 * would be pushed in one and popped in the other.
 */
#include "lib/qel/crypto/qel_mathicex.h"

#include <pthread.h>

#include <cstring>

#include "lib/base/os_lock.h"
#include "lib/base/qtl_trace.h"

namespace {

pthread_key_t g_slot;
// A pthread key has no reserved invalid value, so this flag records whether g_slot exists.
bool g_slotHeld = false;
bool g_initialised = false;
// The current frame while the module is not started.
MathicexFrame* g_singleThreadFrame = nullptr;

}  // namespace

bool MathicexInit() {
  if (g_initialised) {
    QelLog("\nError! MATHICEX_Reinit attempted!\n");
    return false;
  }
  if (!g_slotHeld) {
    // No destructor is given: the frames live on the stacks of their threads and are not the key's
    // to free.
    if (pthread_key_create(&g_slot, nullptr) != 0) {
      QelLog("\nError! MATHICEX could not get a TLS index!\n");
      return false;
    }
    g_slotHeld = true;
  }
  g_initialised = true;
  return true;
}

void MathicexTerm() {
  if (g_initialised) {
    // Sees the calling thread's value only; frames left on other threads go unreported.
    if (pthread_getspecific(g_slot) != nullptr) {
      QelLog("\nError! MATHICEX TLS value on exit not 0!\n");
    }
    pthread_key_delete(g_slot);
    g_slotHeld = false;
    g_initialised = false;
  }
  if (g_singleThreadFrame != nullptr) {
    QelLog("\nError! MATHICEX single thread frame on exit not 0!\n");
  }
}

MathicexFrame* MathicexCurrent() {
  if (!g_initialised) return g_singleThreadFrame;
  return static_cast<MathicexFrame*>(pthread_getspecific(g_slot));
}

void MathicexSetCurrent(MathicexFrame* frame) {
  if (!g_initialised) {
    g_singleThreadFrame = frame;
    return;
  }
  pthread_setspecific(g_slot, frame);
}

DWORD MathicexRun(MathicexRoutine routine, std::uintptr_t a1, std::uintptr_t a2,
                  std::uintptr_t a3, std::uintptr_t a4, std::uintptr_t a5) {
  MathicexFrame frame;
  std::memset(&frame, 0, sizeof frame);
  // The enclosing frame must be saved before the new one becomes current. If A runs B, B's word
  // holds A's address, and B's return makes A current again; the outermost restores null.
  frame.words[kMathicexPreviousWord] = reinterpret_cast<std::uintptr_t>(MathicexCurrent());
  MathicexSetCurrent(&frame);
  frame.words[kMathicexThreadWord] = static_cast<std::uint32_t>(OsCurrentThreadId());
  const DWORD result = routine ? routine(a1, a2, a3, a4, a5) : 0;
  MathicexSetCurrent(reinterpret_cast<MathicexFrame*>(frame.words[kMathicexPreviousWord]));
  return result;
}

bool MathicexInitialised() { return g_initialised; }
