// The test Host's bitmap-mode screen steps: the scene library through the encoder, the error
// knobs, the interjections and the pointer shape, with the pictures the tests compare.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "lib/base/InteropConstants.h"
#include "input/guest_input_checker.h"
#include "screen/bitmap_encoder.h"
#include "screen/framebuffer.h"
#include "screen/interjection.h"
#include "screen/scenes.h"
#include "screen/screen_knobs.h"

namespace pgr_testhost {

namespace ix = pgr::interop;

ScreenCall Host::ScreenCallNow() const {
  ScreenCall c;
  c.features = features_, c.featuresEx = featuresEx_, c.featuresEx2 = featuresEx2_, c.featuresEx3 = featuresEx3_;
  c.screenWidth = screenWidth_, c.screenHeight = screenHeight_, c.cacheBlocks = cacheBlocks_;
  c.hostBuild = hostBuild_;
  c.guestInit = guestInit_;
  if (input_ && !input_->controls().empty()) c.guestJpeg = input_->controls().back().record.jpegLevel;
  return c;
}

namespace {

namespace sc = pgr_testhost::screen;

// What an opening screen's picture depends on.
std::string OpeningPictureKey(const Step& s, int width, int height, int bits) {
  return s.Get("scene", "desktop") + " " + std::to_string(Num(s, "seed", 1)) + " " + std::to_string(width) + "x" +
         std::to_string(height) + "x" + std::to_string(bits);
}

// The cache the Guest's session sets up from the init records: the Host's cache offer
// (ex2 bit 26) in MiB, else the older bandwidth offer (feature bit 18) from the Guest's
// byte 92 in quarters of a MiB.
// The Guest's entry always sets its size, so the cache is strict - under the bandwidth
// offer only with a Host build that knows strictness.
void GuestCache(const ScreenCall& c, std::uint8_t* mode, std::uint32_t* bytes, bool* strict) {
  *mode = 0;
  *bytes = 0;
  *strict = true;
  const bool offer = (c.featuresEx2 & (1u << 26)) != 0;
  if (!offer && (c.features & (1u << 18)) != 0) {
    *bytes = std::uint32_t{c.guestInit.flagB} << 18;
    *mode = (c.featuresEx & (1u << 13)) != 0 ? 2 : 1;
    *strict = c.hostBuild > 2002043;
  }
  if (offer) {
    *bytes = static_cast<std::uint32_t>(c.cacheBlocks != 0 ? c.cacheBlocks : c.guestInit.flagA) << 20;
    *mode = 3;
  }
  if (*bytes == 0) *mode = 0;
}

// The encoder's settings of a `send screen` step on a call: what the step names, else what
// the call decided.
sc::EncoderSettings OpeningSettings(const Step& s, const ScreenCall& c) {
  sc::EncoderSettings e;
  e.width = static_cast<int>(Num(s, "width", c.screenWidth ? c.screenWidth : 1024));
  e.height = static_cast<int>(Num(s, "height", c.screenHeight ? c.screenHeight : 768));
  e.colourBits = static_cast<std::uint8_t>(Num(s, "bits", 32));
  e.blockWidth = e.blockHeight = static_cast<std::uint8_t>(Num(s, "block", 64));
  e.compressLevel = static_cast<std::uint8_t>(Num(s, "compress", 3));
  e.jpegLevel = static_cast<std::uint8_t>(Num(s, "jpeg", c.guestJpeg));
  e.enhanced = Num(s, "enhanced", (c.featuresEx2 >> 13) & 1) != 0;
  std::uint8_t mode = 0;
  std::uint32_t bytes = 0;
  bool strict = false;
  GuestCache(c, &mode, &bytes, &strict);
  e.cacheMode = static_cast<std::uint8_t>(Num(s, "cachemode", mode));
  e.cacheSize = static_cast<std::uint32_t>(Num(s, "cachesize", bytes));
  e.cacheStrict = Num(s, "strict", strict ? 1 : 0) != 0;
  const bool hostEnh2 = (c.featuresEx3 & (1u << 25)) != 0 && (c.featuresEx & 1u) != 0;
  const bool guestEnh2 = (c.guestInit.flagsEx & (1u << 30)) != 0 && (c.guestInit.flagsEx2 & (1u << 12)) != 0;
  const bool agreed =
      e.enhanced && hostEnh2 && guestEnh2 && (e.cacheMode == 3 || e.cacheMode == 4) && e.cacheSize != 0;
  e.enhanced2Agreed = Num(s, "enh2", agreed ? 1 : 0) != 0;
  e.deltas = Num(s, "deltas", 1) != 0;
  e.subSample = static_cast<std::uint8_t>(Num(s, "subsample", 0));
  return e;
}

}  // namespace

// The opening screen's commands, made on a thread of their own a row of blocks at a time
// while the records already full go out: the Guest decodes the top of the screen while
// the Host still encodes the rest. The commands and records are those of one pass.
class OpeningEncoder {
 public:
  OpeningEncoder(sc::BitmapEncoder& encoder, const sc::Framebuffer& fb)
      : thread_([this, &encoder, &fb] { Run(encoder, fb); }) {}
  ~OpeningEncoder() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    thread_.join();
  }
  // The next command in order; false at the end. What the encoder threw is thrown here.
  bool Pop(Bytes* command) {
    std::unique_lock<std::mutex> hold(lock_);
    made_.wait(hold, [&] { return !queue_.empty() || done_; });
    if (queue_.empty()) {
      if (error_) std::rethrow_exception(error_);
      return false;
    }
    *command = std::move(queue_.front());
    queue_.pop_front();
    return true;
  }

 private:
  void Run(sc::BitmapEncoder& encoder, const sc::Framebuffer& fb) {
    std::exception_ptr error;
    try {
      const std::vector<int> blocks = encoder.ChangedBlocks(fb);
      const std::size_t row = static_cast<std::size_t>(std::max(1, encoder.geometry().columns));
      for (std::size_t at = 0; at < blocks.size(); at += row) {
        const std::vector<int> part(blocks.begin() + static_cast<std::ptrdiff_t>(at),
                                    blocks.begin() + static_cast<std::ptrdiff_t>(std::min(at + row, blocks.size())));
        std::vector<Bytes> commands = encoder.EncodeBlocks(fb, part, false);
        std::lock_guard<std::mutex> hold(lock_);
        if (stop_) break;
        for (Bytes& c : commands) queue_.push_back(std::move(c));
        made_.notify_one();
      }
    } catch (...) {
      error = std::current_exception();
    }
    Stamp("MARK opening screen encoded");
    std::lock_guard<std::mutex> hold(lock_);
    error_ = error;
    done_ = true;
    made_.notify_one();
  }

  std::mutex lock_;
  std::condition_variable made_;
  std::deque<Bytes> queue_;
  bool done_ = false;
  bool stop_ = false;
  std::exception_ptr error_;
  std::thread thread_;  // last: it starts once the rest is there
};

// The script's first opening screen of a given size, drawn and encoded before the call on
// the settings the script's init info gives with a Guest that asks for no JPEG and no
// cache; the call takes it when its own settings are those.
struct PreparedOpening {
  std::string key;  // OpeningPictureKey
  sc::EncoderSettings settings;
  std::unique_ptr<sc::Framebuffer> fb;
  std::unique_ptr<sc::Scene> scene;
  std::unique_ptr<sc::BitmapEncoder> encoder;  // null when the settings were refused
  std::vector<Bytes> start;                    // the encoder's Start
  std::unique_ptr<OpeningEncoder> blocks;      // last: it reads the encoder and the picture
};

// A real Host's desktop is there before a Guest calls, and a test Host knows its encoding
// then when its script fixes it: the Guest's wait for its first screen is then the Guest's
// own, not the Host's encoding.
void Host::PredrawOpeningScreen() {
  ScreenCall guess;
  for (const Step& s : script_.steps) {
    if (s.verb == "send" && s.object == "initinfo") {
      InitInfo info;
      ReadInitInfoFeatures(s, &info);
      guess.features = info.features, guess.featuresEx = info.featuresEx;
      guess.featuresEx2 = info.featuresEx2, guess.featuresEx3 = info.featuresEx3;
      guess.screenWidth = info.screenWidth, guess.screenHeight = info.screenHeight;
      guess.cacheBlocks = info.cacheBlocks, guess.hostBuild = info.build;
    }
    if (s.verb != "send" || s.object != "screen") continue;
    // A size from the init info is known only once the call is up.
    if (!s.Has("width") || !s.Has("height")) return;
    auto prepared = std::make_shared<PreparedOpening>();
    prepared->settings = OpeningSettings(s, guess);
    const sc::EncoderSettings e = prepared->settings;
    prepared->key = OpeningPictureKey(s, e.width, e.height, e.colourBits);
    prepared_ = prepared;
    const std::string scene = s.Get("scene", "desktop");
    const unsigned long long seed = Num(s, "seed", 1);
    predraw_ = std::async(std::launch::async, [prepared, e, scene, seed] {
      prepared->fb = std::make_unique<sc::Framebuffer>(e.width, e.height, e.colourBits);
      prepared->scene = sc::MakeScene(scene, seed);
      prepared->scene->Draw(*prepared->fb, 0);
      try {
        auto encoder = std::make_unique<sc::BitmapEncoder>(e);
        prepared->start = encoder->Start(*prepared->fb);
        prepared->encoder = std::move(encoder);
        prepared->blocks = std::make_unique<OpeningEncoder>(*prepared->encoder, *prepared->fb);
      } catch (const std::exception&) {
        // The call encodes on its own settings and reports a refusal there.
        prepared->encoder.reset();
      }
    });
    return;
  }
}

// `send screen`, `send screenframes`, `send screenrefresh`: bitmap-mode screens from the
// scene library through the encoder, in records the Guest takes whole.
int Host::SendScreen(const Step& s) {
  std::vector<Bytes> commands;
  std::unique_ptr<OpeningEncoder> opening;
  std::string detail;
  try {
    if (s.object == "screen") {
      const sc::EncoderSettings e = OpeningSettings(s, ScreenCallNow());
      frame_ = 0;
      const std::shared_ptr<PreparedOpening> prepared = std::move(prepared_);
      bool ahead = false;
      if (prepared && prepared->key == OpeningPictureKey(s, e.width, e.height, e.colourBits)) {
        predraw_.get();
        if (prepared->encoder && prepared->settings == e) {
          encoder_ = std::move(prepared->encoder);
          commands = std::move(prepared->start);
          opening = std::move(prepared->blocks);
          ahead = true;
        }
        prepared->blocks.reset();
        fb_ = std::move(prepared->fb);
        scene_ = std::move(prepared->scene);
      } else {
        fb_ = std::make_unique<sc::Framebuffer>(e.width, e.height, e.colourBits);
        scene_ = sc::MakeScene(s.Get("scene", "desktop"), Num(s, "seed", 1));
        scene_->Draw(*fb_, frame_);
      }
      if (!ahead) {
        encoder_ = std::make_unique<sc::BitmapEncoder>(e);
        commands = encoder_->Start(*fb_);
        opening = std::make_unique<OpeningEncoder>(*encoder_, *fb_);
      }
      const sc::EffectiveSettings& f = encoder_->effective();
      chain_ = std::to_string(e.width) + "x" + std::to_string(e.height) + " " + scene_->name() + ", " +
               std::to_string(e.colourBits) + " bits, compress mode " + std::to_string(f.compressMode) +
               (e.enhanced ? ", enhanced" : "") + (f.enhanced2 ? ", enhanced mode 2" : "") +
               (e.subSample ? ", sub-sampled by " + std::to_string(e.subSample + 1) : "") + ", cache mode " +
               std::to_string(f.cacheMode) + " (" + std::to_string(e.cacheSize) + " bytes" +
               (e.cacheStrict ? ", strict)" : ")");
      detail = ahead ? "the opening screen (encoded before the call)" : "the opening screen";
    } else if (!encoder_) {
      return Mismatch(s, "no screen was started");
    } else if (s.object == "screenframes") {
      const int frames = static_cast<int>(Num(s, "frames", 1));
      for (int i = 0; i < frames && frame_ + 1 < scene_->frames(); ++i) {
        scene_->Draw(*fb_, ++frame_);
        std::vector<Bytes> blocks = encoder_->EncodeChanges(*fb_);
        commands.insert(commands.end(), blocks.begin(), blocks.end());
      }
      detail = "up to frame " + std::to_string(frame_);
    } else {
      // restart=1: the opening commands first, after which the Guest holds nothing.
      if (Num(s, "restart", 0) != 0) commands = encoder_->Start(*fb_);
      std::vector<int> all(static_cast<std::size_t>(encoder_->geometry().blocks()));
      for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
      std::vector<Bytes> blocks = encoder_->EncodeBlocks(*fb_, all);
      commands.insert(commands.end(), blocks.begin(), blocks.end());
      detail = commands.size() > blocks.size() ? "the opening commands and every block" : "every block";
    }
  } catch (const std::exception& e) {
    return Mismatch(s, std::string("the encoder refuses: ") + e.what());
  }
  // Records within the Guest's receive size, each ended by the zero that ends its walk.
  const std::size_t receive = guestInit_.recvSize ? std::min<std::size_t>(guestInit_.recvSize, 42000) : 42000;
  std::size_t sent = 0;
  std::size_t commandsMade = commands.size();
  sc::RecordPacker packer(receive - 1);
  BYTE rc = 0;
  // The records go to the stream back to back and only the last is flushed, so they flow
  // within the stream's window: a Host that waited for each record's acknowledgement
  // before the next would make the Guest's wait one round trip per record.
  std::optional<Bytes> held;
  auto put = [&](bool more) {
    if (!held || rc != 0) return;
    rc = path_->Send(*held, timeoutMs_, more);
    held.reset();
    if (rc == 0 && ++sent == 1) Stamp("MARK screen first record sent");
  };
  auto send = [&](std::optional<Bytes> record) {
    if (!record || rc != 0) return;
    record->push_back(0);
    put(true);
    held = std::move(record);
  };
  for (const Bytes& c : commands) send(packer.Add(c));
  if (opening) {
    try {
      Bytes c;
      while (rc == 0 && opening->Pop(&c)) {
        send(packer.Add(c));
        ++commandsMade;
      }
    } catch (const std::exception& e) {
      return Mismatch(s, std::string("the encoder refuses: ") + e.what());
    }
    // The encoder's counts are whole once its thread has ended.
    opening.reset();
  }
  send(packer.Finish());
  put(false);
  if (rc != 0) {
    Line("send " + s.object, "failed (code " + std::to_string(rc) + ")");
    return kExitTransport;
  }
  Stamp("MARK screen last record sent");
  const sc::EncoderStats& st = encoder_->stats();
  detail += " of " + chain_ + ", " + std::to_string(commandsMade) + " commands in " + std::to_string(sent) + " records; so far " +
            std::to_string(st.full) + " whole (" + std::to_string(st.jpeg) + " JPEG), " +
            std::to_string(st.references) + " references, " + std::to_string(st.screenDeltas + st.cacheDeltas) +
            " differences, " + std::to_string(st.xorDeltas) + " XOR";
  if (s.Has("truth") && !SavePicture(s.Get("truth"), fb_->RgbBytes())) return Mismatch(s, "cannot write " + s.Get("truth"));
  if (s.Has("save") && !SaveExpected(s.Get("save"))) return Mismatch(s, "cannot write " + s.Get("save"));
  Line("send " + s.object, "sent " + detail);
  return kExitDone;
}

// `send screenstream frames=N every=MS`: a screen that keeps moving, as a Host's desktop
// does while someone works on it: the scene's next frame every MS ms, its changed blocks
// sent at once, the scene starting over when its frames run out. frames=0 goes on until the
// Guest ends the call, which then ends the step (a later `expect hangup` matches it). What
// the Guest sends meanwhile is read and passed over, so that its sends never back up.
int Host::SendScreenStream(const Step& s) {
  namespace sc = pgr_testhost::screen;
  if (!encoder_ || !scene_ || !fb_) return Mismatch(s, "needs a `send screen` before it");
  const unsigned long long frames = Num(s, "frames", 0);
  const DWORD every = static_cast<DWORD>(Num(s, "every", 100));
  const std::size_t receive = guestInit_.recvSize ? std::min<std::size_t>(guestInit_.recvSize, 42000) : 42000;
  unsigned long long drawn = 0;
  std::size_t records = 0, passed = 0;
  while (frames == 0 || drawn < frames) {
    frame_ = frame_ + 1 < scene_->frames() ? frame_ + 1 : 0;
    scene_->Draw(*fb_, frame_);
    ++drawn;
    std::vector<Bytes> commands;
    try {
      commands = encoder_->EncodeChanges(*fb_);
    } catch (const std::exception& e) {
      return Mismatch(s, std::string("the encoder refuses: ") + e.what());
    }
    for (Bytes& record : sc::PackRecords(commands, receive - 1)) {
      record.push_back(0);
      if (const BYTE rc = path_->Send(record, timeoutMs_); rc != 0) {
        if (frames != 0) {
          Line("send screenstream", "failed after " + std::to_string(drawn) + " frames (code " + std::to_string(rc) + ")");
          return kExitTransport;
        }
        hungUp_ = true;
        callEnded_ = rc;
        Line("send screenstream", "the Guest ended the call after " + std::to_string(drawn) + " frames (code " +
                                      std::to_string(rc) + ")");
        return kExitDone;
      }
      ++records;
    }
    // The pause between frames, spent reading what the Guest sends.
    Bytes ignored;
    const BYTE rc = path_->Receive(&ignored, every, ix::kGuestReceiveBytes);
    if (rc == 0) {
      ++passed;
    } else if (rc != kQtlRcPending) {
      if (frames != 0) {
        Line("send screenstream", "the call ended after " + std::to_string(drawn) + " frames (code " + std::to_string(rc) + ")");
        return kExitTransport;
      }
      hungUp_ = true;
      callEnded_ = rc;
      Line("send screenstream", "the Guest ended the call after " + std::to_string(drawn) + " frames (code " +
                                    std::to_string(rc) + ")");
      return kExitDone;
    }
  }
  Line("send screenstream", "sent " + std::to_string(drawn) + " frames in " + std::to_string(records) +
                                " records, passed over " + std::to_string(passed) + " Guest records");
  return kExitDone;
}

// `send screenknob`: a knob for the error paths of bitmap mode (screen/screen_knobs.h);
// the spoiled blocks go to the transcript and to spoiled=.
int Host::SendScreenKnob(const Step& s) {
  namespace sc = pgr_testhost::screen;
  const std::string kind = s.Get("kind");
  const std::size_t receive = guestInit_.recvSize ? std::min<std::size_t>(guestInit_.recvSize, 42000) : 42000;
  sc::KnobPlan plan;
  if (kind == "early") {
    plan.records.push_back(sc::EarlyRectangle());
    plan.records.back().push_back(0);
    plan.what = "a rectangle before any screen header";
  } else if (!encoder_) {
    return Mismatch(s, "no screen was started");
  } else {
    try {
      plan = sc::MakeKnob(kind, static_cast<unsigned>(Num(s, "code", 0)), encoder_.get(), fb_.get(), ++knobs_,
                          receive);
    } catch (const std::exception& e) {
      return Mismatch(s, std::string("the knob cannot be made: ") + e.what());
    }
  }
  for (const Bytes& record : plan.records) {
    if (const BYTE rc = path_->Send(record, timeoutMs_); rc != 0) {
      // The end record may have ended the call under the records that follow it.
      if (plan.endsSession) break;
      Line("send screenknob", "failed (code " + std::to_string(rc) + ")");
      return kExitTransport;
    }
  }
  std::string spoiled;
  for (int b : plan.spoiled) spoiled += (spoiled.empty() ? "" : ",") + std::to_string(b);
  if (s.Has("spoiled")) {
    const std::string path = s.Get("spoiled");
    std::ofstream out(path + ".part");
    if (encoder_) {
      const auto& g = encoder_->geometry();
      out << g.columns << " " << g.rows << " " << g.blockWidth << " " << g.blockHeight << "\n";
    } else {
      out << "0 0 0 0\n";
    }
    for (int b : plan.spoiled) out << b << " ";
    out << "\n";
    out.close();
    if (!out || std::rename((path + ".part").c_str(), path.c_str()) != 0) return Mismatch(s, "cannot write " + path);
  }
  if (s.Has("save") && encoder_ && !SaveExpected(s.Get("save"))) return Mismatch(s, "cannot write " + s.Get("save"));
  Line("send screenknob", "sent " + kind + ": " + plan.what + " in " + std::to_string(plan.records.size()) +
                              " records; spoiled blocks " + (spoiled.empty() ? "none" : spoiled) +
                              (plan.needsRestart ? "; a restart restores them" : "") +
                              (plan.endsSession ? "; the session must end" : ""));
  return kExitDone;
}

// `send screeninterject code=19|25 frames=N inside=0|1 mode=M`: the scene's next frames
// with the unpacker reset or a graphics-mode switch before each frame or in its middle
// (screen/interjection.h); each group of commands in records of its own.
int Host::SendScreenInterjection(const Step& s) {
  namespace sc = pgr_testhost::screen;
  if (!encoder_) return Mismatch(s, "no screen was started");
  sc::Interjection what;
  what.code = static_cast<std::uint8_t>(Num(s, "code", 19));
  what.inside = Num(s, "inside", 0) != 0;
  what.mode = s.Has("mode") ? static_cast<int>(Num(s, "mode", 0)) : -1;
  std::vector<std::vector<Bytes>> groups;
  try {
    groups = sc::FramesWithInterjection(*encoder_, *fb_, *scene_, &frame_, static_cast<int>(Num(s, "frames", 1)), what);
  } catch (const std::exception& e) {
    return Mismatch(s, std::string("the encoder refuses: ") + e.what());
  }
  const std::size_t receive = guestInit_.recvSize ? std::min<std::size_t>(guestInit_.recvSize, 42000) : 42000;
  std::size_t sent = 0, commands = 0;
  for (const std::vector<Bytes>& group : groups) {
    commands += group.size();
    for (Bytes& record : sc::PackRecords(group, receive - 1)) {
      record.push_back(0);
      if (const BYTE rc = path_->Send(record, timeoutMs_); rc != 0) {
        Line("send screeninterject", "failed (code " + std::to_string(rc) + ")");
        return kExitTransport;
      }
      ++sent;
    }
  }
  if (s.Has("truth") && !SavePicture(s.Get("truth"), fb_->RgbBytes())) return Mismatch(s, "cannot write " + s.Get("truth"));
  if (s.Has("save") && !SaveExpected(s.Get("save"))) return Mismatch(s, "cannot write " + s.Get("save"));
  Line("send screeninterject", "sent code " + std::to_string(what.code) + (what.inside ? " inside" : " before") +
                                   " frames up to frame " + std::to_string(frame_) + " of " + chain_ + ", " +
                                   std::to_string(commands) + " commands in " + std::to_string(sent) + " records");
  return kExitDone;
}

// `send pointershape`: a pointer shape of size=, bits= and rgb= in the screen's own command.
int Host::SendPointerShape(const Step& s) {
  Bytes record;
  std::string detail;
  if (!encoder_) return Mismatch(s, "no screen was started");
  try {
    const int size = static_cast<int>(Num(s, "size", 32));
    const int bits = static_cast<int>(Num(s, "bits", 1));
    record = encoder_->PointerShapeCommand(
        pgr_testhost::screen::PointerShapeRecord(size, bits, static_cast<std::uint32_t>(Num(s, "rgb", 0xFF0000))));
    record.push_back(0);
    detail = std::to_string(size) + "x" + std::to_string(size) + " at " + std::to_string(bits) + " bits, " +
             std::to_string(record.size() - 8) + " packed bytes";
  } catch (const std::exception& e) {
    return Mismatch(s, std::string("the pointer shape cannot be made: ") + e.what());
  }
  return SendRecord(s, record, detail);
}

// The screen the Guest must show as a binary PPM.
bool Host::SaveExpected(const std::string& path) const { return SavePicture(path, encoder_->GuestRgbBytes(*fb_)); }

// 0x00RRGGBB words of the framebuffer's size as a binary PPM.
bool Host::SavePicture(const std::string& path, const Bytes& rgb) const {
  std::ofstream out(path + ".part", std::ios::binary);
  out << "P6\n" << fb_->width() << " " << fb_->height() << "\n255\n";
  for (std::size_t i = 0; i + 3 < rgb.size(); i += 4) {
    const char pixel[3] = {static_cast<char>(rgb[i + 2]), static_cast<char>(rgb[i + 1]), static_cast<char>(rgb[i])};
    out.write(pixel, 3);
  }
  out.close();
  // Whole or not at all: the test reads it as soon as it is there.
  return out && std::rename((path + ".part").c_str(), path.c_str()) == 0;
}

}  // namespace pgr_testhost
