// A chat picture goes into a rich-text pane, or its failure is recorded and the text is
// left as it was.

#include "products/control/ui/rich_pictures.h"

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys/error.h"
#include "platform/sys/message_text.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/richedit_picture.h"
#include "platform/ui/richedit_types.h"
#include "platform/ui/window.h"
#include "support/test_env.h"

namespace QRavix::UI {
namespace {

namespace fs = std::filesystem;

TEST(RichPictures, APictureGoesInOrItsFailureIsRecorded) {
  const fs::path folder = pgr::test::TestHome() / "rich-pictures";
  fs::create_directories(folder);
  const fs::path good = folder / "smile.bmp";
  QImage image(6, 4, QImage::Format_RGB32);
  image.fill(Qt::yellow);
  ASSERT_TRUE(image.save(QString::fromStdString(good.string()), "BMP"));
  const std::string goodText = good.string();
  const std::u16string goodPath(goodText.begin(), goodText.end());
  const std::string missingText = (folder / "missing.bmp").string();
  const std::u16string missingPath(missingText.begin(), missingText.end());

  HWND pane = CreateWindowExW(0, MSFTEDIT_CLASS, u"", WS_OVERLAPPEDWINDOW | ES_MULTILINE, 0, 0, 200, 100, nullptr,
                              nullptr, nullptr, nullptr);
  ASSERT_NE(pane, nullptr);
  std::vector<HRESULT> recorded;
  const PictureErrorRecorder record = [&recorded](HRESULT status) { recorded.push_back(status); };

  EXPECT_FALSE(InsertPictureFile(pane, missingPath.c_str(), record));
  EXPECT_FALSE(InsertPictureFile(nullptr, goodPath.c_str(), record));
  EXPECT_FALSE(InsertPictureFile(pane, missingPath.c_str())) << "nobody to tell: still false";
  EXPECT_EQ(recorded, (std::vector<HRESULT>{HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), E_INVALIDARG}));
  EXPECT_TRUE(pgr::ui::RichEditPictures(pane).empty());

  EXPECT_TRUE(InsertPictureFile(pane, goodPath.c_str(), record));
  EXPECT_EQ(recorded.size(), 2u);
  EXPECT_EQ(pgr::ui::RichEditPictures(pane), (std::vector<pgr::ui::RichEditPicture>{{0, 6, 4, goodPath}}));
  DestroyWindow(pane);
}

}  // namespace
}  // namespace QRavix::UI
