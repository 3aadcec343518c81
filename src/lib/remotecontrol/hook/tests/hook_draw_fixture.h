#pragma once
// A drawing state over a small Host screen and window whose pixels the tests read
// directly, and a builder for little-endian records.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/remotecontrol/hook/hook_state.h"
#include "lib/remotecontrol/hook/hook_stream.h"
#include "platform/gdi/gdi.h"
#include "support/top_down_dib.h"

namespace hooktest {

struct Record {
  std::vector<std::uint8_t> bytes;
  Record& u8(unsigned v) { bytes.push_back(static_cast<std::uint8_t>(v)); return *this; }
  Record& u16(unsigned v) { u8(v & 0xFF); return u8((v >> 8) & 0xFF); }
  Record& i16(int v) { return u16(static_cast<unsigned>(v) & 0xFFFF); }
  Record& u32(std::uint32_t v) { u16(v & 0xFFFF); return u16(v >> 16); }
  Record& xy(int x, int y) { i16(x); return i16(y); }
  Record& rgb(COLORREF c) { u8(GetRValue(c)); u8(GetGValue(c)); return u8(GetBValue(c)); }
  Record& raw(const std::vector<std::uint8_t>& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  // Colour record: mix/mode byte, background and text colours.
  Record& colours(unsigned flags, COLORREF back, COLORREF text) {
    u8(flags); u8(0); u8(0); u8(0);
    u32(back);
    return u32(text);
  }
};

// A 32-bit top-down DIB section whose pixels are read from its memory.
class Surface {
 public:
  Surface(int w, int h, COLORREF fill) : w_(w), h_(h) {
    void* bits = nullptr;
    bitmap_ = pgr::test::TopDownSection(nullptr, w, h, &bits);
    bits_ = static_cast<std::uint32_t*>(bits);
    Fill(fill);
  }
  ~Surface() { DeleteObject(bitmap_); }
  void Fill(COLORREF c) {
    for (int i = 0; i < w_ * h_; ++i)
      bits_[i] = 0xFF000000u | static_cast<std::uint32_t>(GetRValue(c)) << 16 |
                 static_cast<std::uint32_t>(GetGValue(c)) << 8 | GetBValue(c);
  }
  COLORREF At(int x, int y) const {
    GdiFlush();
    const std::uint32_t p = bits_[y * w_ + x];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
  HBITMAP bitmap() const { return bitmap_; }
  int w() const { return w_; }
  int h() const { return h_; }

 private:
  int w_, h_;
  HBITMAP bitmap_ = nullptr;
  std::uint32_t* bits_ = nullptr;
};

inline constexpr COLORREF kGround = RGB(0x10, 0x20, 0x30);

class HookDraw : public ::testing::Test {
 public:
  // For record builders outside the fixture.
  bool DrawPublic(int opcode, const Record& r) { return Draw(opcode, r); }

 protected:
  static constexpr int kW = 32, kH = 16;

  HookDraw() : screen_(kW, kH, kGround), window_(kW, kH, RGB(0, 0, 0)) {
    QddhRegisterStateOpcodes(ops_);
    QddhRegisterBitmapOpcodes(ops_);
    QddhRegisterLineOpcodes(ops_);
    QddhRegisterTextOpcodes(ops_);
    QddhRegisterSpriteOpcodes(ops_);
    windowDC_ = CreateCompatibleDC(nullptr);
    oldWindow_ = SelectObject(windowDC_, window_.bitmap());
    region_ = CreateRectRgn(0, 0, 0, 0);
    QddhDrawHost& h = st_.host;
    h.initVersion = 9;
    h.initFlags = 0x0B;
    h.hostWidth = kW;
    h.hostHeight = kH;
    h.hostColors = 1 << 24;
    h.hostBitmap = screen_.bitmap();
    h.windowDC = windowDC_;
    h.view = RECT{0, 0, kW, kH};
    h.windowWidth = kW;
    h.windowHeight = kH;
    h.updateRegion = region_;
    QddhSyncDisplay(st_);
  }
  ~HookDraw() override {
    QddhEndDraw(st_);
    QddhDrawClose(st_);
    SelectObject(windowDC_, oldWindow_);
    DeleteDC(windowDC_);
    DeleteObject(region_);
  }

  void Begin() { QddhBeginDraw(st_); }
  void End() { QddhEndDraw(st_); }
  // Runs one record through its opcode; the result says whether the buffer goes on
  // (false also when the record was cut short).
  bool Run(int opcode, const Record& r) {
    QddhReader in(r.bytes.data(), r.bytes.size());
    const QddhDrawOp op = ops_[static_cast<std::size_t>(opcode)];
    if (!op) return false;
    const bool go = op(st_, in);
    consumed_ = r.bytes.size() - in.Remaining();
    return go && !in.Cut();
  }
  // Runs inside one batch.
  bool Draw(int opcode, const Record& r) {
    Begin();
    const bool go = Run(opcode, r);
    End();
    return go;
  }
  RECT UpdateBox() {
    RECT box{};
    GetRgnBox(region_, &box);
    return box;
  }

  QddhDrawState st_;
  QddhDrawOps ops_{};
  Surface screen_, window_;
  HDC windowDC_ = nullptr;
  HGDIOBJ oldWindow_ = nullptr;
  HRGN region_ = nullptr;
  std::size_t consumed_ = 0;
};

}  // namespace hooktest
