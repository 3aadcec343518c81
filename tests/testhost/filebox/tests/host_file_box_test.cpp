// The test Host's file-box action: written and read back over generated actions and names
// (long ones cut to 255 units), its length and layout as the command's form has them, and
// the names a script gives.
#include "host_file_box.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace pgr_testhost::filebox;
using pgr_testhost::Bytes;

TEST(TestHostFileBox, ActionsReadBackAsWritten) {
  std::mt19937 random(97);
  std::uniform_int_distribution<int> unit(1, 0xD7FF), length(0, 300), action(1, 3);
  for (int round = 0; round < 200; ++round) {
    FileBoxAction a;
    for (std::uint32_t& v : a.values) v = random();
    a.values[0] = static_cast<std::uint32_t>(action(random));
    for (int n = length(random); n > 0; --n) a.name.push_back(static_cast<char16_t>(unit(random)));
    if (a.values[0] == 3)
      for (int n = length(random); n > 0; --n) a.secondName.push_back(static_cast<char16_t>(unit(random)));
    const Bytes bytes = WriteFileBoxAction(a);
    FileBoxAction back;
    std::string why;
    ASSERT_TRUE(ReadFileBoxAction(bytes, &back, &why)) << why;
    FileBoxAction expected = a;
    if (expected.name.size() > 255) expected.name.resize(255);
    if (expected.secondName.size() > 255) expected.secondName.resize(255);
    EXPECT_EQ(back, expected) << round;
  }
}

TEST(TestHostFileBox, TheCommandHasItsFixedForm) {
  FileBoxAction put;
  put.values = {1, 0, 0, 0, 4096, 0};
  put.name = u"C:\\Box\\a.txt";
  const Bytes bytes = WriteFileBoxAction(put);
  ASSERT_EQ(bytes.size(), 541u);  // code, length, six values, one name
  EXPECT_EQ(bytes[0], 97);
  EXPECT_EQ(bytes[1] | bytes[2] << 8, 540);
  EXPECT_EQ(bytes[29], 'C');
  put.values[0] = 3;
  EXPECT_EQ(WriteFileBoxAction(put).size(), 541u + 512u);

  FileBoxAction back;
  std::string why;
  EXPECT_FALSE(ReadFileBoxAction(Bytes(bytes.begin(), bytes.end() - 1), &back, &why));
  EXPECT_FALSE(ReadFileBoxAction(Bytes{96, 0, 0, 0, 0}, &back, &why));
}

TEST(TestHostFileBox, ScriptNamesTakeBlanksAsUnderscores) {
  EXPECT_EQ(ScriptName("C:\\Box\\my_file.txt"), u"C:\\Box\\my file.txt");
  EXPECT_EQ(ScriptName("Grüße_€.txt"), u"Grüße €.txt");
}

}  // namespace
