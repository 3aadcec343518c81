#pragma once
// The remote-management console's entry points, as the remote-management bridge binds
// them (RmConsoleRegister registers them once per process), and the console's command
// blocks.
//
// So far the console runs no snap-ins: it accepts the conversation the bridge starts,
// takes back the blocks it made, and ends when the bridge stops it. It posts no receive
// buffers, so whatever a Host sends it is answered as dropped (9), never as delivered.
// The snap-ins, their operations and the inventory viewer come with the console.
//
// Threads: the bridge calls these from the remote-control session's threads and the
// control's; each takes the console's own lock and calls nothing back while holding it.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/session/rm_bridge.h"
#include "platform/sys/types.h"

// The room of the console's receive blocks (command 0x95).
inline constexpr DWORD kRmConsoleReceiveBytes = 16384;

// Kind 0 start: keeps the call-backs for the session; 0 when the console started.
std::int32_t RMCStartSession(RmSession* session, const BYTE* startParameters, DWORD startValue,
                             RmCommandCallback command, RmInventoryCallback inventory,
                             RmKindCallback kind, RmStopCallback stop);
// The conversation ends: the console forgets the session. 0.
DWORD RMCStopSession(RmSession* session);
// A block comes back with its result or received data; the console frees the blocks it
// made. 0.
DWORD RMCSessionEvent(RmSession* session, RmCommandBlock* block);
// The remote-control session's status changed: nothing to show yet. 0.
DWORD RMCKovraSessionStatus(RmSession* session, DWORD status);
// The Host's inventory arrived (value -1: none comes).
void RMCInventoryAvailable(RmSession* session, std::int32_t value, const char* fileName);

// Registers the entry points above as the kind-0 console; true when they (or entry points
// registered before) are in place.
bool RmConsoleRegister();
// Whether the console holds a conversation for the session.
bool RmConsoleHasSession(const RmSession* session);

// A block the console makes and later frees (when it comes back); a receive block gets a
// buffer of kRmConsoleReceiveBytes.
RmCommandBlock* RmConsoleNewBlock(BYTE command);
RmCommandBlock* RmConsoleNewReceiveBlock();
// A data block (command 0x94) carrying the console's own copy of `length` bytes of `data`,
// with `valueA`; the copy goes with the block when it is freed.
RmCommandBlock* RmConsoleNewDataBlock(const void* data, DWORD length, DWORD valueA);
// Frees a block the console made (and its receive buffer or data copy); false for any
// other block.
bool RmConsoleFreeBlock(RmCommandBlock* block);
// The console's blocks not yet freed.
std::size_t RmConsoleBlocksHeld();

// What reached the console, in order, until the console's windows show it: each block
// that came back (with its result) and each inventory notice.
struct RmConsoleReturn {
  const RmSession* session;
  BYTE command;
  BYTE result;
  DWORD valueA;
  DWORD valueB;
  std::string data;  // a data block's bytes, as sent
};
struct RmConsoleInventory {
  const RmSession* session;
  std::int32_t value;
  std::string fileName;
};
std::vector<RmConsoleReturn> RmConsoleTakeReturns();
std::vector<RmConsoleInventory> RmConsoleTakeInventories();
