/*
 * Builds the commands for scenes and error knobs while the reference painter interprets the same
 * buffers, then saves what the painter holds as files. Start has to come first, because Frame
 * throws without a deflater even for raw commands. A scene has to succeed before a knob other than
 * "early", since knobs compile their buffers with the options that scene left behind. Both paths
 * run the painter first and frame the buffers last, in the same order, so the saved screen matches
 * the order of sending.
 */
#include "hook/hook_host.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace pgr_testhost::hook {
namespace {

// Writes a .part file beside the target and renames it to path, so a reader of path does not meet
// a half-written file.
bool WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path + ".part", std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so a full disk shows in the stream state that the next
  // line tests before the rename.
  out.close();
  return out && std::rename((path + ".part").c_str(), path.c_str()) == 0;
}

// Lets a knob set hand-written record bytes between two compiled buffers, in the order given.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

// A second call replaces the deflater with a fresh one. The painter, the stored options and the
// knob count stay as they were.
void HookHost::Start() { deflater_ = std::make_unique<Deflater>(); }

std::vector<Bytes> HookHost::Frame(const std::vector<Bytes>& buffers, bool deflate) {
  if (!deflater_) throw std::logic_error("hook mode was not started");
  return deflate ? deflater_->Commands(buffers) : RawCommands(buffers);
}

std::vector<Bytes> HookHost::Scene(const std::string& name, const HookOptions& options, int frames, bool deflate,
                                   std::string* detail) {
  const HookScene scene = MakeHookScene(name, options, frames);
  std::vector<Bytes> buffers;
  for (const auto& f : scene.frames) buffers.insert(buffers.end(), f.begin(), f.end());
  std::size_t bytes = 0, stopped = 0;
  for (const Bytes& b : buffers) {
    bytes += b.size();
    if (!painter_.Interpret(b)) ++stopped;
  }
  // One stopped buffer fails the whole scene. The throw comes before options_ and haveScene_ are
  // set, so later knobs still use the scene before it.
  if (stopped != 0) throw std::logic_error("the painter stopped in " + std::to_string(stopped) + " buffers of the scene");
  options_ = scene.options;
  haveScene_ = true;
  std::vector<Bytes> commands = Frame(buffers, deflate);
  std::size_t sent = 0;
  for (const Bytes& c : commands) sent += c.size();
  *detail = name + " " + std::to_string(scene.options.width) + "x" + std::to_string(scene.options.height) + ", " +
            std::to_string(scene.frames.size()) + " frames, " + std::to_string(buffers.size()) + " buffers of " +
            std::to_string(bytes) + " bytes as " + std::to_string(commands.size()) + " commands " +
            (deflate ? "61 (" : "60 (") + std::to_string(sent) + " bytes)";
  return commands;
}

std::vector<Bytes> HookHost::Knob(const std::string& kind, bool deflate, std::string* detail) {
  if (kind == "early") {
    // Drawing before any initialisation: the Guest's renderer stops at once.
    HookOptions o;
    o.sprinkle = false;
    HookCompiler c(o);
    c.Fill(Box{0, 0, 40, 30}, 0xE02020);
    const Bytes bad = c.Take().front();
    painter_.Interpret(bad);
    *detail = "early: a brush transfer before any initialisation; the buffer stops";
    return Frame({bad}, deflate);
  }
  if (!haveScene_) throw std::logic_error("no hook scene was sent");
  HookOptions plain = options_;
  plain.sprinkle = false;
  // Each buffer from a compiler of its own: what the Guest never read sets no "last" value.
  auto fill = [&](Box b, std::uint32_t rgb) {
    HookCompiler c(plain);
    c.Fill(b, rgb);
    return c.Take().front();
  };
  // Colours of its own for each knob, so that each knob's drawing shows as its own.
  const std::uint32_t n = static_cast<std::uint32_t>(++knobs_);
  const Bytes before = fill(Box{0, 0, 40, 30}, 0xE02020 ^ n), after = fill(Box{40, 0, 80, 30}, 0x20E020 ^ n);
  // The rectangles tell the outcome: a stop at the bad record leaves the second one undrawn, and
  // the third, in a buffer of its own, shows that the next buffer is read afresh.
  Bytes bad, good = fill(Box{80, 0, 120, 30}, 0x2020E0 ^ n);
  std::string what;
  // Opcode 9 has no case in the painter's Step. In the complement knob, opcode 6 with the range 10
  // to 5 reads no colours, and 0xFB then differs from the expected 0xFF - 6 = 0xF9.
  if (kind == "unknown") bad = Concat({before, {9}, after}), what = "opcode 9";
  else if (kind == "complement") bad = Concat({before, {0, 6, 10, 5, 0xFB}, after}), what = "0xFB after opcode 6";
  else if (kind == "version6" || kind == "version10") {
    // The painter drops its installed state before it checks the version, so drawing stays refused
    // in later buffers too. That is why the good buffer gets an initialisation in front.
    bad = Concat({before, {31, static_cast<std::uint8_t>(kind == "version6" ? 6 : 10), 0}, after});
    HookCompiler c(plain);
    c.Init();
    good = Concat({c.Take().front(), good});
    what = "an initialisation of " + kind + ", then a good one";
  } else if (kind == "subop5") bad = Concat({before, {20, 5, 0}, after}), what = "sub-operation 5";
  else if (kind == "subop6") bad = Concat({before, {20, 6, 0}, after}), what = "sub-operation 6";
  else if (kind == "vertices17") bad = Concat({before, {20, 7, 0x10, 17}, after}), what = "17 vertices";
  else if (kind == "font50") bad = Concat({before, {19, 0, 50, 0}, after}), what = "font slot 50";
  else if (kind == "short") bad = Concat({before, {2, 0x0F, 0, 1}}), what = "a pixel record cut short";
  else if (kind == "nested8080") {
    // Fragments of one nested unit, 9100 bytes together: the unit is dropped, the buffer goes on.
    bad = before;
    // Two fragments make 6000 bytes; the third would make 9000, over the unpacker's 8080, and
    // marks the unit as overflowed. The closing fragment of 100 bytes has its high bit clear and
    // ends the unit.
    for (int i = 0; i < 3; ++i) {
      bad.push_back(30);
      if (i == 0) bad.insert(bad.end(), {0x01, 0xFF});  // method 1 from here
      bad.insert(bad.end(), {0xB8, 0x8B});              // 3000 bytes, more to come
      bad.insert(bad.end(), 3000, 0);
    }
    bad.insert(bad.end(), {30, 100, 0});
    bad.insert(bad.end(), 100, 0);
    bad = Concat({bad, after});
    what = "a nested unit of 9100 bytes";
  } else {
    throw std::invalid_argument("unknown hook knob " + kind);
  }
  painter_.Interpret(bad);
  painter_.Interpret(good);
  *detail = kind + ": " + what + "; the buffer " + (kind == "nested8080" ? "goes on" : "stops") + ", the next draws";
  // A buffer larger than a deflated record may carry goes raw.
  if (deflate && bad.size() + 2 > 5900) {
    *detail += " (as command 60: too large for 61)";
    // Frame takes one flag for the whole list, so the small good buffer goes raw as well.
    deflate = false;
  }
  return Frame({bad, good}, deflate);
}

// The header is followed by three bytes a pixel, red first. Each cast keeps the low eight bits, so
// 0xE02021 gives E0, 20, 21.
bool HookHost::SaveExpected(const std::string& path) const {
  std::string out = "P6\n" + std::to_string(painter_.width()) + " " + std::to_string(painter_.height()) + "\n255\n";
  for (std::uint32_t p : painter_.screen()) {
    out.push_back(static_cast<char>(p >> 16));
    out.push_back(static_cast<char>(p >> 8));
    out.push_back(static_cast<char>(p));
  }
  return WriteWhole(path, out);
}

bool HookHost::SaveTolerant(const std::string& path) const {
  std::string out;
  for (const TolerantArea& a : painter_.tolerant()) {
    out += std::string(a.kind == Tolerance::kFont ? "font " : "shape ") + std::to_string(a.box.left) + " " +
           std::to_string(a.box.top) + " " + std::to_string(a.box.right) + " " + std::to_string(a.box.bottom);
    if (a.kind == Tolerance::kFont) {
      // Then x y height weight ink paper opaque, the face and the text in hexadecimal.
      const FontText& f = a.font;
      auto hex = [](const std::string& t) {
        std::string h;
        // The unsigned type keeps both nibbles of bytes above 0x7F within 0 to 15. Hexadecimal
        // also keeps blanks and line ends of the text out of the line format: "A b" becomes
        // 412062.
        for (unsigned char ch : t) {
          h.push_back("0123456789abcdef"[ch >> 4]);
          h.push_back("0123456789abcdef"[ch & 15]);
        }
        // An empty face or text still fills its column, so a reader that splits at blanks finds
        // the same number of fields.
        return h.empty() ? std::string("-") : h;
      };
      out += " " + std::to_string(f.x) + " " + std::to_string(f.y) + " " + std::to_string(f.height) + " " +
             std::to_string(f.weight) + " " + std::to_string(f.ink) + " " + std::to_string(f.paper) + " " +
             (f.opaque ? "1 " : "0 ") + hex(f.face) + " " + hex(f.text);
    }
    out += "\n";
  }
  return WriteWhole(path, out);
}

}  // namespace pgr_testhost::hook
