// The local clipboard in Windows formats: the one table from formats to MIME types, the
// BMP and HTML wrappers, what is refused, and items through the application's clipboard.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <random>
#include <string>
#include <vector>

#include "platform/sys/wire_le.h"
#include "platform/ui/clipboard_mime.h"
#include "support/test_data.h"

namespace {

using pgr::ui::ClipboardItem;

std::vector<std::uint8_t> Utf16(const std::u16string& text) { return pgr::test::Utf16LeZ(text); }

std::vector<std::uint8_t> Dib(int width, int height, int bits, std::uint32_t used, std::mt19937& random) {
  std::vector<std::uint8_t> dib(40, 0);
  dib[0] = 40;
  dib[4] = static_cast<std::uint8_t>(width);
  dib[8] = static_cast<std::uint8_t>(height);
  dib[12] = 1;
  dib[14] = static_cast<std::uint8_t>(bits);
  dib[32] = static_cast<std::uint8_t>(used);
  dib[33] = static_cast<std::uint8_t>(used >> 8);
  const std::size_t table = used != 0 ? used * 4 : bits <= 8 ? (4u << bits) : 0;
  const std::size_t row = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
  dib.resize(40 + table + row * static_cast<std::size_t>(height));
  for (std::size_t i = 40; i < dib.size(); ++i) dib[i] = static_cast<std::uint8_t>(random());
  return dib;
}

TEST(ClipboardMime, OneTableFromFormatsToMimeTypes) {
  struct Case {
    UINT format;
    const char* name;
    const char* mime;
  } cases[] = {
      {CF_TEXT, "", "text/plain"},       {CF_OEMTEXT, "", "text/plain"}, {CF_UNICODETEXT, "", "text/plain"},
      {CF_DIB, "", "image/bmp"},         {CF_TIFF, "", "image/tiff"},    {CF_WAVE, "", "audio/wav"},
      {0, "HTML Format", "text/html"},   {0, "rich text format", "text/rtf"},
      {CF_HDROP, "", ""},                {CF_BITMAP, "", ""},            {CF_RIFF, "", ""},
      {CF_SYLK, "", ""},                 {0, "FileNameW", ""},           {0, "Shell IDList Array", ""},
      {0, "text/uri-list", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pgr::ui::ClipboardMimeType(c.format, c.name), c.mime) << c.format << c.name;
  }
}

TEST(ClipboardMime, FormatsOutsideTheTableAreDroppedAndNamed) {
  const std::vector<ClipboardItem> items = {
      {CF_HDROP, "", {1, 2, 3}},
      {0, "FileNameW", {'x', 0}},
      {CF_UNICODETEXT, "", Utf16(u"ok")},
      {0, "HTML Format", {'n', 'o', ' ', 'h', 'e', 'a', 'd', 'e', 'r'}},
      {CF_DIB, "", {1, 2}},
  };
  std::vector<std::string> dropped;
  auto data = pgr::ui::MimeDataOfClipboardItems(items, &dropped);
  EXPECT_EQ(data->formats(), QStringList{"text/plain"});
  EXPECT_EQ(dropped, (std::vector<std::string>{"15", "FileNameW", "HTML Format", "8"}));
}

TEST(ClipboardMime, BmpFilesSayWhereThePixelsStart) {
  std::mt19937 random(3);
  struct Case {
    int bits;
    std::uint32_t used;
    std::uint32_t offset;
  } cases[] = {{24, 0, 14 + 40}, {8, 0, 14 + 40 + 1024}, {8, 16, 14 + 40 + 64}, {1, 0, 14 + 40 + 8}};
  for (const Case& c : cases) {
    const auto dib = Dib(5, 3, c.bits, c.used, random);
    auto data = pgr::ui::MimeDataOfClipboardItems({{CF_DIB, "", dib}}, nullptr);
    const QByteArray bmp = data->data("image/bmp");
    ASSERT_EQ(bmp.size(), static_cast<qsizetype>(dib.size() + 14));
    EXPECT_EQ(bmp.left(2), QByteArray("BM"));
    const auto* header = reinterpret_cast<const std::uint8_t*>(bmp.constData());
    EXPECT_EQ(KxLoadLe32(header + 2), dib.size() + 14);
    EXPECT_EQ(KxLoadLe32(header + 10), c.offset) << c.bits;
  }
}

TEST(ClipboardMime, HtmlFormatHeaderPointsAtTheHtml) {
  const std::string html = "<html><body><!--StartFragment--><b>\xC3\xA4</b><!--EndFragment--></body></html>";
  const std::string format = pgr::ui::HtmlFormatOfHtml(html);
  EXPECT_EQ(format.rfind("Version:0.9\r\nStartHTML:", 0), 0u);
  EXPECT_EQ(pgr::ui::HtmlOfHtmlFormat(format), html);
  const std::size_t start = std::stoul(format.substr(format.find("StartFragment:") + 14, 10));
  const std::size_t end = std::stoul(format.substr(format.find("EndFragment:") + 12, 10));
  EXPECT_EQ(format.substr(start, end - start), "<b>\xC3\xA4</b>");
  // Offsets past the data, or none, give nothing.
  EXPECT_EQ(pgr::ui::HtmlOfHtmlFormat("StartHTML:0000000005\r\nEndHTML:0000099999\r\n"), "");
  EXPECT_EQ(pgr::ui::HtmlOfHtmlFormat("<b>x</b>"), "");
}

// Items made from the MIME data give the same MIME data again, whatever the content.
TEST(ClipboardMime, MimeDataRoundTripsThroughItems) {
  std::mt19937 random(5);
  for (int round = 0; round < 100; ++round) {
    QMimeData original;
    std::u16string text;
    for (int i = 0, n = static_cast<int>(random() % 40); i < n; ++i) {
      static const char16_t kUnits[] = u"aZ9 \r\n\u00E4\u20AC\u4E2D";
      text.push_back(kUnits[random() % 9]);
    }
    std::vector<int> order = {0, 1, 2, 3, 4, 5};
    std::shuffle(order.begin(), order.end(), random);
    auto bytes = [&](std::size_t n) {
      QByteArray b(static_cast<qsizetype>(n), '\0');
      for (auto& c : b) c = static_cast<char>(random());
      return b;
    };
    for (const int kind : order) {
      if (random() % 4 == 0) continue;
      switch (kind) {
        case 0: original.setText(QString::fromStdU16String(text)); break;
        case 1: {
          const auto dib = Dib(1 + random() % 9, 1 + random() % 9, 24, 0, random);
          QByteArray bmp = pgr::ui::MimeDataOfClipboardItems({{CF_DIB, "", dib}}, nullptr)->data("image/bmp");
          original.setData("image/bmp", bmp);
          break;
        }
        case 2: original.setData("image/tiff", bytes(random() % 300)); break;
        case 3: original.setData("audio/wav", bytes(random() % 300)); break;
        case 4: original.setData("text/html", "<p>" + bytes(random() % 50).toHex() + "</p>"); break;
        case 5: original.setData("text/rtf", "{\\rtf1 " + bytes(random() % 50).toHex() + "}"); break;
      }
    }
    const std::vector<ClipboardItem> items = pgr::ui::ClipboardItemsOfMimeData(original);
    std::vector<std::string> dropped;
    auto again = pgr::ui::MimeDataOfClipboardItems(items, &dropped);
    EXPECT_TRUE(dropped.empty());
    ASSERT_EQ(again->formats(), original.formats()) << round;
    for (const QString& mime : original.formats()) EXPECT_EQ(again->data(mime), original.data(mime)) << round;
    // Text comes as UTF-16 where it stood and in the ANSI code page at the end.
    if (original.hasText()) {
      ASSERT_GE(items.size(), 2u);
      EXPECT_EQ(items.back().format, CF_TEXT);
      EXPECT_EQ(items.back().bytes.back(), 0);
    }
  }
}

TEST(ClipboardMime, ItemsGoThroughTheApplicationsClipboard) {
  ASSERT_NE(qGuiApp, nullptr);
  const std::vector<ClipboardItem> items = {
      {CF_UNICODETEXT, "", Utf16(u"line one\r\nline two \u00E9\u4E2D")},
      {0, "Rich Text Format", {'{', '\\', 'r', 't', 'f', '1', ' ', 'x', '}'}},
      {CF_WAVE, "", {'R', 'I', 'F', 'F', 0, 1}},
  };
  ASSERT_TRUE(pgr::ui::WriteClipboardItems(items, nullptr));
  std::vector<ClipboardItem> read;
  ASSERT_TRUE(pgr::ui::ReadClipboardItems(&read));
  ASSERT_EQ(read.size(), 4u);
  EXPECT_EQ(read[0], items[0]);
  EXPECT_EQ(read[1], items[1]);
  EXPECT_EQ(read[2], items[2]);
  EXPECT_EQ(read[3].format, CF_TEXT);
  // An empty list empties the clipboard.
  ASSERT_TRUE(pgr::ui::WriteClipboardItems({}, nullptr));
  ASSERT_TRUE(pgr::ui::ReadClipboardItems(&read));
  EXPECT_TRUE(read.empty());
}

}  // namespace

#include "message_test_window.h"

namespace {

// Two windows in the chain: the head hears of every change and passes it on; the one that
// leaves is taken out at the head, or announced to the head when it is further down.
TEST(ClipboardViewerChain, ChangesReachTheHeadAndLeavingIsAnnounced) {
  pgr::ui::test::TestWindow first, second;
  std::vector<std::string> seen;
  HWND firstNext = nullptr;
  auto handler = [&](const char* who, HWND* next) {
    return [&, who, next](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
      if (message == WM_DRAWCLIPBOARD) {
        seen.push_back(std::string(who) + " draw");
        if (next != nullptr && *next != nullptr) SendMessageW(*next, message, wParam, lParam);
        return 0;
      }
      if (message == WM_CHANGECBCHAIN) {
        seen.push_back(std::string(who) + " change");
        return 0;
      }
      return std::nullopt;
    };
  };
  first.OnMessage(handler("first", nullptr));
  HWND secondNext = nullptr;
  second.OnMessage(handler("second", &secondNext));
  firstNext = SetClipboardViewer(first.hwnd());
  secondNext = SetClipboardViewer(second.hwnd());
  EXPECT_EQ(secondNext, first.hwnd());
  QGuiApplication::clipboard()->setText("changed");
  for (int i = 0; i < 5; ++i) pgr::ui::PumpMessages();
  EXPECT_EQ(seen, (std::vector<std::string>{"second draw", "first draw"}));
  seen.clear();
  // The first window leaves from below the head: the head hears of it.
  EXPECT_TRUE(ChangeClipboardChain(first.hwnd(), firstNext));
  EXPECT_EQ(seen, (std::vector<std::string>{"second change"}));
  // The head leaves: nobody is told any more.
  EXPECT_TRUE(ChangeClipboardChain(second.hwnd(), nullptr));
  seen.clear();
  QGuiApplication::clipboard()->setText("changed again");
  for (int i = 0; i < 5; ++i) pgr::ui::PumpMessages();
  EXPECT_TRUE(seen.empty());
}

}  // namespace
