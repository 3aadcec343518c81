#include "lib/rm/rm_console.h"

#include <map>
#include <mutex>
#include <new>
#include <set>

#include "lib/session/engine_object.h"

namespace {

struct ConsoleSession {
  RmCommandCallback command = nullptr;
  RmInventoryCallback inventory = nullptr;
  RmKindCallback kind = nullptr;
  RmStopCallback stop = nullptr;
};

std::mutex g_lock;
std::map<const RmSession*, ConsoleSession> g_sessions;
// The blocks the console made and has not freed.
std::set<RmCommandBlock*> g_blocks;

}  // namespace

std::int32_t RMCStartSession(RmSession* session, const BYTE* /*startParameters*/,
                             DWORD /*startValue*/, RmCommandCallback command,
                             RmInventoryCallback inventory, RmKindCallback kind,
                             RmStopCallback stop) {
  if (session == nullptr || command == nullptr) return -1;
  RmConsoleLanguageEnter();
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_sessions[session] = ConsoleSession{command, inventory, kind, stop};
  }
  RmConsoleLanguageLeave();
  KxDebugTrace("RMCStartSession ");
  return 0;
}

DWORD RMCStopSession(RmSession* session) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_sessions.erase(session);
  return 0;
}

DWORD RMCSessionEvent(RmSession* /*session*/, RmCommandBlock* block) {
  // Only the console's own blocks are freed here; the bridge frees its copies itself.
  RmConsoleFreeBlock(block);
  return 0;
}

DWORD RMCKovraSessionStatus(RmSession* /*session*/, DWORD /*status*/) { return 0; }

void RMCInventoryAvailable(RmSession* /*session*/, std::int32_t value, const char* /*fileName*/) {
  KxDebugTrace("RMCInventoryAvailable %d ", static_cast<int>(value));
}

bool RmConsoleRegister() {
  RmEntryPoints entries;
  entries.start = &RMCStartSession;
  entries.stop = &RMCStopSession;
  entries.sessionEvent = &RMCSessionEvent;
  entries.sessionStatus = &RMCKovraSessionStatus;
  entries.inventoryAvailable = &RMCInventoryAvailable;
  return RM_InitSessionTypeStatic(0, true, entries);
}

bool RmConsoleHasSession(const RmSession* session) {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_sessions.count(session) != 0;
}

RmCommandBlock* RmConsoleNewBlock(BYTE command) {
  auto* block = new (std::nothrow) RmCommandBlock;
  if (block == nullptr) return nullptr;
  block->command = command;
  std::lock_guard<std::mutex> hold(g_lock);
  g_blocks.insert(block);
  return block;
}

RmCommandBlock* RmConsoleNewReceiveBlock() {
  auto* buffer = new (std::nothrow) BYTE[kRmConsoleReceiveBytes];
  if (buffer == nullptr) return nullptr;
  RmCommandBlock* block = RmConsoleNewBlock(0x95);
  if (block == nullptr) {
    delete[] buffer;
    return nullptr;
  }
  block->data = buffer;
  block->length = kRmConsoleReceiveBytes;
  return block;
}

bool RmConsoleFreeBlock(RmCommandBlock* block) {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (block == nullptr || g_blocks.erase(block) == 0) return false;
  }
  if (block->command == 0x95) delete[] block->data;
  delete block;
  return true;
}
