// Icons and bitmaps from a module's resources: LoadIconResource and LoadImageW.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <iterator>
#include <tuple>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_qt.h"
#include "platform/sys/error.h"
#include "platform/sys/ui_language.h"
#include "platform/ui/resource.h"
#include "platform/ui/window.h"

namespace pgr::ui {
namespace {

// Encodes a picture whose upper half is opaque and whose lower half is transparent, so that one
// icon can show whether both colour and alpha survived loading. The buffer writes into bytes,
// which is then copied into the vector.
std::vector<unsigned char> Png(const QColor& color, int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  for (int y = 0; y < height / 2; ++y) {
    for (int x = 0; x < width; ++x) image.setPixelColor(x, y, color);  // top half opaque
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return {bytes.begin(), bytes.end()};
}

// Icon 205 differs by language (red in English, blue in German); 206 exists only in
// German; 300 is no picture; bitmap 556 is 40 x 20.
const std::vector<unsigned char>& Red() { static const auto p = Png(Qt::red, 16, 16); return p; }
// These pictures are function-local statics because the ResImage tables keep raw pointers into
// them; they must live as long as the module does. Blue is 32 pixels square and Red 16, so the
// size also tells which language was used.
const std::vector<unsigned char>& Blue() { static const auto p = Png(Qt::blue, 32, 32); return p; }
const std::vector<unsigned char>& WidePng() {
  static const auto p = Png(Qt::green, 40, 20);
  return p;
}
// Four bytes that are no image format, so the resource is found but decoding it fails.
constexpr unsigned char kNoPicture[] = {'n', 'o', 'p', 'e'};

// The tables point to one another and the module to them, so all are static and are defined from
// the innermost outwards. Returning a reference gives registration the same module each time.
const ResModule& Module() {
  static const ResImage englishIcons[] = {{205, Red().data(), Red().size()},
                                          {300, kNoPicture, sizeof kNoPicture}};
  static const ResImage germanIcons[] = {{205, Blue().data(), Blue().size()},
                                         {206, Blue().data(), Blue().size()}};
  static const ResImage bitmaps[] = {{556, WidePng().data(), WidePng().size()}};
  // 1033 is US English and 1031 German. The German entry has no bitmaps, and its null pointer goes
  // with a count of 0.
  static const ResLanguage languages[] = {
      {1033, nullptr, 0, nullptr, 0, bitmaps, std::size(bitmaps), englishIcons,
       std::size(englishIcons)},
      {1031, nullptr, 0, nullptr, 0, nullptr, 0, germanIcons, std::size(germanIcons)},
  };
  static const ResModule module{"icon-test", languages, std::size(languages)};
  return module;
}

// A made-up handle: it only has to be the same value when registering, loading and unregistering.
HINSTANCE IconInstance() { return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(0x1C0)); }

class UiIconResource : public ::testing::Test {
 protected:
  void SetUp() override { RegisterResourceModule(Module(), IconInstance()); }
  // The language is reset as well as the module, since a test that switched the thread to German
  // would otherwise change what the next one loads.
  void TearDown() override {
    UnregisterResourceModule(IconInstance());
    SetThreadUILanguage(0);
  }
};

QColor TopLeft(HICON icon) { return gdi::IconImage(icon).pixelColor(0, 0); }
// The last row is taken from the image's actual height, because an icon may have been scaled; it
// lies in the transparent half at any of the sizes used.
QColor BottomLeft(HICON icon) {
  const QImage image = gdi::IconImage(icon);
  return image.pixelColor(0, image.height() - 1);
}

TEST_F(UiIconResource, IconComesInTheLanguageItsOwnSizeOrTheAskedOne) {
  HICON red = LoadIconResource(IconInstance(), 205);
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(gdi::IconImage(red).size(), QSize(16, 16));
  EXPECT_EQ(TopLeft(red), QColor(Qt::red));
  EXPECT_EQ(BottomLeft(red).alpha(), 0);  // transparency kept
  DestroyIcon(red);

  SetThreadUILanguage(1031);
  // The German picture is 32 pixels square, so the 24 asked for here has to come from scaling.
  HICON blue = LoadIconResource(IconInstance(), 205, 24, 24);
  ASSERT_NE(blue, nullptr);
  EXPECT_EQ(gdi::IconImage(blue).size(), QSize(24, 24));
  EXPECT_EQ(TopLeft(blue), QColor(Qt::blue));
  DestroyIcon(blue);
  SetThreadUILanguage(1033);
  // Only in German, yet found: pictures fall back to any language.
  HICON only = LoadIconResource(IconInstance(), 206);
  EXPECT_NE(only, nullptr);
  DestroyIcon(only);
}

TEST_F(UiIconResource, AbsentOrBrokenIconsFailWithTheirReason) {
  // Three different reasons: the module has no such id, the id exists but its bytes are no
  // picture, and the instance was never registered (0x1C1 instead of 0x1C0). Both loading
  // functions must report the same code for each.
  for (const auto& [instance, id, error] :
       {std::tuple{IconInstance(), 999u, ERROR_RESOURCE_NAME_NOT_FOUND},
        std::tuple{IconInstance(), 300u, ERROR_INVALID_DATA},
        std::tuple{reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(0x1C1)), 205u,
                   ERROR_RESOURCE_DATA_NOT_FOUND}}) {
    SCOPED_TRACE(id);
    // The error is cleared before each of the two calls, so that neither can pass on a code left
    // behind by an earlier one.
    SetLastError(0);
    EXPECT_EQ(LoadIconResource(instance, id), nullptr);
    EXPECT_EQ(GetLastError(), error);
    SetLastError(0);
    EXPECT_EQ(LoadImageW(instance, MAKEINTRESOURCEW(static_cast<WORD>(id)), IMAGE_ICON, 0, 0,
                         LR_DEFAULTCOLOR),
              nullptr);
    EXPECT_EQ(GetLastError(), error);
  }
}

TEST_F(UiIconResource, LoadImageSizesAndSharing) {
  const LPCWSTR name = MAKEINTRESOURCEW(205);
  auto own =
      static_cast<HICON>(LoadImageW(IconInstance(), name, IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR));
  ASSERT_NE(own, nullptr);
  // Zero width and height without LR_DEFAULTSIZE mean the picture's own size.
  EXPECT_EQ(gdi::IconImage(own).size(), QSize(16, 16));
  auto other = static_cast<HICON>(LoadImageW(IconInstance(), name, IMAGE_ICON, 0, 0, 0));
  // Both icons are still alive when compared, so different handles really mean two objects; each
  // then needs its own DestroyIcon.
  EXPECT_NE(other, own);  // not shared: a new icon each time
  DestroyIcon(own);
  DestroyIcon(other);

  // With LR_DEFAULTSIZE the same zeros mean the system icon size instead, so the expected value is
  // read from the metrics.
  auto big = static_cast<HICON>(LoadImageW(IconInstance(), name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  EXPECT_EQ(gdi::IconImage(big).size(),
            QSize(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)));
  DestroyIcon(big);

  auto shared = LoadImageW(IconInstance(), name, IMAGE_ICON, 16, 16, LR_SHARED);
  ASSERT_NE(shared, nullptr);
  // Sharing goes by size as well as by name: the same 16 x 16 request returns the same handle,
  // while 32 x 32 gets a different one.
  EXPECT_EQ(LoadImageW(IconInstance(), name, IMAGE_ICON, 16, 16, LR_SHARED), shared);
  EXPECT_NE(LoadImageW(IconInstance(), name, IMAGE_ICON, 32, 32, LR_SHARED), shared);
  // A caller that destroys a shared icon after all gets a working one next time.
  DestroyIcon(static_cast<HICON>(shared));
  auto again = static_cast<HICON>(LoadImageW(IconInstance(), name, IMAGE_ICON, 16, 16, LR_SHARED));
  ASSERT_NE(again, nullptr);
  // The pixel is checked, not just the handle, because a stale handle could be non-null and yet
  // have no picture behind it.
  EXPECT_EQ(TopLeft(again), QColor(Qt::red));

  auto bitmap = static_cast<HBITMAP>(
      LoadImageW(IconInstance(), MAKEINTRESOURCEW(556), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(gdi::ImageOf(bitmap)->size(), QSize(40, 20));
  DeleteObject(bitmap);
  // Bitmaps follow the same size rule as icons: zeros gave 40 x 20, and an explicit size scales
  // it, here to half.
  bitmap = static_cast<HBITMAP>(
      LoadImageW(IconInstance(), MAKEINTRESOURCEW(556), IMAGE_BITMAP, 20, 10, 0));
  EXPECT_EQ(gdi::ImageOf(bitmap)->size(), QSize(20, 10));
  DeleteObject(bitmap);

  // System icons with a null instance, as LoadIconW gives them.
  EXPECT_EQ(LoadImageW(nullptr, IDI_APPLICATION, IMAGE_ICON, 0, 0, LR_SHARED),
            LoadIconW(nullptr, IDI_APPLICATION));
  SetLastError(0);
  // Cursors and loading from a file are refused with ERROR_NOT_SUPPORTED, which a caller can tell
  // from a missing resource.
  EXPECT_EQ(LoadImageW(IconInstance(), name, IMAGE_CURSOR, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(LoadImageW(IconInstance(), u"file.ico", IMAGE_ICON, 0, 0, LR_LOADFROMFILE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

}  // namespace
}  // namespace pgr::ui
