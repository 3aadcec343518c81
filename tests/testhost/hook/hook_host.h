#pragma once
// The test Host's side of a hook-mode session, apart from its transport: the scenes and
// knobs it sends (commands 60 or 61 on one deflate stream for the session), the reference
// painter that follows every buffer sent, the expected screen and its tolerant areas as
// files for the tests, and the Guest's replies as they come.

#include <memory>
#include <string>
#include <vector>

#include "hook/hook_compiler.h"
#include "hook/hook_painter.h"
#include "hook/hook_replies.h"

namespace pgr_testhost::hook {

class HookHost {
 public:
  // The session switched to hook mode: a new deflate stream, as the Guest opens one.
  void Start();
  bool started() const { return deflater_ != nullptr; }

  // The commands of a scene's frames [first, last], painted as they go.
  std::vector<Bytes> Scene(const std::string& name, const HookOptions& options, int frames, bool deflate,
                           std::string* detail);
  // Error-path knobs: a buffer that draws, meets a bad record (stopping there unless the
  // record is one the stream only drops) and would draw again, then a buffer that draws.
  // Kinds: unknown, complement, version6, version10, subop5, subop6, vertices17, font50,
  // short, nested8080; and early (a drawing buffer before any initialisation, which
  // stops at once; no scene needed). The n-th knob draws 0xE02020, 0x20E020 and 0x2020E0, each XOR n,
  // at (0, 0), (40, 0) and (80, 0), 40 x 30 pixels each. Needs a scene first.
  std::vector<Bytes> Knob(const std::string& kind, bool deflate, std::string* detail);

  // The painter's screen as a binary PPM; the tolerant areas, a line each: kind ("shape" or
  // "font") and left top right bottom. Both written whole or not at all.
  bool SaveExpected(const std::string& path) const;
  bool SaveTolerant(const std::string& path) const;

  const HookPainter& painter() const { return painter_; }
  HookReplies replies;

 private:
  std::vector<Bytes> Frame(const std::vector<Bytes>& buffers, bool deflate);

  HookPainter painter_;
  std::unique_ptr<Deflater> deflater_;
  HookOptions options_;
  bool haveScene_ = false;
  int knobs_ = 0;
};

}  // namespace pgr_testhost::hook
