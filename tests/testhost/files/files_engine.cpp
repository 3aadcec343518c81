/*
 * Starts and stops the transfer engine and routes its application messages to one FilesApp. The
 * registered routine receives only the message, so it finds the app through an atomic pointer, set
 * before the engine starts and cleared after it has shut down.
 */
#include "files_engine.h"

#include <atomic>
#include <cstring>

#include "files_app.h"
#include "lib/qfm/qfm_engine.h"
#include "lib/qfm/qfm_post.h"

namespace pgr_testhost::files {

// FilesApp reads the message as raw bytes at fixed offsets; a moved field in the engine's struct
// must stop the build here.
static_assert(sizeof(QfmUserMessage) == kFilesMessageBytes);
static_assert(offsetof(QfmUserMessage, number) == kFilesMessageNumberAt);
static_assert(offsetof(QfmUserMessage, node) == kFilesMessagePeerAt);
static_assert(offsetof(QfmUserMessage, payload) == kFilesMessagePayloadAt);
static_assert(offsetof(QfmUserMessage, channel) == kFilesMessageChannelAt);

namespace {

std::atomic<FilesApp*> g_app{nullptr};
std::uint32_t g_procId = 0;

std::uint32_t FilesUserProc(QfmUserMessage* message) {
  FilesApp* app = g_app.load();
  return app ? app->Answer(reinterpret_cast<std::uint8_t*>(message)) : 0;
}

}  // namespace

bool FilesStartEngine(FilesApp* app, std::string* error) {
  g_app.store(app);
  InitQfm(0);
  QfmInitBlock block{};
  block.version = kQfmInitVersion;
  g_procId = QfmRegisterUserProc(&FilesUserProc);
  block.userProc = g_procId;
  block.eventMask = kQfmMaskActions | kQfmMaskRights | kQfmMaskErrors | kQfmMaskTransferStatus |
                    kQfmMaskFileBoxRights;
  std::strcpy(block.localPath, "./");
  std::strcpy(block.remotePath, "./");
  block.kind = 0;
  const std::uint16_t rc = QfmInit(&block);
  if (rc != 0) {
    *error = "the transfer engine did not start (QfmInit " + std::to_string(rc) + ")";
    g_app.store(nullptr);
    return false;
  }
  return true;
}

void FilesStopEngine() {
  // Shut down first, so that the routine and its app stay reachable while the engine ends its
  // sessions.
  QfmShutdown();
  if (g_procId != 0) QfmUnregisterUserProc(g_procId);
  g_procId = 0;
  g_app.store(nullptr);
}

}  // namespace pgr_testhost::files
