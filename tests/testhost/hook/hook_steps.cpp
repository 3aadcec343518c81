// The test Host's hook-mode steps: the switch to drawing commands, the Guest's greeting, and
// the scenes and knobs the scene compiler writes.

#include <algorithm>
#include <string>
#include <vector>

#include "guest_input_checker.h"
#include "guest_rc_records.h"
#include "hook/hook_host.h"
#include "host.h"
#include "lib/base/InteropConstants.h"
#include "screen/bitmap_encoder.h"

namespace ix = pgr::interop;

namespace pgr_testhost {

// Hook mode: `send hookmode` (graphics mode 2), `expect hookreplies` (the greeting:
// alpha=, colours=, budget=), `send hookscene` (scene=, width=, height=, frames=,
// deflate=, sprinkle=; save= the expected screen, tolerant= its tolerant areas) and
// `send hookknob` (kind=, deflate=, save=, tolerant=).
int Host::HookStep(const Step& s) {
  namespace hk = pgr_testhost::hook;
  // Start() runs ahead of the send, and the hookscene and hookknob branch refuses to go on until
  // started() holds, so this step has to come first in a script.
  if (s.verb == "send" && s.object == "hookmode") {
    hook_.Start();
    if (const BYTE rc = path_->Send(Bytes{25, 2, 0}, timeoutMs_); rc != 0) {
      Line("send hookmode", "failed (code " + std::to_string(rc) + ")");
      return kExitTransport;
    }
    Line("send hookmode", "sent 19 02: graphics mode 2");
    return kExitDone;
  }
  if (s.verb == "expect" && s.object == "hookreplies") {
    std::size_t records = 0, messages = 0;
    // The replies live in hook_, so a greeting may be spread over several messages and records and
    // still add up. If they are already complete, nothing is received and only the check below
    // runs again.
    while (!hook_.replies.complete()) {
      Bytes record;
      // The timeout is passed to each receive separately, so a greeting in several records may
      // take longer than timeoutMs_ in total.
      const BYTE rc = path_->Receive(&record, timeoutMs_, ix::kGuestReceiveBytes);
      if (rc != 0)
        return Mismatch(s, "no record after " + std::to_string(records) + " (code " + std::to_string(rc) + ")");
      ++records;
      std::string why;
      if (input_ && !input_->Feed(record, &why)) return Mismatch(s, why);
      std::vector<pgr_testhost::rc::GuestCommand> commands;
      if (!pgr_testhost::rc::WalkGuestRecord(record, &commands, &why)) return Mismatch(s, why);
      for (const auto& c : commands) {
        if (c.code != '<') continue;
        // The length is a little-endian word after the command code: bytes 2C 01 give 300. The
        // payload starts at offset + 3, and a length of 0 or above 4999 ends the step before it is
        // read.
        const std::size_t n = record[c.offset + 1] | record[c.offset + 2] << 8;
        if (n == 0 || n > 4999) return Mismatch(s, "a hook message of " + std::to_string(n) + " bytes");
        ++messages;
        if (!hk::ReadHookRecords(record.data() + c.offset + 3, n, &hook_.replies, &why)) return Mismatch(s, why);
      }
    }
    const hk::HookReplies& r = hook_.replies;
    // alpha= left out is passed as -1, while colours= and budget= fall back to 16777216 and 8192.
    const std::string wrong = hk::CheckGreeting(r, s.Has("alpha") ? static_cast<int>(Num(s, "alpha", 0)) : -1,
                                                static_cast<std::int32_t>(Num(s, "colours", 16777216)),
                                                static_cast<std::uint16_t>(Num(s, "budget", 8192)));
    if (!wrong.empty()) return Mismatch(s, wrong);
    Line("expect hookreplies", "matched capability " + HexWord(r.flags) + ", display colours " +
                                   std::to_string(r.colours) + ", budget " + std::to_string(r.budgetKiB) +
                                   " KiB, resource, inventory (" + std::to_string(r.absent) + " absent, " +
                                   std::to_string(r.present) + " present) in " + std::to_string(messages) +
                                   " messages of " + std::to_string(records) + " records");
    return kExitDone;
  }
  if (s.verb == "send" && (s.object == "hookscene" || s.object == "hookknob")) {
    if (!hook_.started()) return Mismatch(s, "hook mode was not switched on");
    std::vector<Bytes> commands;
    std::string detail;
    const bool deflate = Num(s, "deflate", 0) != 0;
    try {
      if (s.object == "hookscene") {
        hk::HookOptions o;
        // The step's own width= wins, then a nonzero screenWidth_, then 1024; the height follows
        // the same order.
        o.width = static_cast<int>(Num(s, "width", screenWidth_ ? screenWidth_ : 1024));
        o.height = static_cast<int>(Num(s, "height", screenHeight_ ? screenHeight_ : 768));
        o.sprinkle = Num(s, "sprinkle", 1) != 0;
        commands = hook_.Scene(s.Get("scene", "desktop"), o, static_cast<int>(Num(s, "frames", 0)), deflate, &detail);
      } else {
        commands = hook_.Knob(s.Get("kind"), deflate, &detail);
      }
    } catch (const std::exception& e) {
      // Scenes throw when the screen is too small or the name is unknown. Compiling ends before
      // the first send, so a refusal leaves the Guest without a partial scene.
      return Mismatch(s, std::string("the hook compiler refuses: ") + e.what());
    }
    // A recvSize of 0 counts as not given. The limit is never above 42000: 16384 stays 16384, but
    // 65535 becomes 42000.
    const std::size_t receive = guestInit_.recvSize ? std::min<std::size_t>(guestInit_.recvSize, 42000) : 42000;
    std::size_t sent = 0;
    // Packing to receive - 1 keeps one byte free for the zero appended to each record, so a full
    // record still fits the limit.
    for (Bytes& record : pgr_testhost::screen::PackRecords(commands, receive - 1)) {
      record.push_back(0);
      if (const BYTE rc = path_->Send(record, timeoutMs_); rc != 0) {
        Line("send " + s.object, "failed (code " + std::to_string(rc) + ")");
        return kExitTransport;
      }
      ++sent;
    }
    // The files are written after the last record has gone out, so a failed send leaves neither of
    // them behind, and a failed write is reported although the Guest has the whole scene.
    if (s.Has("tolerant") && !hook_.SaveTolerant(s.Get("tolerant"))) return Mismatch(s, "cannot write " + s.Get("tolerant"));
    if (s.Has("save") && !hook_.SaveExpected(s.Get("save"))) return Mismatch(s, "cannot write " + s.Get("save"));
    Line("send " + s.object, "sent " + detail + " in " + std::to_string(sent) + " records");
    return kExitDone;
  }
  return Mismatch(s, "no such hook step");
}

}  // namespace pgr_testhost
