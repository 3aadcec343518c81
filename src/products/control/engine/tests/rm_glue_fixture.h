#pragma once
// A remote-control session of a control's, with its own handler, and the records of its
// remote-management conversation as the session would send them and the Host answer them.

#include <gtest/gtest.h>

#include <vector>

#include "lib/base/kx_wire_le.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/remotecontrol/rm_handler_client.h"
#include "lib/rm/rm_console.h"
#include "lib/session/phonebook_entry_engine.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/engine/app_ravix.h"
#include "products/control/engine/control_handlers.h"
#include "products/control/tests/control_app_fixture.h"

namespace pgr::control_test {

// A remote-control session of the control's with its own handler; its entry is set by an
// open that stops at the missing address.
struct RcSession {
  RcSession() {
    entry = new KxEnginePhonebookEntry();
    session.Open(entry, 0);
    handler = new KxHandlerSessionClientRcX(&session);
    session.SetHandler(handler);
  }
  ~RcSession() {
    session.SetHandler(nullptr);
    delete handler;  // ends a conversation still running
  }
  KxSessionSingleClientRc session;
  KxEnginePhonebookEntry* entry;
  KxHandlerSessionClientRcX* handler;
};

// The records the session would send now.
inline std::vector<BYTE> Outgoing(KxHandlerSessionClientRc& handler) {
  std::vector<BYTE> buffer(4096);
  const DWORD written = handler.FillRemoteManagementRecords(buffer.data(), 4096);
  buffer.resize(written);
  return buffer;
}

// The Host's answer to the record with `sequence`.
inline void HostAnswers(KxSessionSingleClientRc& session, KxHandlerSessionClientRc& handler,
                 DWORD sequence, BYTE value) {
  std::vector<BYTE> r(14);
  r[0] = rm_record::kTagServer;
  r[1] = rm_record::kAnswer;
  r[3] = rm_record::kEncodingPlain;
  KxStoreLe32(&r[5], sequence);
  KxStoreLe32(&r[9], 1);
  r[13] = value;
  ASSERT_EQ(handler.OnParseCommandFromServer(&session, r.data(), 14), 14u);
}

// Starts the handler's conversation and has the Host accept it.
inline void StartConversation(RcSession& rc) {
  ASSERT_TRUE(QRavixModule::Instance().RegisterRmConsole(false));
  ASSERT_EQ(rc.handler->StartRemoteManagement(QRavix::X::Networker::kRmStartValue, nullptr), 0);
  const std::vector<BYTE> start = Outgoing(*rc.handler);
  ASSERT_GE(start.size(), 13u);
  ASSERT_EQ(start[1], rm_record::kStart);
  HostAnswers(rc.session, *rc.handler, KxLoadLe32(&start[5]), 0);
  ASSERT_TRUE(RmSessionStarted(rc.handler->GetRemoteManagementHandler()->GetRmSession()));
  RmConsoleTakeReturns();
}

}  // namespace pgr::control_test
