#pragma once
// What the Host-command parser asks of the session, its drawing window and the screen
// reader, in one place: the parser's steps call these, and each is the one spot that knows
// how the other side does it. A step the other side cannot do yet does nothing.

#include <cstdint>
#include <memory>
#include <span>

#include "lib/remotecontrol/rc_host_codec.h"
#include "platform/sys/types.h"

class KxSessionSingleClientRc;
class KxWindow;
struct KxCompressState;
struct KxPackContext;

namespace kx_rc_link {

// ---- the session ----
void SetHostScreenMode(KxSessionSingleClientRc* session, DWORD mode);
// Stores the Host's screen size and tells the application (11102).
void SetHostScreenSize(KxSessionSingleClientRc* session, DWORD width, DWORD height);
void SetGraphicsModeActual(KxSessionSingleClientRc* session, DWORD mode);
void ApplyCursorShape(KxSessionSingleClientRc* session, const BYTE* shape, DWORD length);
void ApplyHostPointerPosition(KxSessionSingleClientRc* session, int x, int y);
void ClearScreenBlank(KxSessionSingleClientRc* session);
// The Host's monitors; index is the 1-based place of the current id, 0 when it is not
// listed.
void StoreMonitors(KxSessionSingleClientRc* session, DWORD currentId, WORD index,
                   std::span<const HostMonitor> monitors);
void PrepareClearedToGo(KxSessionSingleClientRc* session);
// The screen is about to be made anew: the recorder pauses and restarts with it.
void PauseRecorderForNewScreen(KxSessionSingleClientRc* session);
bool HasPendingInput(KxSessionSingleClientRc* session);
struct CacheSettings {
  BYTE mode = 0;
  DWORD bytes = 0;
  DWORD kilobytes = 0;
  bool strict = false;
};
CacheSettings GetCacheSettings(KxSessionSingleClientRc* session);
// Hook mode: the session's drawing-command client starts over the session's window and
// takes the handler's drawing commands; it stops when another graphics mode comes.
void StartHookClient(KxSessionSingleClientRc* session, class KxHandlerSessionClientRc* handler);
void StopHookClient(KxSessionSingleClientRc* session);
// The drawing-command client's screen bitmap goes: a bitmap-mode or text screen takes its
// place (a session keeps one screen).
void DropHookScreen(KxSessionSingleClientRc* session);

// ---- the drawing window ----
void GetTextCellSize(KxWindow* window, int* width, int* height);
// The text screen: a 64 x 64 one-bit tile with the colours 0 and 0xFFFFFFFF and a screen
// bitmap of width x height. False when either could not be made.
bool CreateTextSurface(KxWindow* window, int width, int height);
void FreeBitmaps(KxWindow* window);
void DrawTextCell(KxWindow* window, int x, int y, int width, int height, BYTE character,
                  DWORD foreground, DWORD background);
void InvalidateAll(KxWindow* window);
bool CreateImage(KxWindow* window, int blockWidth, int blockHeight, int colourBits,
                 DWORD imageValue, const BYTE* palette, WORD paletteSize);
bool CreateBitmap(KxWindow* window, int width, int height, int colourBits);
void InstallPalette(KxWindow* window, const BYTE* palette, WORD paletteSize);
// Reads the screen block whose top-left pixel is (x, y) (bytes long) into `out`.
bool ReadBlock(KxWindow* window, int x, int y, DWORD bytes, BYTE* out);
// Copies a decoded block into the tile and paints it at (x, y).
void PaintBlock(KxWindow* window, const BYTE* pixels, DWORD bytes, int x, int y, int width,
                int height);

}  // namespace kx_rc_link

// The screen reader as the parser drives it.
class KxRcScreenReaderLink {
 public:
  struct Settings {
    KxCompressState* unpackState = nullptr;
    KxPackContext* packContext = nullptr;
    BYTE compressLevel = 0;
    BYTE compressMode = 0;
    BYTE jpegLevel = 0;
    DWORD colourBits = 0;
    DWORD screenWidth = 0;
    DWORD screenHeight = 0;
    DWORD blockWidth = 0;
    DWORD blockHeight = 0;
    BYTE cacheMode = 0;
    DWORD cacheBytes = 0;
    DWORD featureList = 0;
    DWORD featureListEx = 0;
    DWORD featureListEx2 = 0;
    DWORD featureListEx3 = 0;
    DWORD guestFlags = 0;
    DWORD guestFlagsEx = 0;
    DWORD guestFlagsEx2 = 0;
    DWORD flags = 0;  // 8: the cache is strict
  };
  struct Block {
    const BYTE* pixels = nullptr;
    DWORD bytes = 0;
    int column = 0, row = 0, width = 0, height = 0;
  };

  KxRcScreenReaderLink();
  ~KxRcScreenReaderLink();
  bool Running() const;
  void Reset();
  bool Start(const Settings& settings);
  // The delta buffer of a code-100 command (null when the reader has none).
  BYTE* DeltaBuffer(DWORD bytes);
  // Decodes one rectangle command: false on failure; `used` the bytes it took, `block`
  // the decoded block when there is one.
  bool Decode(const BYTE* command, DWORD left, DWORD* used, Block* block, bool* hasBlock);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
