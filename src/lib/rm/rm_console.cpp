#include "lib/rm/rm_console.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <utility>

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
// The blocks the console made and has not freed, and those whose data is the console's.
std::set<RmCommandBlock*> g_blocks;
std::set<RmCommandBlock*> g_ownedData;
// Not yet shown anywhere: kept for whoever watches the console.
std::vector<RmConsoleReturn> g_returns;
std::vector<RmConsoleInventory> g_inventories;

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

DWORD RMCSessionEvent(RmSession* session, RmCommandBlock* block) {
  if (block == nullptr) return 0;
  RmConsoleReturn seen{session, block->command, block->result, block->valueA, block->valueB, {}};
  if (block->command == rm_cmd::kData && block->data != nullptr) {
    seen.data.assign(reinterpret_cast<const char*>(block->data), block->length);
  }
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_returns.push_back(std::move(seen));
  }
  // Only the console's own blocks are freed here; the bridge frees its copies itself.
  RmConsoleFreeBlock(block);
  return 0;
}

DWORD RMCKovraSessionStatus(RmSession* /*session*/, DWORD /*status*/) { return 0; }

void RMCInventoryAvailable(RmSession* session, std::int32_t value, const char* fileName) {
  KxDebugTrace("RMCInventoryAvailable %d ", static_cast<int>(value));
  std::lock_guard<std::mutex> hold(g_lock);
  g_inventories.push_back({session, value, fileName != nullptr ? fileName : ""});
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

RmCommandBlock* RmConsoleNewDataBlock(const void* data, DWORD length, DWORD valueA) {
  if (data == nullptr && length != 0) return nullptr;
  auto* copy = new (std::nothrow) BYTE[length != 0 ? length : 1];
  if (copy == nullptr) return nullptr;
  if (length != 0) std::memcpy(copy, data, length);
  RmCommandBlock* block = RmConsoleNewBlock(rm_cmd::kData);
  if (block == nullptr) {
    delete[] copy;
    return nullptr;
  }
  block->data = copy;
  block->length = length;
  block->valueA = valueA;
  std::lock_guard<std::mutex> hold(g_lock);
  g_ownedData.insert(block);
  return block;
}

bool RmConsoleFreeBlock(RmCommandBlock* block) {
  bool ownsData;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (block == nullptr || g_blocks.erase(block) == 0) return false;
    ownsData = g_ownedData.erase(block) != 0;
  }
  if (block->command == rm_cmd::kReceive || ownsData) delete[] block->data;
  delete block;
  return true;
}

std::size_t RmConsoleBlocksHeld() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_blocks.size();
}

std::vector<RmConsoleReturn> RmConsoleTakeReturns() {
  std::lock_guard<std::mutex> hold(g_lock);
  return std::exchange(g_returns, {});
}

std::vector<RmConsoleInventory> RmConsoleTakeInventories() {
  std::lock_guard<std::mutex> hold(g_lock);
  return std::exchange(g_inventories, {});
}
