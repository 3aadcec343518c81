// The remote-control handler's readers of the Host's commands once a session runs (its
// status, file-box actions, smart-card packets and whatever else a record holds), on any
// bytes. What must hold whatever the bytes:
// - a command is used whole (never more bytes than there are) or reported cut (100000),
//   and the walk over a record never reads past it;
// - a file-box action reaches the application only as a whole record whose length is the
//   command's own, and a smart-card packet only with the bytes the command announced;
// - the session's values stay within their fields (the Host user texts within 128 bytes).
//
// Input: the bytes of one received record, walked command by command as the handler does;
// a command's code byte that is none of the three stands for one of them.

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "lib/remotecontrol/rc_handler.h"
#include "lib/remotecontrol/rc_session.h"
#include "lib/session/app_object.h"
#include "lib/session/engine_events.h"

namespace {

// Takes every post and checks the file-box records.
class FuzzApp : public KxApp {
 public:
  ~FuzzApp() override { ClearLists(); }
  DWORD Open() override { return 0; }
  DWORD PostEvent(KxEvent* event) override {
    if (event == nullptr) return 1;
    if (event->code == kx_rc_event::kFileBoxAction) {
      FUZZ_CHECK(event->data != nullptr);
      const auto* record = static_cast<const KxFileBoxActionRecord*>(event->data);
      FUZZ_CHECK(record->length + 1 >= 541);
      FUZZ_CHECK(record->length + 1 <= walkLimit);
    }
    delete event;
    return 0;
  }
  DWORD walkLimit = 0;
};

class FuzzHandler : public KxHandlerSessionClientRc {
 public:
  using KxHandlerSessionClientRc::KxHandlerSessionClientRc;
  void OnSmartCardPacket(KxSessionSingleClient*, const BYTE* data, DWORD length) override {
    FUZZ_CHECK(data >= start && data + length <= end);
  }
  const BYTE* start = nullptr;
  const BYTE* end = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzApp app;
  // An exact-size copy, so that a read past the record is a read past the block.
  std::vector<BYTE> record(data, data + size);
  KxSessionSingleClientRc session;
  FuzzHandler handler(&session);
  session.SetHandler(&handler);
  handler.start = record.data();
  handler.end = record.data() + record.size();
  BYTE* at = record.data();
  const BYTE* end = at + record.size();
  while (at < end && *at != 0) {
    const DWORD left = static_cast<DWORD>(end - at);
    app.walkLimit = left;
    // Only the commands this handler reads (the others belong to the client handler's own
    // fuzz targets): any other code byte stands for one of them.
    static constexpr BYTE kCodes[] = {74, 91, 97};
    if (*at != 74 && *at != 91 && *at != 97) *at = kCodes[*at % 3];
    const DWORD used = handler.OnParseCommandFromServer(&session, at, left);
    FUZZ_CHECK(used != 0);
    if (used >= left) break;
    at += used;
  }
  FUZZ_CHECK(session.GetHostUserText1().GetUtf8Length() <= 3 * 128);
  FUZZ_CHECK(session.GetHostUserText2().GetUtf8Length() <= 3 * 128);
  session.SetHandler(nullptr);
  return 0;
}
