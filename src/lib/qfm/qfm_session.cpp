// The serving transfer sessions. Until the comm objects are in, an open makes no session
// and gets no answer.

#include "lib/qfm/qfm_service.h"
#include "lib/qfm/qfm_session.h"

FTOpenResult FTOpenSession(const QfmOpenRequest& request, const BYTE answer[kQfmOpenParamsSize]) {
  (void)request;
  (void)answer;
  return FTOpenResult::kNoSession;
}

void FTEndAllSessions() {}
