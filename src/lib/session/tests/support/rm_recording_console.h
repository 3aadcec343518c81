#pragma once
// A management console for the bridge's tests: it registers itself as the kind-0 console
// (once per process; the entry points reach whichever recording console is current),
// records every block it gets back and every start, stop and inventory notice, and answers
// as scripted: the start status, and a hook run on every block that comes back (the test
// may post further blocks from it, as a console does from its session events).
//
// The console owns the blocks and buffers it makes until it is destroyed, so a block the
// bridge hands back late is never freed under it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/session/rm_bridge.h"

class RmRecordingConsole {
 public:
  // What one block looked like when it came back.
  struct Returned {
    RmSession* session;
    RmCommandBlock* block;
    BYTE command;
    BYTE result;
    DWORD valueA;
    DWORD valueB;
    DWORD sequence;
    std::vector<BYTE> data;  // for a receive block: the bytes received
  };
  struct Start {
    RmSession* session;
    DWORD startValue;
    std::vector<BYTE> parameters;
  };

  RmRecordingConsole() {
    Register();
    Current() = this;
  }
  ~RmRecordingConsole() {
    if (Current() == this) Current() = nullptr;
  }
  RmRecordingConsole(const RmRecordingConsole&) = delete;
  RmRecordingConsole& operator=(const RmRecordingConsole&) = delete;

  // ---- the script ----
  std::int32_t startStatus = 0;
  std::function<void(const Returned&)> onReturned;

  // ---- what was recorded ----
  std::vector<Returned> Returns() {
    std::lock_guard<std::mutex> hold(lock_);
    return returned_;
  }
  std::vector<Start> Starts() {
    std::lock_guard<std::mutex> hold(lock_);
    return starts_;
  }
  std::vector<RmSession*> Stops() {
    std::lock_guard<std::mutex> hold(lock_);
    return stops_;
  }
  std::vector<std::pair<std::int32_t, std::string>> Inventories() {
    std::lock_guard<std::mutex> hold(lock_);
    return inventories_;
  }
  void ClearReturns() {
    std::lock_guard<std::mutex> hold(lock_);
    returned_.clear();
  }

  // ---- the console's own blocks ----
  RmCommandBlock* NewData(const std::vector<BYTE>& bytes, DWORD valueA = 0) {
    auto buffer = std::make_unique<std::vector<BYTE>>(bytes);
    RmCommandBlock* block = NewBlock(rm_cmd::kData);
    block->data = buffer->data();
    block->length = static_cast<DWORD>(buffer->size());
    block->valueA = valueA;
    KeepBuffer(std::move(buffer));
    return block;
  }
  // A receive block; the console's own size unless told.
  RmCommandBlock* NewReceive(DWORD room = kReceiveRoom, DWORD valueA = 0, DWORD valueB = 0) {
    auto buffer = std::make_unique<std::vector<BYTE>>(room);
    RmCommandBlock* block = NewBlock(rm_cmd::kReceive);
    block->data = buffer->data();
    block->length = room;
    block->valueA = valueA;
    block->valueB = valueB;
    KeepBuffer(std::move(buffer));
    return block;
  }
  RmCommandBlock* NewBlock(BYTE command) {
    auto block = std::make_unique<RmCommandBlock>();
    block->command = command;
    RmCommandBlock* raw = block.get();
    std::lock_guard<std::mutex> hold(lock_);
    blocks_.push_back(std::move(block));
    return raw;
  }
  // Hands a block to the bridge through the call-back the console was given.
  DWORD Command(RmSession* session, RmCommandBlock* block) {
    return command_ != nullptr ? command_(session, block) : 0xFFFFFFFFu;
  }
  RmInventoryCallback InventoryCallback() const { return inventory_; }
  RmKindCallback KindCallback() const { return kind_; }
  RmStopCallback StopCallback() const { return stop_; }

  static constexpr DWORD kReceiveRoom = 16384;

 private:
  static RmRecordingConsole*& Current() {
    static RmRecordingConsole* current = nullptr;
    return current;
  }

  static void Register() {
    RmEntryPoints entries;
    entries.start = &StartEntry;
    entries.stop = &StopEntry;
    entries.sessionEvent = &EventEntry;
    entries.sessionStatus = [](RmSession*, DWORD) -> DWORD { return 0; };
    entries.inventoryAvailable = &InventoryEntry;
    RM_InitSessionTypeStatic(0, true, entries);
  }

  static std::int32_t StartEntry(RmSession* session, const BYTE* parameters, DWORD startValue,
                                 RmCommandCallback command, RmInventoryCallback inventory,
                                 RmKindCallback kind, RmStopCallback stop) {
    RmRecordingConsole* self = Current();
    if (self == nullptr) return -2;
    std::lock_guard<std::mutex> hold(self->lock_);
    self->command_ = command;
    self->inventory_ = inventory;
    self->kind_ = kind;
    self->stop_ = stop;
    self->starts_.push_back(Start{
        session, startValue,
        std::vector<BYTE>(parameters, parameters + RmSession::kStartParameterBytes)});
    return self->startStatus;
  }

  static DWORD StopEntry(RmSession* session) {
    RmRecordingConsole* self = Current();
    if (self == nullptr) return 0;
    std::lock_guard<std::mutex> hold(self->lock_);
    self->stops_.push_back(session);
    return 0;
  }

  static DWORD EventEntry(RmSession* session, RmCommandBlock* block) {
    RmRecordingConsole* self = Current();
    if (self == nullptr || block == nullptr) return 0;
    Returned r{session,       block,         block->command,  block->result,
               block->valueA, block->valueB, block->sequence, {}};
    if (block->command == rm_cmd::kReceive && block->result == rm_result::kDone &&
        block->data != nullptr) {
      r.data.assign(block->data, block->data + block->length);
    }
    std::function<void(const Returned&)> hook;
    {
      std::lock_guard<std::mutex> hold(self->lock_);
      self->returned_.push_back(r);
      hook = self->onReturned;
    }
    if (hook) hook(r);
    return 0;
  }

  static void InventoryEntry(RmSession*, std::int32_t value, const char* fileName) {
    RmRecordingConsole* self = Current();
    if (self == nullptr) return;
    std::lock_guard<std::mutex> hold(self->lock_);
    self->inventories_.emplace_back(value, fileName != nullptr ? fileName : "");
  }

  void KeepBuffer(std::unique_ptr<std::vector<BYTE>> buffer) {
    std::lock_guard<std::mutex> hold(lock_);
    buffers_.push_back(std::move(buffer));
  }

  std::mutex lock_;
  RmCommandCallback command_ = nullptr;
  RmInventoryCallback inventory_ = nullptr;
  RmKindCallback kind_ = nullptr;
  RmStopCallback stop_ = nullptr;
  std::vector<Returned> returned_;
  std::vector<Start> starts_;
  std::vector<RmSession*> stops_;
  std::vector<std::pair<std::int32_t, std::string>> inventories_;
  std::vector<std::unique_ptr<RmCommandBlock>> blocks_;
  std::vector<std::unique_ptr<std::vector<BYTE>>> buffers_;
};
