#pragma once
// Windows of another instance of the program, as a later instance reaches them: the
// running instance shares its main window (ShareWindowWithOtherInstances), and
// FindWindowW in a later instance of the same user, finding no window of the class in its
// own process, hands out a remote handle for it. PostMessageW, SendMessageW and
// SendMessageTimeoutW on a remote handle cross to the other process over the user's own
// socket (platform/sys/single_instance.h); the other side delivers them to the shared
// window on its GUI thread.
//
// What crosses: only messages that carry no pointer, that is WM_NULL, WM_CLOSE and
// messages from WM_USER to 0xFFFF with their wParam and lParam as numbers, and WM_COPYDATA
// with the COPYDATASTRUCT it points to (its data id, size and bytes). The receiver's
// WM_COPYDATA gets a null wParam (a window handle of another process means nothing here)
// and an lParam pointing to its own copy of the structure, valid during the call.
// Anything else is refused before it leaves (ERROR_NOT_SUPPORTED), and a posted
// WM_COPYDATA with ERROR_MESSAGE_SYNC_ONLY, as Windows does.
//
// A send waits (with the layer's wait, so the GUI thread keeps serving) for the other
// side's result, at most kRemoteSendTimeout ms for SendMessageW; the result travels as a
// 32-bit number, sign-extended. A post returns once the other side has taken it in. A
// remote window that has gone gives ERROR_INVALID_WINDOW_HANDLE; one that does not answer
// in time ERROR_TIMEOUT (the message may still arrive later).
//
// IsWindow is FALSE for remote handles: no other call of the window layer works on them.

#include <cstddef>
#include <vector>

#include "platform/ui/ui_types.h"

inline constexpr UINT WM_COPYDATA = 0x004A;
inline constexpr DWORD ERROR_MESSAGE_SYNC_ONLY = 1159;

struct COPYDATASTRUCT {
  ULONG_PTR dwData;
  DWORD cbData;
  void* lpData;
};

namespace pgr::ui {

inline constexpr DWORD kRemoteSendTimeout = 5000;

// Makes a top-level window of this process reachable for later instances by its class
// until it is destroyed. GUI thread only. TRUE also when it is shared already; FALSE with
// ERROR_INVALID_WINDOW_HANDLE for no live top-level window, ERROR_ALREADY_EXISTS when
// another window of the class is shared (by this process or another), the errors of
// AdvertiseInstanceWindow otherwise.
PGR_UI_API BOOL ShareWindowWithOtherInstances(HWND hwnd);

// Whether the handle is one FindWindowW handed out for a window of another process.
PGR_UI_API bool IsRemoteWindowHandle(HWND hwnd);

namespace detail {

// FindWindowW's part: a remote handle for the class when another process of this user
// shares a window of it (and this one does not), else null.
HWND FindRemoteWindow(const WCHAR* className);
// The message calls' part for remote handles.
BOOL PostToRemoteWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// False on failure (last error set); *result is 0 then.
bool SendToRemoteWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout,
                        LRESULT* result);

// Whether a message may cross to another process.
PGR_UI_API bool CrossesInstances(UINT message);

// The block a message travels in: for WM_COPYDATA its data id (64-bit), its size (32-bit)
// and its bytes; for the others wParam and lParam (64-bit each); little-endian.
struct RemoteMessage {
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  ULONG_PTR copyId = 0;
  std::vector<BYTE> copyData;
};
// False with ERROR_NOT_SUPPORTED for a message that does not cross, ERROR_INVALID_PARAMETER
// for a WM_COPYDATA without its structure or too large to travel.
PGR_UI_API bool EncodeRemoteMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                    std::vector<BYTE>* block);
// The receiver's reading of what arrived: false for a message that does not cross or a
// block of the wrong size for it.
PGR_UI_API bool DecodeRemoteMessage(DWORD message, const BYTE* block, std::size_t size,
                                    RemoteMessage* out);

}  // namespace detail
}  // namespace pgr::ui
