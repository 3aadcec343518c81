#include "screen/scenes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace pgr_testhost::screen {
namespace {

std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

Rect Clip(Rect r, const Framebuffer& fb) {
  const int x0 = std::max(r.x, 0);
  const int y0 = std::max(r.y, 0);
  const int x1 = std::min(r.x + r.w, fb.width());
  const int y1 = std::min(r.y + r.h, fb.height());
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

Rect Intersect(Rect a, Rect b) {
  const int x0 = std::max(a.x, b.x);
  const int y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x + a.w, b.x + b.w);
  const int y1 = std::min(a.y + a.h, b.y + b.h);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

std::uint32_t Lerp(std::uint32_t a, std::uint32_t b, int t, int n) {
  std::uint32_t out = 0;
  for (int s = 0; s < 24; s += 8) {
    const int ca = static_cast<int>((a >> s) & 0xFF);
    const int cb = static_cast<int>((b >> s) & 0xFF);
    out |= static_cast<std::uint32_t>(ca + (cb - ca) * t / std::max(n, 1)) << s;
  }
  return out;
}

// Segments of the font's grid: a top, b upper right, c lower right, d bottom, e lower
// left, f upper left, g middle, h and i the two diagonals, j a centre stem.
constexpr std::uint16_t kDigits[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

}  // namespace

void FillRect(Framebuffer& fb, Rect r, std::uint32_t rgb) {
  r = Clip(r, fb);
  const std::uint32_t pixel = fb.Quantise(rgb);
  for (int y = r.y; y < r.y + r.h; ++y) {
    for (int x = r.x; x < r.x + r.w; ++x) fb.PutPixel(x, y, pixel);
  }
}

void GradientRect(Framebuffer& fb, Rect r, std::uint32_t from, std::uint32_t to,
                  bool vertical) {
  const Rect c = Clip(r, fb);
  for (int y = c.y; y < c.y + c.h; ++y) {
    for (int x = c.x; x < c.x + c.w; ++x) {
      fb.Put(x, y, vertical ? Lerp(from, to, y - r.y, r.h - 1) : Lerp(from, to, x - r.x, r.w - 1));
    }
  }
}

void Checkerboard(Framebuffer& fb, Rect r, std::uint32_t a, std::uint32_t b) {
  r = Clip(r, fb);
  const std::uint32_t pa = fb.Quantise(a);
  const std::uint32_t pb = fb.Quantise(b);
  for (int y = r.y; y < r.y + r.h; ++y) {
    for (int x = r.x; x < r.x + r.w; ++x) fb.PutPixel(x, y, ((x ^ y) & 1) ? pb : pa);
  }
}

void NoiseRect(Framebuffer& fb, Rect r, std::uint64_t seed) {
  r = Clip(r, fb);
  for (int y = r.y; y < r.y + r.h; ++y) {
    for (int x = r.x; x < r.x + r.w; ++x) {
      fb.Put(x, y, static_cast<std::uint32_t>(
                       Mix(seed ^ (static_cast<std::uint64_t>(y) << 32 | static_cast<std::uint32_t>(x))) &
                       0xFFFFFF));
    }
  }
}

std::array<std::uint8_t, kGlyphHeight> GlyphRows(unsigned char c) {
  std::array<std::uint8_t, kGlyphHeight> rows{};
  if (c <= ' ' || c == 0x7F) return rows;
  std::uint16_t segments;
  if (c >= '0' && c <= '9') {
    segments = kDigits[c - '0'];
  } else {
    segments = static_cast<std::uint16_t>(Mix(c * 0x9E3779B97F4A7C15ull) & 0x3FF);
    if ((segments & 0x7F) == 0) segments |= 0x49;
  }
  // Lower-case letters stand in the lower part of the cell, the rest use its full height.
  const bool small = c >= 'a' && c <= 'z';
  const int top = small ? 6 : 2;
  const int middle = small ? 9 : 7;
  const int bottom = 13;
  auto horizontal = [&](int y) { rows[y] |= 0x7C; };
  auto vertical = [&](int x, int y0, int y1) {
    for (int y = y0; y <= y1; ++y) rows[y] |= static_cast<std::uint8_t>(0x80 >> x);
  };
  if (segments & 0x001) horizontal(top);
  if (segments & 0x002) vertical(5, top, middle);
  if (segments & 0x004) vertical(5, middle, bottom);
  if (segments & 0x008) horizontal(bottom);
  if (segments & 0x010) vertical(1, middle, bottom);
  if (segments & 0x020) vertical(1, top, middle);
  if (segments & 0x040) horizontal(middle);
  if (segments & 0x080) {
    for (int y = top; y <= middle; ++y) rows[y] |= static_cast<std::uint8_t>(0x80 >> (1 + (y - top) * 4 / std::max(1, middle - top)));
  }
  if (segments & 0x100) {
    for (int y = middle; y <= bottom; ++y) rows[y] |= static_cast<std::uint8_t>(0x80 >> (5 - (y - middle) * 4 / std::max(1, bottom - middle)));
  }
  if (segments & 0x200) vertical(3, top, bottom);
  return rows;
}

int DrawText(Framebuffer& fb, int x, int y, std::string_view text, std::uint32_t ink,
             std::uint32_t paper, Rect clip) {
  clip = Clip(clip, fb);
  const std::uint32_t pi = fb.Quantise(ink);
  const std::uint32_t pp = paper == kTransparent ? 0 : fb.Quantise(paper);
  for (unsigned char c : text) {
    const auto rows = GlyphRows(c);
    for (int gy = 0; gy < kGlyphHeight; ++gy) {
      const int py = y + gy;
      if (py < clip.y || py >= clip.y + clip.h) continue;
      for (int gx = 0; gx < kGlyphWidth; ++gx) {
        const int px = x + gx;
        if (px < clip.x || px >= clip.x + clip.w) continue;
        if (rows[static_cast<std::size_t>(gy)] & (0x80 >> gx)) fb.PutPixel(px, py, pi);
        else if (paper != kTransparent) fb.PutPixel(px, py, pp);
      }
    }
    x += kGlyphWidth;
  }
  return x;
}

void DrawWindow(Framebuffer& fb, Rect r, std::string_view title, std::uint32_t body) {
  FillRect(fb, r, 0x404040);
  GradientRect(fb, {r.x + 1, r.y + 1, r.w - 2, 20}, 0x0A246A, 0xA6CAF0, false);
  DrawText(fb, r.x + 6, r.y + 3, title, 0xFFFFFF, kTransparent, {r.x + 1, r.y + 1, r.w - 30, 20});
  FillRect(fb, {r.x + r.w - 19, r.y + 4, 14, 14}, 0xD4D0C8);
  DrawText(fb, r.x + r.w - 16, r.y + 3, "x", 0x000000, kTransparent, r);
  FillRect(fb, {r.x + 1, r.y + 22, r.w - 2, r.h - 23}, body);
}

void DrawPointer(Framebuffer& fb, int x, int y) {
  for (int row = 0; row < 17; ++row) {
    const int width = row < 12 ? row + 1 : 12 - (row - 12) * 2;
    for (int col = 0; col < std::max(width, 0); ++col) {
      const bool edge = col == 0 || col == width - 1 || row == 11;
      fb.Put(x + col, y + row, edge ? 0x000000 : 0xFFFFFF);
    }
  }
}

Picture SyntheticPhoto(int w, int h, std::uint64_t seed) {
  Picture p;
  p.w = w;
  p.h = h;
  p.rgb.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
  // 1/f noise: octaves of smoothed lattice noise, each twice as fine and half as strong.
  constexpr int kOctaves = 6;
  auto lattice = [&](int octave, int ix, int iy) {
    const std::uint64_t k = Mix(seed ^ (static_cast<std::uint64_t>(octave) << 56) ^
                                (static_cast<std::uint64_t>(static_cast<std::uint32_t>(iy)) << 24) ^
                                static_cast<std::uint32_t>(ix));
    return static_cast<double>(k & 0xFFFF) / 65535.0 - 0.5;
  };
  struct Blob {
    double x, y, radius;
    double r, g, b;
  };
  std::vector<Blob> blobs;
  for (int i = 0; i < 7; ++i) {
    const std::uint64_t k = Mix(seed + 1000 + static_cast<std::uint64_t>(i));
    blobs.push_back({static_cast<double>(k % static_cast<std::uint64_t>(w)),
                     static_cast<double>((k >> 20) % static_cast<std::uint64_t>(h)),
                     40.0 + static_cast<double>((k >> 40) % 200),
                     static_cast<double>((k >> 8) & 0xFF), static_cast<double>((k >> 16) & 0xFF),
                     static_cast<double>((k >> 24) & 0xFF)});
  }
  for (int y = 0; y < h; ++y) {
    const double sky = static_cast<double>(y) / std::max(1, h - 1);
    for (int x = 0; x < w; ++x) {
      double n = 0;
      double amplitude = 1.0;
      for (int o = 0; o < kOctaves; ++o) {
        const int cell = 128 >> o;
        const int ix = x / cell;
        const int iy = y / cell;
        double fx = static_cast<double>(x % cell) / cell;
        double fy = static_cast<double>(y % cell) / cell;
        fx = fx * fx * (3 - 2 * fx);
        fy = fy * fy * (3 - 2 * fy);
        const double top = lattice(o, ix, iy) * (1 - fx) + lattice(o, ix + 1, iy) * fx;
        const double low = lattice(o, ix, iy + 1) * (1 - fx) + lattice(o, ix + 1, iy + 1) * fx;
        n += amplitude * (top * (1 - fy) + low * fy);
        amplitude *= 0.5;
      }
      double r = 90 + 110 * (1 - sky) + 120 * n;
      double g = 120 + 60 * (1 - sky) + 50 * sky + 120 * n;
      double b = 200 * (1 - sky) + 60 * sky + 120 * n;
      for (const Blob& blob : blobs) {
        const double dx = x - blob.x;
        const double dy = y - blob.y;
        const double weight = std::exp(-(dx * dx + dy * dy) / (2 * blob.radius * blob.radius));
        r += (blob.r - r) * weight * 0.8;
        g += (blob.g - g) * weight * 0.8;
        b += (blob.b - b) * weight * 0.8;
      }
      auto channel = [](double v) {
        return static_cast<std::uint32_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
      };
      p.rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] =
          channel(r) << 16 | channel(g) << 8 | channel(b);
    }
  }
  return p;
}

void Blit(Framebuffer& fb, Rect to, const Picture& picture, int sx, int sy) {
  const Rect c = Clip(to, fb);
  for (int y = c.y; y < c.y + c.h; ++y) {
    const int py = sy + (y - to.y);
    for (int x = c.x; x < c.x + c.w; ++x) {
      const int px = sx + (x - to.x);
      const std::uint32_t v = px >= 0 && py >= 0 && px < picture.w && py < picture.h
                                  ? picture.rgb[static_cast<std::size_t>(py) * static_cast<std::size_t>(picture.w) +
                                                static_cast<std::size_t>(px)]
                                  : 0;
      fb.Put(x, y, v);
    }
  }
}

namespace {

std::string Words(std::uint64_t seed, int line, int length) {
  static const char* kWords[] = {"screen", "block", "cache", "delta", "the", "host", "guest",
                                 "pixel", "row", "of", "and", "JPEG", "mode", "4096", "frame",
                                 "record", "seed", "window", "text", "42"};
  std::string out;
  std::uint64_t k = Mix(seed ^ static_cast<std::uint64_t>(line) * 7919);
  while (static_cast<int>(out.size()) < length) {
    out += kWords[k % 20];
    out += ' ';
    k = Mix(k);
  }
  out.resize(static_cast<std::size_t>(length));
  return out;
}

void Desktop(Framebuffer& fb) {
  GradientRect(fb, {0, 0, fb.width(), fb.height()}, 0x3A6EA5, 0x0B2040, true);
}

class DesktopScene : public Scene {
 public:
  explicit DesktopScene(std::uint64_t seed) : seed_(seed) {}
  std::string name() const override { return "desktop"; }
  int frames() const override { return 1; }
  void Draw(Framebuffer& fb, int) override {
    const int w = fb.width();
    const int h = fb.height();
    GradientRect(fb, {0, 0, w / 3, h}, 0xFF0000, 0x0000FF, true);
    GradientRect(fb, {w / 3, 0, w / 3, h / 2}, 0x000000, 0xFFFFFF, false);
    Checkerboard(fb, {w / 3, h / 2, w / 3, h / 4}, 0x000000, 0xFFFFFF);
    NoiseRect(fb, {w / 3, 3 * h / 4, w / 3, h - 3 * h / 4}, seed_);
    FillRect(fb, {2 * w / 3, 0, w - 2 * w / 3, h / 3}, 0x00A000);
    const Picture photo = SyntheticPhoto(w - 2 * w / 3, h - h / 3, seed_);
    Blit(fb, {2 * w / 3, h / 3, photo.w, photo.h}, photo, 0, 0);
    const Rect window{w / 6, h / 5, std::min(480, w / 2), std::min(300, h / 2)};
    DrawWindow(fb, window, "Notes", 0xFFFFFF);
    for (int line = 0; line < 8; ++line) {
      DrawText(fb, window.x + 6, window.y + 28 + line * 18, Words(seed_, line, 40), 0x000000,
               kTransparent, window);
    }
    DrawPointer(fb, w / 2 + 13, h / 2 + 7);
  }

 private:
  std::uint64_t seed_;
};

class TypingScene : public Scene {
 public:
  TypingScene(std::uint64_t seed, int frames) : seed_(seed), frames_(frames ? frames : 200) {}
  std::string name() const override { return "typing"; }
  int frames() const override { return frames_; }
  void Draw(Framebuffer& fb, int frame) override {
    const Rect window{40, 40, std::min(1000, fb.width() - 80), std::min(700, fb.height() - 80)};
    if (frame == 0) {
      Desktop(fb);
      DrawWindow(fb, window, "Editor", 0xFFFFFF);
      DrawPointer(fb, fb.width() - 60, fb.height() - 60);
      return;
    }
    const int perLine = (window.w - 12) / kGlyphWidth;
    const int n = frame - 1;
    const std::string text = Words(seed_, n / perLine, perLine);
    const int x = window.x + 6 + (n % perLine) * kGlyphWidth;
    const int y = window.y + 28 + (n / perLine) * 18;
    DrawText(fb, x, y, std::string_view(text).substr(static_cast<std::size_t>(n % perLine), 1),
             0x000000, 0xFFFFFF, window);
  }

 private:
  std::uint64_t seed_;
  int frames_;
};

class ScrollingScene : public Scene {
 public:
  ScrollingScene(std::uint64_t seed, int frames) : seed_(seed), frames_(frames ? frames : 150) {}
  std::string name() const override { return "scrolling"; }
  int frames() const override { return frames_; }
  void Draw(Framebuffer& fb, int frame) override {
    const Rect window{20, 20, std::min(1200, fb.width() - 40), std::min(900 + 22, fb.height() - 40)};
    const Rect view{window.x + 1, window.y + 22, window.w - 2, window.h - 23};
    if (frame == 0) {
      Desktop(fb);
      DrawWindow(fb, window, "Document", 0xFFFFFF);
    }
    FillRect(fb, view, 0xFFFFFF);
    const int offset = frame * 16;
    constexpr int kLine = 18;
    for (int line = offset / kLine; line * kLine - offset < view.h; ++line) {
      const int y = view.y + 4 + line * kLine - offset;
      if (line % 12 == 11) {
        GradientRect(fb, Intersect({view.x + 20, y, 300, kLine - 2}, view),
                     0x208020, 0xE0E060, false);
        continue;
      }
      DrawText(fb, view.x + 6, y, Words(seed_, line, (view.w - 12) / kGlyphWidth), 0x101010,
               kTransparent, view);
    }
  }

 private:
  std::uint64_t seed_;
  int frames_;
};

class WindowScene : public Scene {
 public:
  WindowScene(std::uint64_t seed, int frames) : seed_(seed), frames_(frames ? frames : 120) {}
  std::string name() const override { return "window"; }
  int frames() const override { return frames_; }
  void Draw(Framebuffer& fb, int frame) override {
    if (frame == 0) wallpaper_ = SyntheticPhoto(fb.width(), fb.height(), seed_);
    const int w = std::min(640, fb.width() / 2);
    const int h = std::min(480, fb.height() / 2);
    const Rect now{10 + frame * 8 % std::max(1, fb.width() - w - 20), 60 + frame * 2 % std::max(1, fb.height() - h - 80), w, h};
    if (frame == 0) {
      Blit(fb, {0, 0, fb.width(), fb.height()}, wallpaper_, 0, 0);
    } else {
      Blit(fb, last_, wallpaper_, last_.x, last_.y);
    }
    DrawWindow(fb, now, "Moving", 0xECE9D8);
    for (int line = 0; line < 10; ++line) {
      DrawText(fb, now.x + 6, now.y + 28 + line * 18, Words(seed_, line, 50), 0x000000,
               kTransparent, now);
    }
    last_ = now;
  }

 private:
  std::uint64_t seed_;
  int frames_;
  Picture wallpaper_;
  Rect last_;
};

class PhotoScene : public Scene {
 public:
  PhotoScene(std::uint64_t seed, int frames) : seed_(seed), frames_(frames ? frames : 61) {}
  std::string name() const override { return "photo"; }
  int frames() const override { return frames_; }
  void Draw(Framebuffer& fb, int frame) override {
    const Rect window{10, 10, std::min(1600 + 2, fb.width() - 20), std::min(900 + 23, fb.height() - 20)};
    const Rect view{window.x + 1, window.y + 22, window.w - 2, window.h - 23};
    if (frame == 0) {
      picture_ = SyntheticPhoto(view.w + 8 * frames_, view.h + 4 * frames_, seed_);
      Desktop(fb);
      DrawWindow(fb, window, "Photo", 0x000000);
    }
    Blit(fb, view, picture_, frame * 8, frame * 4);
  }

 private:
  std::uint64_t seed_;
  int frames_;
  Picture picture_;
};

}  // namespace

// A dialog that pops up over a photograph on odd frames and is gone on even ones, and a
// caret that blinks: every change brings back a block the Guest has shown before.
class BlinkScene : public Scene {
 public:
  BlinkScene(std::uint64_t seed, int frames) : seed_(seed), frames_(frames ? frames : 40) {}
  std::string name() const override { return "blink"; }
  int frames() const override { return frames_; }
  void Draw(Framebuffer& fb, int frame) override {
    if (frame == 0) wallpaper_ = SyntheticPhoto(fb.width(), fb.height(), seed_);
    const Rect dialog{fb.width() / 4, fb.height() / 4, std::min(400, fb.width() / 2), std::min(240, fb.height() / 2)};
    // The dialog's place moves by a block width every fourth frame, so that the cache sees
    // new blocks as well as returning ones.
    const Rect at{dialog.x + (frame / 4 % 3) * 64, dialog.y, dialog.w, dialog.h};
    Blit(fb, {0, 0, fb.width(), fb.height()}, wallpaper_, 0, 0);
    if (frame % 2 == 1) {
      DrawWindow(fb, at, "Question", 0xECE9D8);
      DrawText(fb, at.x + 8, at.y + 40, Words(seed_, frame / 4, 30), 0x000000, kTransparent, at);
    }
    if (frame % 3 != 2) FillRect(fb, {24, fb.height() - 40, 2, 16}, 0x000000);
  }

 private:
  std::uint64_t seed_;
  int frames_;
  Picture wallpaper_;
};

std::unique_ptr<Scene> MakeScene(std::string_view name, std::uint64_t seed, int frames) {
  if (name == "blink") return std::make_unique<BlinkScene>(seed, frames);
  if (name == "desktop") return std::make_unique<DesktopScene>(seed);
  if (name == "typing") return std::make_unique<TypingScene>(seed, frames);
  if (name == "scrolling") return std::make_unique<ScrollingScene>(seed, frames);
  if (name == "window") return std::make_unique<WindowScene>(seed, frames);
  if (name == "photo") return std::make_unique<PhotoScene>(seed, frames);
  throw std::invalid_argument("scene: unknown name " + std::string(name));
}

std::vector<std::string> SceneNames() { return {"desktop", "typing", "scrolling", "window", "photo"}; }

}  // namespace pgr_testhost::screen
