// The clipboard both ways and the chat lines against the test Host: a real Guest
// remote-control session bound to the control's driver. Guest to Host: text with non-ASCII
// characters and CRLF, a picture, HTML and RTF from the local clipboard arrive as their
// formats, in their order, with their bytes, in chunks. Host to Guest, in either packing:
// the same kinds reach the local clipboard; a file list and other registered formats the
// Host offers do not. A long chat message goes as the Host's chat takes it, and the chat
// member's lines carry the container's chat font.
//
// The application here is the Guest's own, so it hands the engine's clipboard events and
// the driver's tasks to the driver itself, as the control's dispatcher does.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "control_rc_driver.h"
#include "control_rc_guest.h"
#include "host_process.h"
#include "clipboard_stream.h"
#include "lib/remotecontrol/clipboard/clipboard_store.h"
#include "lib/remotecontrol/clipboard/clipboard_transfer.h"
#include "platform/ui/message.h"
#include "platform/com/com_types.h"
#include "products/control/engine/tests/gui_application.h"
#include "products/control/chat_font_wire.h"
#include "products/control/com/aux_objects.h"
#include "products/control/control_object.h"
#include "products/control/driver/networker.h"
#include "products/control/driver/networker_task.h"
#include "support/test_wait.h"

// Qt last: its keyword macros would rename the engine's fields.
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

namespace pgr::e2e {
namespace {

using QRavix::X::Networker;

class ClipboardGuest : public ControlRcGuest {
 public:
  ClipboardGuest() : ControlRcGuest("guest-control-clipboard") {}
  bool ProcessEventI(KxEvent* event) override {
    Networker* d = driver.load();
    if (d != nullptr && event != nullptr) {
      switch (event->code) {
        case kx_clip_event::kReceived:
          d->OnClipboardData(KxEventClipboard::TakeStore(event));
          delete event;
          return true;
        case kx_clip_event::kProgress:
          d->OnClipboardProgress(event->param1, event->param2);
          delete event;
          return true;
        case kx_clip_event::kEmpty:
          d->OnClipboardEmpty();
          delete event;
          return true;
        case kx_clip_event::kFailed:
          d->OnClipboardFailed(event->param1);
          delete event;
          return true;
        case 65537:
          if (auto* task = static_cast<QRavix::X::NetworkerTask*>(event->data)) {
            event->data = nullptr;
            event->ownsData = false;
            task->result = task->Run();
            QRavix::X::NetworkerTask::Complete(task);
          }
          delete event;
          return true;
        default:
          break;
      }
    }
    return ControlRcGuest::ProcessEventI(event);
  }
  std::atomic<Networker*> driver{nullptr};
};

// The HTML format's bytes as Windows lays them out: ten-digit offsets, the fragment the
// whole HTML.
Bytes HtmlFormat(const std::string& html) {
  const unsigned long start = 105, end = start + html.size();
  char header[128];
  std::snprintf(header, sizeof header,
                "Version:0.9\r\nStartHTML:%010lu\r\nEndHTML:%010lu\r\nStartFragment:%010lu\r\nEndFragment:%010lu\r\n",
                start, end, start, end);
  std::string all = std::string(header) + html;
  return Bytes(all.begin(), all.end());
}

QByteArray Bmp(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x * 9, y * 7, (x ^ y) * 5));
  QByteArray bmp;
  QBuffer buffer(&bmp);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "BMP");
  return bmp;
}

Bytes BytesOf(const QByteArray& a) { return Bytes(a.begin(), a.end()); }

class ClipboardE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { EnsureGuiApplication(); }
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("pgr-clipboard-e2e-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    ASSERT_TRUE(control_.CreateTaskWindow());
  }
  void TearDown() override {
    control_.DestroyTaskWindow();
    std::filesystem::remove_all(dir_);
  }
  // Runs the control's UI tasks until `done` (bounded).
  bool Pump(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      pgr::ui::PumpMessages();
      control_.RunUiTasks();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  bool Raised(const std::string& line) {
    for (const auto& r : control_.RaisedEvents()) {
      std::string text = r.name;
      for (const auto v : r.values) text += " " + std::to_string(v);
      if (text == line) return true;
    }
    return false;
  }

  std::filesystem::path dir_;
  CQRavixCtrl control_;
};

TEST_F(ClipboardE2e, FormatsOrderAndBytesArriveBothWaysAndChatLinesAreCut) {
  const std::u16string text = u"Gr\u00FC\u00DFe aus K\u00F6ln\r\nzweite Zeile \u20AC 42\r\n";
  const std::string html = "<html><body><p>Gr\xC3\xBC\xC3\x9F<b>e</b></p></body></html>";
  const std::string rtf = "{\\rtf1\\ansi Gr\\'fc\\'dfe\\par}";
  const QByteArray bmp = Bmp(13, 7);

  // What the Guest's clipboard must become on the Host: UTF-16 text, the DIB, HTML, RTF,
  // then the code-page text Windows makes from the UTF-16.
  Bytes guestStream;
  FormatEntry(guestStream, 13, "", Utf16z(text));
  FormatEntry(guestStream, 8, "", Bytes(bmp.begin() + 14, bmp.end()));
  FormatEntry(guestStream, 0, "HTML Format", HtmlFormat(html));
  FormatEntry(guestStream, 0, "Rich Text Format", Bytes(rtf.begin(), rtf.end()));
  const Bytes ansi = {'G', 'r', 0xFC, 0xDF, 'e', ' ', 'a', 'u', 's', ' ', 'K', 0xF6, 'l', 'n', '\r', '\n',
                      'z', 'w', 'e', 'i', 't', 'e', ' ', 'Z', 'e', 'i', 'l', 'e', ' ', 0x80, ' ', '4', '2', '\r', '\n', 0};
  FormatEntry(guestStream, 1, "", ansi);
  WriteFile(dir_ / "guest.bin", guestStream);

  // The Host's clipboard: a file list and a registered file name among the table's kinds.
  const std::u16string hostText = u"Host \u00E4\u00F6\u00FC\r\nline 2\r\n";
  const QByteArray hostBmp = Bmp(31, 17);
  Bytes hostStream;
  FormatEntry(hostStream, 15, "", {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 'x', 0, 0, 0, 0, 0});
  FormatEntry(hostStream, 13, "", Utf16z(hostText));
  FormatEntry(hostStream, 0, "FileNameW", Utf16z(u"C:\\x.exe"));
  FormatEntry(hostStream, 8, "", Bytes(hostBmp.begin() + 14, hostBmp.end()));
  FormatEntry(hostStream, 0, "HTML Format", HtmlFormat(html));
  FormatEntry(hostStream, 0, "Rich Text Format", Bytes(rtf.begin(), rtf.end()));
  WriteFile(dir_ / "host.bin", hostStream);
  // A larger one in the block packer's chunks.
  std::u16string longText;
  for (int i = 0; i < 3000; ++i) longText += u"line \u00E9\r\n";
  Bytes hostStream2;
  FormatEntry(hostStream2, 13, "", Utf16z(longText));
  WriteFile(dir_ / "host2.bin", hostStream2);

  // About 7000 bytes: three chunks.
  const std::u16string bigText(2328, u'\u00E9');
  Bytes guestStream2;
  FormatEntry(guestStream2, 13, "", Utf16z(bigText));
  FormatEntry(guestStream2, 1, "", [&] {
    Bytes b(bigText.size(), 0xE9);
    b.push_back(0);
    return b;
  }());
  WriteFile(dir_ / "guest2.bin", guestStream2);

  std::u16string message;
  for (int i = 0; i < 100; ++i) message += u"w\u00F6rds ";

  // The container's chat font, which the chat member sends with every line.
  QRavix::SabrinFont* font = control_.AuxObjects().chatFont;
  ASSERT_NE(font, nullptr);
  font->put_Height(14);
  font->put_Weight(700);
  font->put_Effects(1);
  font->put_FgColor(0x2040C0);
  font->put_BgColor(0xF0F0E0);
  BSTR face = SysAllocString(u"Courier New");
  font->put_Name(face);
  SysFreeString(face);
  const KxRcChatFont wire = QRavix::X::ChatFontToWire(font->GetRecord());
  char fontSpec[160];
  std::snprintf(fontSpec, sizeof fontSpec, "%d,%u,%u,%u,%u,%u,%u,Courier_New", static_cast<std::int16_t>(wire.value1),
                wire.value2, wire.bytes[0], wire.bytes[1], wire.bytes[2], wire.value3, wire.value4);

  const std::string script =
      "role host\nlisten tcp 127.0.0.1:0\nname 1 TESTHOST\n"
      "set timeout ms=30000\n"
      "expect dispatch code=1 type=6\n"
      "send dispatch answer=1 version=6\n"
      "expect guestinit name=GUEST type=6\n"
      "expect crypt keyed=1\n"
      "send initinfo features=0x840040B0 ex=0x80001000 ex2=0x80000808\n"
      "expect clipboard stream=" + (dir_ / "guest.bin").string() + " chunks=1\n"
      "expect clipboard stream=" + (dir_ / "guest2.bin").string() + " chunks=3\n"
      "expect clipboardcallback stream=" + (dir_ / "host.bin").string() + " method=0 chunk=3000\n"
      "expect clipboardcallback stream=" + (dir_ / "host2.bin").string() + " method=1 chunk=20000\n"
      "expect clipboardcallback stream=" + (dir_ / "host.bin").string() + " method=0 chunk=3000 spoil=1 answer=7\n"
      "expect clipboardcallback stream=" + (dir_ / "host2.bin").string() + " method=1 chunk=20000 answer=7\n"
      "expect chat name=Tester lines=4\n"
      "expect chat name=Tester lines=1 font=" + fontSpec + "\n"
      "act hangup\n";
  pgr_testhost::HostProcess host;
  std::string first;
  ASSERT_TRUE(host.Start(script, &first)) << first;
  ClipboardGuest guest;
  KxSessionSingleClientRc* rc = nullptr;
  ASSERT_NO_FATAL_FAILURE(BeginCleared(host, guest, &rc));

  Networker& driver = control_.GetNetworker();
  SeatDriver(driver, rc);
  {
    QRavix::X::StateChange change(driver);
    change.Kind(QRavix::X::kSlotChat) = 2;
    change.Commit();
  }
  driver.m_LoginName = u"Tester";
  guest.driver.store(&driver);
  control_.clipboardMode = 1;  // manual: the container moves the clipboard
  ASSERT_TRUE(driver.RcRunning());

  // Guest to Host.
  auto* data = new QMimeData;
  data->setText(QString::fromStdU16String(text));
  data->setData("image/bmp", bmp);
  data->setData("text/html", QByteArray::fromStdString(html));
  data->setData("text/rtf", QByteArray::fromStdString(rtf));
  QGuiApplication::clipboard()->setMimeData(data);
  EXPECT_EQ(driver.ClipboardSendRequest(false), 0u) << [&] {
    std::string all;
    for (const auto& t : control_.Traces()) all += t + "\n";
    return all;
  }();
  ASSERT_TRUE(Pump([&] { return Raised("OnClipboardTransferEnd 1"); })) << host.Transcript();
  ASSERT_TRUE(host.WaitFor("expect clipboard", 30000)) << host.Transcript();
  control_.ClearRaised();
  QGuiApplication::clipboard()->setText(QString::fromStdU16String(bigText));
  EXPECT_EQ(driver.ClipboardSendRequest(false), 0u);
  ASSERT_TRUE(Pump([&] { return Raised("OnClipboardTransferEnd 1"); })) << host.Transcript();
  control_.ClearRaised();

  // Host to Guest, own codec: only the table's kinds reach the local clipboard.
  EXPECT_EQ(driver.ClipboardReceiveRequest(false, 0), 0u);
  ASSERT_TRUE(Pump([&] { return Raised("OnClipboardTransferEnd 1"); })) << host.Transcript();
  const QMimeData* got = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->formats(), (QStringList{"text/plain", "image/bmp", "text/html", "text/rtf"}));
  EXPECT_EQ(got->text(), QString::fromStdU16String(hostText));
  EXPECT_EQ(BytesOf(got->data("image/bmp")), BytesOf(hostBmp));
  EXPECT_EQ(got->data("text/html").toStdString(), html);
  EXPECT_EQ(got->data("text/rtf").toStdString(), rtf);
  control_.ClearRaised();

  // Host to Guest, block packer, several chunks.
  EXPECT_EQ(driver.ClipboardReceiveRequest(false, 0), 0u);
  ASSERT_TRUE(Pump([&] { return Raised("OnClipboardTransferEnd 1"); })) << host.Transcript();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdU16String(longText));

  // A chunk that does not unpack, and a clipboard past the bound the container set: each
  // answered with an error, nothing put.
  control_.ClearRaised();
  EXPECT_EQ(driver.ClipboardReceiveRequest(false, 0), 0u);
  ASSERT_TRUE(Pump([&] { return Raised("OnClipboardTransferFailed 2"); })) << host.Transcript();
  control_.ClearRaised();
  control_.clipboardMaxSize = 1000;
  EXPECT_EQ(driver.ClipboardReceiveRequest(false, 0), 0u);
  ASSERT_TRUE(Pump([&] { return Raised("OnClipboardTransferFailed 2"); })) << host.Transcript();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdU16String(longText));

  // Chat: 600 characters (700 bytes in UTF-8) under "Tester>\n" go as four lines.
  EXPECT_EQ(driver.n_thread_SendChatLines(std::u16string(2001, u'x'), 0, nullptr), 4097u);
  EXPECT_EQ(driver.n_thread_SendChatLines(u"", 0, nullptr), 4097u);
  EXPECT_EQ(driver.SendChatLines(message, 0, nullptr), 0u);
  BSTR hello = SysAllocString(u"hello in the chat font");
  LONG chatResult = -1;
  EXPECT_EQ(control_.SendChatMessage__nocheck(hello, 0, &chatResult), S_OK);
  SysFreeString(hello);
  EXPECT_EQ(chatResult, 0);

  EndAtHostHangup(host, guest, driver, 30000, [&] { guest.driver.store(nullptr); });
}

}  // namespace
}  // namespace pgr::e2e
