#include "lib/kx/kx_single_instance.h"

#include <atomic>

#include "lib/kx/kx_testing.h"
#include "platform/sys/error.h"
#include "platform/sys/single_instance.h"
#include "platform/sys/sync.h"

namespace {

constexpr DWORD kDefaultTries = 100;
constexpr DWORD kDefaultPause = 200;
std::atomic<DWORD> g_tries{kDefaultTries};
std::atomic<DWORD> g_pause{kDefaultPause};

// Pauses with the layer's wait on an event nobody sets, so that a GUI thread keeps serving
// what other threads send it; a plain sleep would stall them.
void Pause(DWORD milliseconds) {
  static const HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!never || WaitForSingleObject(never, milliseconds) == WAIT_FAILED) Sleep(milliseconds);
}

}  // namespace

bool IsAnotherInstanceRunning(HANDLE* instanceEvent) {
  if (instanceEvent) *instanceEvent = nullptr;
  HANDLE lock = pgr::sys::CreateInstanceLock(kGuestInstanceName);
  const DWORD error = GetLastError();
  if (!lock) return error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED;
  if (instanceEvent) *instanceEvent = lock;
  else CloseHandle(lock);
  return false;
}

HWND FindRunningInstanceWindow(HANDLE* instanceEvent) {
  if (!IsAnotherInstanceRunning(instanceEvent)) return nullptr;
  const DWORD tries = g_tries.load();
  for (DWORD i = 0; i < tries; ++i) {
    if (i) Pause(g_pause.load());
    if (HWND window = KxCurrentDesktop().FindTopLevelWindow(kGuestWindowClass)) return window;
  }
  return nullptr;
}

void KxSetInstancePollForTest(DWORD tries, DWORD pauseMilliseconds) {
  g_tries.store(tries || pauseMilliseconds ? tries : kDefaultTries);
  g_pause.store(tries || pauseMilliseconds ? pauseMilliseconds : kDefaultPause);
}
