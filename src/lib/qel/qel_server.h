#pragma once
// The key-exchange server: the side that answers key exchanges, behind the key-exchange
// RPC server (qel_rpc.h). Every complete request reaches QEL2CserverPost, which hands it
// to the offer, KEYSIGN or KEYKILL processing and hands back the reply. A server handle is
// made by the first OFFER of a family (or by a KEYSIGN that adds a member), kept busy
// across each request and released by the release call after its reply went out.
//
// Server handle states: 0 new, 1 rejected (waiting for a REOFFER), 3 offer done (waiting
// for KEYSIGN), 5 active.

#include <cstdint>

#include "lib/qel/qel_handles.h"
#include "platform/sys/types.h"

// Module start and stop: the RPC server runs when the configuration asks for it.
bool QelServerStart();
void QelServerStop();

// The RPC server's post routine (QelServerPostRoutine), entered with the key-exchange lock
// held once: the offer processing gives it up while the parameter jobs run. `header`
// bytes 18..25 are the client's transport address. 624 with a reply, 622 on the retry
// call, 623 for an unknown opcode, 0 for the release and skip calls, else an error.
WORD QEL2CserverPost(bool retry, bool skip, BYTE opcode, const BYTE* request, DWORD units,
                     const BYTE** reply, DWORD* replyUnits, const BYTE* header);

// Inside. OFFER (opcode 1) or REOFFER (2): 0 with the offer reply or the rejection.
WORD ServerProcessOpcodeOffer(BYTE opcode, const BYTE* message, DWORD units,
                              const BYTE** reply, DWORD* replyUnits, const BYTE* header);
// Inside. 0 with the own KEYSIGN as the reply.
WORD QelServerKeySign(const BYTE* message, DWORD units, const BYTE** reply,
                      DWORD* replyUnits);

// The exchange context of a family root, for either side. Inside, on a busy root.
// Starts it for the root's choice (client or server descriptor by the root's side; a
// server places the client's value from the work block's incoming offer first): 601
// without a parameter descriptor, 617 with a kill pending, else the parameter code's error.
WORD QEL0PkInit(QEL2CHandle* root);
// Wait until the own public value, or the shared secret, is ready: 0 or the context's
// error. They wait on the parameter jobs; call them without the key-exchange lock where
// others may need it meanwhile.
WORD QelPkWaitOwnValue(QEL2CHandle* root);
WORD QelPkWaitSecret(QEL2CHandle* root);
// Releases a started exchange context (waits for its jobs). Nothing when none was started.
void QelPkFinish(QEL2CHandle* root);
