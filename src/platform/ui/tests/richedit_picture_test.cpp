// Pictures at the caret of a rich edit: what is no bitmap inserts nothing and says why;
// pictures and text mixed in any order read back as they went in; text that looks like
// markup stays text; a picture shows its pixels.

#include "platform/ui/richedit_picture.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QTextEdit>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ctl_test_fixture.h"
#include "platform/sys/error.h"
#include "platform/sys/message_text.h"
#include "platform/ui/richedit_types.h"
#include "support/test_env.h"
#include "support/ui_screens.h"

namespace pgr::ui::test {
namespace {

namespace fs = std::filesystem;

// Copies each char to one char16_t with no decoding, so the path must be plain ASCII for the
// result to name the same file.
std::u16string PictureU16(const fs::path& path) {
  const std::string s = path.string();
  return std::u16string(s.begin(), s.end());
}

// Each test gets a new edit window, while the picture folder on disk is shared by the tests. The
// fixture has the same name as the function that lists the pictures, so the tests must call that
// one as pgr::ui::RichEditPictures; the bare name inside a test means this class.
class RichEditPictures : public CtlFixture {
 protected:
  void SetUp() override {
    CtlFixture::SetUp();
    folder_ = pgr::test::TestHome() / "richedit-pictures";
    fs::create_directories(folder_);
    edit_ = Make(MSFTEDIT_CLASS, ES_MULTILINE | WS_VSCROLL | ES_WANTRETURN, u"", 100, 10, 10, 400, 200);
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use edit_ without
    // checking it.
    ASSERT_NE(edit_, nullptr);
  }
  // A bitmap file of one colour, made once per size and colour.
  std::u16string Bitmap(int width, int height, QRgb colour = qRgb(200, 30, 30)) {
    // Size and colour are both in the name, so a file found under it has the right content.
    // Bitmap(12, 7) in the default colour is p12x7_4291304990.bmp, the number being 0xFFC81E1E in
    // decimal.
    const fs::path path = folder_ / ("p" + std::to_string(width) + "x" + std::to_string(height) + "_" +
                                     std::to_string(colour) + ".bmp");
    if (!fs::exists(path)) {
      QImage image(width, height, QImage::Format_RGB32);
      image.fill(colour);
      EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "BMP"));
    }
    return PictureU16(path);
  }
  std::u16string WriteFile(const std::string& name, const std::string& bytes) {
    const fs::path path = folder_ / name;
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the path is handed out. Binary mode keeps Windows from turning a 0x0A byte into two.
    std::ofstream(path, std::ios::binary) << bytes;
    return PictureU16(path);
  }
  std::u16string Text() {
    const LRESULT n = SendMessageW(edit_, WM_GETTEXTLENGTH, 0, 0);
    // WM_GETTEXT counts the closing null in the size it is given, so the buffer is one unit longer
    // than the text and is cut back afterwards.
    std::u16string text(static_cast<std::size_t>(n) + 1, u'\0');
    SendMessageW(edit_, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(n));
    return text;
  }
  void Append(const std::u16string& text) {
    // A start of -1 drops any selection, so the EM_REPLACESEL that follows adds text and
    // overwrites none.
    SendMessageW(edit_, EM_SETSEL, static_cast<WPARAM>(-1), -1);
    SendMessageW(edit_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  }

  fs::path folder_;
  HWND edit_ = nullptr;
};

// A BMP whose header says 0 pixels wide.
std::string ZeroWidthBitmap() {
  std::string b = "BM";
  // Appends the low bytes of v, least significant first, as BMP stores its numbers: put(70, 4)
  // gives 46 00 00 00.
  auto put = [&b](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // The file size, 70: a file header of 14 bytes, an info header of 40 and 16 bytes of pixels.
  // Without the pixels the sum is 54, which is the pixel offset written two lines down.
  put(14 + 40 + 16, 4);
  put(0, 4);
  put(14 + 40, 4);
  put(40, 4);
  put(0, 4);   // width
  put(4, 4);   // height
  put(1, 2);   // planes
  put(24, 2);  // bits
  put(0, 4);
  put(16, 4);
  put(2835, 4);
  put(2835, 4);
  put(0, 4);
  put(0, 4);
  // These are the 16 pixel bytes the header promises, so the file is as long as it claims and the
  // width is what makes it unusable.
  b.append(16, '\0');
  return b;
}

TEST_F(RichEditPictures, WhatIsNoBitmapInsertsNothingAndSaysWhy) {
  Append(u"before");
  QImage png(4, 4, QImage::Format_RGB32);
  png.fill(Qt::blue);
  const fs::path pngPath = folder_ / "really-a-png.bmp";
  // The format argument wins over the extension, so the file holds PNG data under a .bmp name. It
  // is refused only if the content is looked at.
  ASSERT_TRUE(png.save(QString::fromStdString(pngPath.string()), "PNG"));
  HWND plainEdit = Make(u"Edit", ES_MULTILINE, u"", 101, 10, 220, 200, 40);
  struct Case {
    const char* name;
    HWND window;
    std::u16string path;
    // A string cannot stand for a null pointer, so this flag makes the loop pass nullptr and keeps
    // "no path" apart from "an empty path".
    bool nullPath;
    HRESULT result;
  };
  // The result tells three kinds of failure apart: a missing file gives its Win32 error, a file
  // that is there but is no usable bitmap gives E_FAIL, and a bad window or path gives
  // E_INVALIDARG. The two window cases pass a good bitmap so that only the window can be the
  // cause. The header cut at 20 bytes ends 6 bytes into the info header.
  const Case cases[] = {
      {"no such file", edit_, PictureU16(folder_ / "missing.bmp"), false, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"a PNG named .bmp", edit_, PictureU16(pngPath), false, E_FAIL},
      {"a text file", edit_, WriteFile("text.bmp", "just some words, not a picture"), false, E_FAIL},
      {"a bitmap 0 pixels wide", edit_, WriteFile("zero.bmp", ZeroWidthBitmap()), false, E_FAIL},
      {"a header cut short", edit_, WriteFile("short.bmp", ZeroWidthBitmap().substr(0, 20)), false, E_FAIL},
      {"an empty path", edit_, u"", false, E_INVALIDARG},
      {"no path", edit_, u"", true, E_INVALIDARG},
      {"a plain edit", plainEdit, Bitmap(4, 4), false, E_INVALIDARG},
      {"no window", nullptr, Bitmap(4, 4), false, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InsertRichEditPicture(c.window, c.nullPath ? nullptr : c.path.c_str()), c.result);
    // The rich edit is checked in every case, also when the call was aimed at another window or at
    // none.
    EXPECT_EQ(Text(), u"before");
    EXPECT_TRUE(pgr::ui::RichEditPictures(edit_).empty());
  }
  EXPECT_TRUE(pgr::ui::RichEditPictures(plainEdit).empty());
}

TEST_F(RichEditPictures, APictureTakesThePlaceOfTheSelectionAsOneCharacter) {
  Append(u"abcdef");
  SendMessageW(edit_, EM_SETSEL, 2, 4);  // "cd"
  const std::u16string path = Bitmap(12, 7);
  // A rich edit sends EN_CHANGE only once its event mask asks for it. Codes already recorded are
  // subtracted below, so just the insertion is counted.
  SendMessageW(edit_, EM_SETEVENTMASK, 0, ENM_CHANGE);
  const std::size_t changesBefore = Codes(edit_).size();
  ASSERT_EQ(InsertRichEditPicture(edit_, path.c_str()), S_OK);
  EXPECT_EQ(Codes(edit_).size() - changesBefore, 1u) << "one change, one EN_CHANGE";
  EXPECT_EQ(Text(), u"ab\uFFFCef");
  EXPECT_EQ(pgr::ui::RichEditPictures(edit_), (std::vector<RichEditPicture>{{2, 12, 7, path}}));
  DWORD start = 0, end = 0;
  SendMessageW(edit_, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  // The caret stands behind the new character: position 2 plus one.
  EXPECT_EQ(start, 3u);
  EXPECT_EQ(end, 3u);
  // Text typed after it is text in the format the text had, not part of the picture.
  SendMessageW(edit_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(u"XY"));
  EXPECT_EQ(Text(), u"ab\uFFFCXYef");
  EXPECT_EQ(pgr::ui::RichEditPictures(edit_).size(), 1u);
  // Deleting its character deletes the picture.
  SendMessageW(edit_, EM_SETSEL, 2, 3);
  SendMessageW(edit_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(u""));
  EXPECT_EQ(Text(), u"abXYef");
  EXPECT_TRUE(pgr::ui::RichEditPictures(edit_).empty());
}

TEST_F(RichEditPictures, TextThatLooksLikeMarkupStaysText) {
  const std::u16string path = Bitmap(5, 5);
  const std::u16string pathText(path.begin(), path.end());
  // The two texts with a path name a bitmap that exists. If either were taken as markup, a sixth
  // picture would turn up and the count below would fail.
  const std::u16string peer[] = {
      u"<b>bold</b> & <i>x</i>",
      u"<img src=\"" + pathText + u"\">",
      u"{\\rtf1\\ansi {\\b bold}\\par}",
      u"!img=" + pathText + u"!",
      u"&lt;not an entity&gt;",
  };
  std::u16string expected;
  for (const std::u16string& text : peer) {
    Append(text);
    expected += text;
    ASSERT_EQ(InsertRichEditPicture(edit_, path.c_str()), S_OK);
    expected += u'\uFFFC';
  }
  EXPECT_EQ(Text(), expected);
  const std::vector<RichEditPicture> pictures = pgr::ui::RichEditPictures(edit_);
  ASSERT_EQ(pictures.size(), std::size(peer)) << "only the pictures put in are pictures";
  // Nothing of it became bold.
  SendMessageW(edit_, EM_SETSEL, 0, -1);
  CHARFORMAT2W format{};
  format.cbSize = sizeof format;
  SendMessageW(edit_, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  // For a selection, a mask bit is set only when the whole selection agrees on that attribute.
  // Testing the effect alone would let partly bold text pass.
  EXPECT_TRUE((format.dwMask & CFM_BOLD) != 0 && (format.dwEffects & CFE_BOLD) == 0);
}

TEST_F(RichEditPictures, PicturesAndTextReadBackAsTheyWentIn) {
  // The fixed seed repeats the same rounds on each run, so a failing round number can be
  // reproduced with the same standard library.
  std::mt19937 random(0x5EEDu);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    SendMessageW(edit_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u""));
    // The model: the control's characters (a paragraph end is one), pictures as U+FFFC.
    std::u16string model;
    std::map<LONG, RichEditPicture> at;  // by position, kept in step with the model
    const int steps = std::uniform_int_distribution<int>(1, 12)(random);
    for (int s = 0; s < steps; ++s) {
      // The upper bound is included, so a step can also insert at the very end, and an empty model
      // gives position 0.
      const auto pos = static_cast<LONG>(std::uniform_int_distribution<std::size_t>(0, model.size())(random));
      SendMessageW(edit_, EM_SETSEL, static_cast<WPARAM>(pos), pos);
      std::map<LONG, RichEditPicture> moved;
      std::u16string added;
      if (random() % 2 == 0) {
        const int w = std::uniform_int_distribution<int>(1, 24)(random);
        const int h = std::uniform_int_distribution<int>(1, 24)(random);
        const std::u16string path = Bitmap(w, h);
        ASSERT_EQ(InsertRichEditPicture(edit_, path.c_str()), S_OK);
        added = u"\uFFFC";
        moved[pos] = RichEditPicture{pos, w, h, path};
      } else {
        static const char16_t kChars[] = u"ab <>&{}\\!=img\u00E9\u4E2D";
        const int n = std::uniform_int_distribution<int>(1, 6)(random);
        // One is taken off the size so that the array's closing null is not picked; it would cut
        // the text short in EM_REPLACESEL.
        for (int i = 0; i < n; ++i) added += kChars[random() % (std::size(kChars) - 1)];
        SendMessageW(edit_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(added.c_str()));
      }
      // Pictures at or behind the insertion move by its length: with 4 characters put in at 3, a
      // picture at 3 goes to 7 and one at 2 stays. They go into a new map because shifting keys in
      // place could hit a neighbour not yet moved. A new picture at pos keeps its key, as the old
      // one there moves on.
      for (const auto& [p, picture] : at) {
        RichEditPicture shifted = picture;
        if (p >= pos) shifted.position += static_cast<LONG>(added.size());
        moved[shifted.position] = shifted;
      }
      at = std::move(moved);
      model.insert(static_cast<std::size_t>(pos), added);
    }
    EXPECT_EQ(Text(), model);
    std::vector<RichEditPicture> expected;
    // The map runs in order of position, so the comparison also demands that the control lists its
    // pictures in text order.
    for (const auto& [p, picture] : at) expected.push_back(picture);
    EXPECT_EQ(pgr::ui::RichEditPictures(edit_), expected);
  }
}

TEST_F(RichEditPictures, APictureShowsItsPixels) {
  Append(u"Look: ");
  const QRgb green = qRgb(20, 180, 40);
  const std::u16string path = Bitmap(30, 20, green);
  ASSERT_EQ(InsertRichEditPicture(edit_, path.c_str()), S_OK);
  Append(u" done");
  QWidget* widget = WidgetOf(edit_);
  ASSERT_NE(widget, nullptr);
  const QImage shown = widget->grab().toImage();
  int greenPixels = 0;
  for (int y = 0; y < shown.height(); ++y) {
    // The match is exact, alpha included (qRgb sets it to 255), so a blended or rescaled edge
    // pixel does not count. A picture that is clipped falls short of 600.
    for (int x = 0; x < shown.width(); ++x) greenPixels += shown.pixel(x, y) == green ? 1 : 0;
  }
  EXPECT_EQ(greenPixels, 30 * 20) << "the whole picture, unscaled";
  pgr::test::SaveScreen(widget, "richedit_picture");
}

}  // namespace
}  // namespace pgr::ui::test
