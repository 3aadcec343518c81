/*
 * Checks XML documents by building a tree, writing it to text or a file, loading that into a
 * second document and comparing the two trees. TestConfig serves as the general document; the
 * inventory documents get their syntax from a table of rows, and the profile and string-table
 * documents have small syntaxes of their own. Elements are reached by paths of tag numbers that
 * start below the root, and references between elements rest on serials that are unique within a
 * document. The file tests also look at the folder afterwards, since a save must neither damage
 * the old file nor leave another one beside it.
 */
#include "lib/kx/kx_xml_document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lib/kx/kx_xml_doctypes.h"
#include "lib/kx/kx_xml_names.h"
#include "lib/kx/kx_xml_protected.h"
#include "lib/kx/tests/kx_test_folder.h"
#include "lib/kx/tests/kx_xml_test_support.h"
#include "platform/sys/error.h"
#include "support/test_env.h"
#include "support/test_process.h"

namespace {

namespace fs = std::filesystem;
namespace t = kx_xml_test;
using t::Messages;
using t::TestConfig;

// Starts from an empty folder, because several tests compare its exact contents and files from an
// earlier run would upset them.
fs::path XmlFolder(const std::string& name) {
  const fs::path folder = pgr::test::TestHome() / "xml" / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // directory_iterator promises no order, so the names are sorted to be comparable with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// Walks the tree with each parent ahead of its children and keeps duplicates, which is what the
// uniqueness check needs.
void CollectSerials(const KxXmlTagInstance* element, std::vector<std::int32_t>& serials) {
  serials.push_back(element->GetSerial());
  for (std::uint32_t i = 0; i < element->ChildCount(); ++i) {
    CollectSerials(element->GetChildAt(i), serials);
  }
}

// Replaces the elements of a default document with `count` profiles named p0, p1 and so on, with
// ports from 1000 up, and one connection. The connection refers to p1, so `count` has to be at
// least 2. A failed ASSERT returns from this helper but does not stop the calling test.
void FillProfiles(TestConfig& doc, int count) {
  ASSERT_EQ(doc.CreateDefault(), 0u);
  doc.ClearList(t::kProfiles);
  doc.ClearList(t::kConnections);
  for (int i = 0; i < count; ++i) {
    doc.Add({t::kProfiles}, t::kProfile, {{t::kName, "p" + std::to_string(i)}, {t::kPassword, "pw"}},
            {{t::kPort, 1000 + i}});
  }
  KxXmlTagInstance* connection = doc.Add({t::kConnections}, t::kConnection, {{t::kNote, "n"}});
  // The profiles have to be in the tree by now, since the reference is looked up by name in the
  // document.
  connection->FindNumberAttribute(kKxXmlReferenceAttribute)->ResolveReference(KxString("p1", true), &doc);
}

// ---------------------------------------------------------------------------------------
// Documents, paths and serials

TEST(KxXmlDocumentTest, DefaultDocumentAndPaths) {
  TestConfig doc;
  // Without a path Load builds the default document instead of reading a file.
  ASSERT_EQ(doc.Load(nullptr), 0u);
  KxXmlTagInstance* root = doc.Path({});
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetTagId(), t::kConfig);
  EXPECT_EQ(root->GetSerial(), 1);
  // One element of every tag, except those kept out of default documents.
  EXPECT_NE(doc.Path({t::kProfiles, t::kProfile}), nullptr);
  EXPECT_EQ(doc.Path({t::kOptional}), nullptr);
  // A Profile exists, but below Profiles; a path has to name each level and is not a search
  // through the tree.
  EXPECT_EQ(doc.Path({t::kProfile}), nullptr);
  // Defaults: unset numbers, texts set to their default (a key to a generated one).
  KxXmlTagInstance* settings = doc.Path({t::kSettings});
  EXPECT_FALSE(settings->FindNumberAttribute(t::kCount)->IsSet());
  EXPECT_EQ(TestConfig::Text(settings, t::kTitle), "dflt");
  EXPECT_TRUE(doc.Path({t::kProfiles, t::kProfile})->FindStringAttribute(t::kName)->IsGenerated());
  // The default reference points at the first element of its list when that exists.
  EXPECT_EQ(doc.Path({t::kConnections, t::kConnection})
                ->FindNumberAttribute(kKxXmlReferenceAttribute)
                ->GetValue(),
            0);

  // A failed step leaves the cursor where it was.
  doc.Path({t::kProfiles});
  EXPECT_EQ(doc.StepChild(t::kSettings), nullptr);
  EXPECT_EQ(doc.GetCurrentNode()->GetTagId(), t::kProfiles);
  EXPECT_EQ(doc.StepChild(t::kProfile)->GetTagId(), t::kProfile);

  EXPECT_EQ(doc.SyntaxPath({})->GetId(), t::kConfig);
  // The syntax tree knows the optional tag although the default document has no element for it, so
  // the two kinds of path can differ in their answers.
  EXPECT_EQ(doc.SyntaxPath({t::kOptional, t::kNeeded})->GetId(), t::kNeeded);
  EXPECT_EQ(doc.SyntaxPath({t::kProfile}), nullptr);

  // CreateDefault reports success here and still leaves no root, so a result of 0 does not promise
  // an element to work on.
  KxXmlConfig bare;
  EXPECT_EQ(bare.CreateDefault(), 0u);
  EXPECT_EQ(bare.SelectPath(nullptr, 0), nullptr);
}

TEST(KxXmlDocumentTest, SerialsCountPerDocument) {
  TestConfig big;
  FillProfiles(big, 6);
  const std::string text = big.Written(kKxXmlValuePlain);

  TestConfig a;
  ASSERT_EQ(a.LoadText(text.c_str()), 0u);
  EXPECT_EQ(a.GetRootElement()->GetSerial(), 1);
  // A second load into the same document replaces the tree and counts from 1 again instead of
  // going on from the last serial.
  ASSERT_EQ(a.LoadText(text.c_str()), 0u);
  EXPECT_EQ(a.GetRootElement()->GetSerial(), 1);

  // Another, smaller document loads meanwhile; new elements of the first must still get
  // serials of their own.
  TestConfig small;
  ASSERT_EQ(small.Load(nullptr), 0u);
  KxXmlTagInstance* added = a.Add({t::kProfiles}, t::kProfile, {{t::kName, "new"}}, {{t::kPort, 1}});
  std::vector<std::int32_t> serials;
  CollectSerials(a.GetRootElement(), serials);
  // A set drops duplicates, so equal sizes mean that no serial was given out twice.
  EXPECT_EQ(std::set<std::int32_t>(serials.begin(), serials.end()).size(), serials.size());

  KxXmlAttributeNumber* reference =
      a.Path({t::kConnections})->GetChildAt(0)->FindNumberAttribute(kKxXmlReferenceAttribute);
  // A reference resolves to the serial of its target, so a serial used twice could lead to the
  // wrong element. The name "new" must give the added element's serial and read back as "new".
  EXPECT_EQ(reference->ResolveReference(KxString("new", true), &a), added->GetSerial());
  EXPECT_STREQ(reference->GetReferenceText(&a)->GetUtf8(), "new");
}

TEST(KxXmlDocumentTest, NameListsAndTables) {
  // Each name ends with a NUL, and the literal's own terminator adds the second one that ends the
  // list. Positions count from 1, and 0 is answered like 1.
  static constexpr char kList[] = "first\0second\0first\0third\0";
  EXPECT_STREQ(KxXmlNameAt(kList, 0), "first");
  EXPECT_STREQ(KxXmlNameAt(kList, 1), "first");
  EXPECT_STREQ(KxXmlNameAt(kList, 4), "third");
  EXPECT_EQ(KxXmlNameAt(kList, 5), nullptr);
  EXPECT_EQ(KxXmlNameAt(nullptr, 1), nullptr);
  // This search gives the first match and 0 for none, while the table below gives the last match
  // and -1 for none. For "first" the answers are 1 and 3, so the two cannot be swapped where names
  // repeat.
  EXPECT_EQ(KxXmlNameFirstPosition(kList, "first", 5), 1);
  EXPECT_EQ(KxXmlNameFirstPosition(kList, "fourth", 6), 0);

  KxXmlNameTable table;
  ASSERT_TRUE(table.Build(kList));
  EXPECT_EQ(table.Lookup("first", 5), 3);  // a later name wins
  EXPECT_EQ(table.Lookup("second", 6), 2);
  // The whole name has to match in length and case: neither the shorter "secon" nor the longer
  // "seconds" finds "second".
  EXPECT_EQ(table.Lookup("secon", 5), -1);
  EXPECT_EQ(table.Lookup("seconds", 7), -1);
  EXPECT_EQ(table.Lookup("First", 5), -1);

  TestConfig doc;
  EXPECT_STREQ(doc.GetTagName(t::kProfile), "Profile");
  EXPECT_STREQ(doc.GetAttributeName(kKxXmlReferenceAttribute), "Profile_Ref");
  EXPECT_STREQ(doc.GetValueName(9), "Blue");
  // In this list set the tag has no name, so callers of GetTagName must be ready for null.
  doc.SetListSet(1);
  EXPECT_EQ(doc.GetTagName(t::kProfile), nullptr);
  doc.UseNames();
  EXPECT_EQ(doc.GetNameMode(), kKxXmlNamesNames);
}

// ---------------------------------------------------------------------------------------
// Files

TEST(KxXmlDocumentTest, FilesHaveCrLfLinesAndReadBack) {
  const fs::path folder = XmlFolder("crlf");
  const fs::path path = folder / "config.xml";
  TestConfig doc;
  FillProfiles(doc, 3);
  // The value has line breaks of its own, one with and one without a carriage return. The tree
  // comparison shows that they come back unchanged and are not mixed up with the CR LF line ends
  // of the file.
  TestConfig::SetText(doc.Path({t::kSettings}), t::kTitle, "a\r\nb\n");
  ASSERT_EQ(doc.WriteFile(path.c_str(), kKxXmlValueRecord), 0u);

  const std::string disk = kx_test::Read(path);
  // rfind with position 0 can match at the start alone, which makes this a test for a prefix.
  EXPECT_EQ(disk.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<1>\r\n\t<2 ", 0), 0u) << disk;
  for (std::size_t at = disk.find('\n'); at != std::string::npos; at = disk.find('\n', at + 1)) {
    ASSERT_EQ(disk[at - 1], '\r') << at;
  }

  TestConfig back;
  ASSERT_EQ(back.Load(path.c_str()), 0u);
  // CompareTrees answers with text, and an empty text means that the trees agree.
  EXPECT_EQ(t::CompareTrees(doc.GetRootElement(), &doc, back.GetRootElement(), &back), "");

  // The same file with a byte-order mark reads alike.
  pgr::test::WriteFile(folder / "bom.xml", "\xEF\xBB\xBF" + disk);
  TestConfig withMark;
  ASSERT_EQ(withMark.Load((folder / "bom.xml").c_str()), 0u);
  EXPECT_EQ(t::CompareTrees(doc.GetRootElement(), &doc, withMark.GetRootElement(), &withMark), "");
  // The exact listing also shows that the save left no working file behind.
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"bom.xml", "config.xml"}));
}

TEST(KxXmlDocumentTest, ReplacingKeepsModeAndLinks) {
  const fs::path folder = XmlFolder("replace");
  const fs::path real = folder / "real.xml";
  const fs::path link = folder / "link.xml";
  pgr::test::WriteFile(real, "old");
  // Group read without any access for others is unlike the usual mode of a new file, so finding it
  // again shows that the save carried it over.
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  fs::create_symlink("real.xml", link);

  TestConfig doc;
  FillProfiles(doc, 2);
  ASSERT_EQ(doc.WriteFile(link.c_str(), kKxXmlValuePlain), 0u);
  // Renaming a new file over the link's own name would turn the link into a plain file, so the
  // save has to go to the link's target.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_NE(kx_test::Read(real).find("<1>"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(real.c_str(), &info), 0);
  // The mask takes in the set-ID and sticky bits as well, so a save that added one of them would
  // fail here.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"link.xml", "real.xml"}));
}

TEST(KxXmlDocumentTest, FailedSavesLeaveTheOldFile) {
  const fs::path folder = XmlFolder("failed");
  const fs::path path = folder / "config.xml";
  TestConfig doc;
  FillProfiles(doc, 2);
  ASSERT_EQ(doc.WriteFile(path.c_str(), kKxXmlValuePlain), 0u);
  const std::string before = kx_test::Read(path);

  // A value that cannot be written, deep in the tree.
  KxXmlAttributeSyntax odd(40, 9, 0);
  KxXmlTagInstance* deep = doc.Path({t::kProfiles})->GetChildAt(1);
  deep->AddNumberAttribute(new KxXmlAttributeNumber(1, &odd));
  EXPECT_EQ(doc.WriteFile(path.c_str(), kKxXmlValuePlain), kKxXmlResultInvalidKind);
  // The attribute points to `odd`, which is destroyed before `doc` because it was declared later.
  // It has to go now, or the document would be left with a pointer to a dead object.
  delete deep->FindNumberAttribute(40);
  EXPECT_EQ(kx_test::Read(path), before);
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"config.xml"}));

  // Cleared first, so that the code read below can only come from this save.
  SetLastError(0);
  EXPECT_EQ(doc.WriteFile((folder / "missing" / "x.xml").c_str(), 0), kKxXmlResultFile);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(doc.WriteFile(nullptr, 0), kKxXmlResultFile);
  EXPECT_EQ(doc.WriteFile(folder.c_str(), 0), kKxXmlResultFile);

  // A folder the user may not write to: refused with error 5, the file untouched.
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  // The file itself is writable for everyone, so the refusal is due to the folder alone. The save
  // must not fall back to overwriting the file in place, where a failure halfway would lose the
  // old contents.
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  // Permission bits do not hold back the superuser, so the check has to run as an ordinary user.
  // The returned number tells which step failed.
  const int code = pgr::test::RunAsUnprivileged([&] {
    const DWORD result = doc.WriteFile(path.c_str(), kKxXmlValuePlain);
    if (result != kKxXmlResultFile) return 1;
    if (GetLastError() != ERROR_ACCESS_DENIED) return 2;
    return 0;
  });
  // Given back before the result is looked at, so that a failure does not leave a folder that
  // later runs cannot empty.
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(kx_test::Read(path), before);
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"config.xml"}));
}

TEST(KxXmlDocumentTest, WritingToAnOpenFileCutsWhatWasThere) {
  const fs::path path = XmlFolder("stream") / "open.xml";
  // Far longer than the document about to be written; if the file were not cut, a tail of '#'
  // would remain. Opening with "r+b" does not cut it either.
  pgr::test::WriteFile(path, std::string(200000, '#'));
  TestConfig doc;
  FillProfiles(doc, 2);
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(KxXmlWriteFile(&doc, file, kKxXmlValuePlain), 0u);
  std::string expected;
  // Text in memory ends its lines with a line feed alone, and a carriage return is put before each
  // on the way to a file. Writing "a\n" therefore gives the three bytes "a\r\n".
  for (char c : doc.Written(kKxXmlValuePlain)) {
    if (c == '\n') expected += '\r';
    expected += c;
  }
  EXPECT_EQ(kx_test::Read(path), expected);
  EXPECT_EQ(KxXmlWriteFile(&doc, nullptr, 0), kKxXmlResultFile);
}

TEST(KxXmlDocumentTest, LongDocumentsGrowTheWriteBuffer) {
  const fs::path path = XmlFolder("long") / "long.xml";
  TestConfig doc;
  FillProfiles(doc, 3000);  // well over the first 512 KB buffer
  ASSERT_EQ(doc.WriteFile(path.c_str(), kKxXmlValueRecord), 0u);
  TestConfig back;
  ASSERT_EQ(back.Load(path.c_str()), 0u);
  EXPECT_EQ(back.Path({t::kProfiles})->ChildCount(), 3000u);
  EXPECT_EQ(t::CompareTrees(doc.GetRootElement(), &doc, back.GetRootElement(), &back), "");
}

// ---------------------------------------------------------------------------------------
// An outside XML reader

void ExpectWellFormed(const fs::path& path) {
  // The error output is joined to the pipe so that xmllint's complaints end up in the failure
  // message.
  const std::string command = "xmllint --noout '" + path.string() + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe)) output += chunk;
  // The pipe has been read to its end by now, so xmllint could not be stopped by a full or closed
  // pipe. The status is 0 when it ran and found nothing wrong.
  EXPECT_EQ(pclose(pipe), 0) << output << kx_test::Read(path);
}

// ---------------------------------------------------------------------------------------
// Table documents and the inventory

// A list with the given names at their positions and placeholders elsewhere.
std::string NameList(int count, const std::map<int, std::string>& names) {
  // Names are found by counting, so each unused position needs a filler: with 5 given and 6 not,
  // the list goes on with "N6". The extra NUL after the last name ends the list.
  std::string list;
  for (int i = 1; i <= count; ++i) {
    auto it = names.find(i);
    list += it != names.end() ? it->second : "N" + std::to_string(i);
    list += '\0';
  }
  return list + '\0';
}

constexpr std::int32_t kNone = kKxXmlNoReference;
constexpr std::int32_t kNoExtra = kKxXmlRowNoExtra;

// The first column tells the kind of row: a negative number is a tag at that depth, 0 a text
// attribute and 1 a number attribute, both belonging to the nearest tag above. Then follow the id,
// default number, reference, extra number, default text, flags and display number. So {-2, 2, ...}
// opens tag 2 below the root, and {0, 1, ...} gives it text attribute 1. The order of rows is
// therefore part of the syntax, and a row with id 0 ends the table.
const KxXmlSyntaxRow kInventoryRows[] = {
    {-1, 1, 0, kNone, kNoExtra, nullptr, 0x07, 2},      // System_Information
    {-2, 2, 0, kNone, kNoExtra, nullptr, 0x03, 37},     // Generation
    {0, 1, 0, kNone, kNoExtra, "", 0x01, 0},            // Generation_Date
    {1, 2, 0, 0, 3, nullptr, 0, 0},                     // Generation_Method
    {-2, 3, 0, kNone, kNoExtra, nullptr, 0x03, 38},     // Summary
    {0, 7, 0, kNone, kNoExtra, "", 0x01, 0},            // Summary_Computer_Name
    {1, 293, 65535, kNone, kNoExtra, nullptr, 0, 0},    // Summary_vPro_State
    {-2, 4, 0, kNone, kNoExtra, nullptr, 0x06, 13},     // Hardware
    {-3, 5, 0, kNone, kNoExtra, nullptr, 0x00, 7},      // Computer
    {0, 84, 0, kNone, kNoExtra, "", 0x01, 0},           // Name
    {1, 103, 0, kNone, kNoExtra, nullptr, 0, 0},        // Size
    {-3, 8, 0, kNone, kNoExtra, nullptr, 0x06, 15},     // Memory
    {-4, 9, 0, kNone, kNoExtra, nullptr, 0x00, 16},     // Memory_System
    {0, 84, 0, kNone, kNoExtra, "", 0x01, 0},
    {5, 999, 0, kNone, kNoExtra, nullptr, 0, 0},        // not a row kind: skipped
    {-2, 77, 0, kNone, kNoExtra, nullptr, 0x06, 26},    // Software
    {-3, 78, 0, kNone, kNoExtra, nullptr, 0x02, 50},    // Os_Environment
    {1, 67, 0, kNone, kNoExtra, nullptr, 0x01, 0},      // OS_Version
    {0, 0, 0, kNone, kNoExtra, nullptr, 0, 0},
};

const std::string& InventoryTags() {
  static const std::string list =
      NameList(92, {{1, "System_Information"}, {2, "Generation"}, {3, "Summary"}, {4, "Hardware"},
                    {5, "Computer"}, {8, "Memory"}, {9, "Memory_System"}, {77, "Software"},
                    {78, "Os_Environment"}});
  return list;
}

const std::string& InventoryAttributes() {
  static const std::string list =
      NameList(343, {{1, "Generation_Date"}, {2, "Generation_Method"}, {7, "Summary_Computer_Name"},
                     {67, "OS_Version"}, {84, "Name"}, {103, "Size"}, {293, "Summary_vPro_State"}});
  return list;
}

// The schema carries plain pointers into the two lists, which is why these are function statics:
// temporaries would be gone before a document could use them.
KxXmlInventorySchema TestSchema() {
  return {kInventoryRows, InventoryTags().data(), InventoryAttributes().data()};
}

TEST(KxXmlTableDocumentTest, RowsBuildTheSyntax) {
  KxXmlSystemInfo doc(TestSchema());
  ASSERT_EQ(doc.GetSyntaxResult(), 0u);
  EXPECT_STREQ(doc.GetClassName(), "KovraSystemInfo");
  KxXmlTagSyntax* generation = doc.SelectSyntaxPath(std::vector<std::int32_t>{2}.data(), 1);
  ASSERT_NE(generation, nullptr);
  EXPECT_EQ(generation->GetFlags(), 0x03u);
  KxXmlAttributeSyntax* method = generation->FindNumberAttributeSyntax(2);
  ASSERT_NE(method, nullptr);
  EXPECT_EQ(method->GetReferenceNumber(), 0);
  EXPECT_EQ(method->GetExtraNumber(), 3);
  EXPECT_EQ(generation->FindStringAttributeSyntax(1)->GetFlags(), 0x01u);
  // The path follows the depths in the rows, from Hardware at -2 through Memory at -3 to
  // Memory_System at -4; the root is not named.
  const std::int32_t memorySystem[] = {4, 8, 9};
  EXPECT_NE(doc.SelectSyntaxPath(memorySystem, 3), nullptr);
  const std::int32_t summary[] = {3};
  EXPECT_EQ(doc.SelectSyntaxPath(summary, 1)->FindNumberAttributeSyntax(293)->GetDefaultNumber(),
            65535);

  const KxXmlSyntaxRow orphan[] = {
      {-1, 1, 0, kNone, kNoExtra, nullptr, 0x07, 0},
      {-3, 5, 0, kNone, kNoExtra, nullptr, 0, 0},  // depth 3 under no depth 2
      {0, 0, 0, kNone, kNoExtra, nullptr, 0, 0},
  };
  // Depth 3 right after depth 1 has no parent to hang on, and the constructor can report this only
  // through GetSyntaxResult, so that has to be asked before the document is used.
  EXPECT_EQ(KxXmlBase(orphan).GetSyntaxResult(), kKxXmlResultMemory);
  // The end row comes first, which is not an error: the syntax has a root without children.
  const KxXmlSyntaxRow empty[] = {{-1, 0, 0, kNone, kNoExtra, nullptr, 0x07, 0}};
  KxXmlBase nothing(empty);
  EXPECT_EQ(nothing.GetSyntaxResult(), 0u);
  EXPECT_EQ(nothing.GetSyntaxRoot()->ChildCount(), 0u);
}

TEST(KxXmlTableDocumentTest, InventoryDefaultHasNoDeviceEntries) {
  KxXmlSystemInfo doc(TestSchema());
  ASSERT_EQ(doc.CreateDefault(), 0u);
  const std::int32_t hardware[] = {4};
  const std::int32_t memory[] = {4, 8};
  const std::int32_t os[] = {77, 78};
  ASSERT_NE(doc.SelectPath(hardware, 1), nullptr);
  // The syntax allows Computer here as well. The tags left out of the default, Computer and
  // Memory_System, have flags 0x00, while Memory with 0x06 and Os_Environment with 0x02 are made.
  EXPECT_EQ(doc.SelectPath(hardware, 1)->ChildCount(), 1u);  // Memory only
  EXPECT_EQ(doc.SelectPath(memory, 2)->ChildCount(), 0u);
  EXPECT_NE(doc.SelectPath(os, 2), nullptr);
  EXPECT_NE(doc.SelectPath(std::vector<std::int32_t>{2}.data(), 1), nullptr);
  EXPECT_NE(doc.SelectPath(std::vector<std::int32_t>{3}.data(), 1), nullptr);
}

TEST(KxXmlTableDocumentTest, InventoryIndex) {
  KxXmlSystemInfo doc(TestSchema());
  // The index is built through a document but read through static functions, so it belongs to the
  // class and has to be built before the first lookup.
  doc.BuildInventoryIndex();
  const KxXmlInventoryIndexEntry generation = KxXmlSystemInfo::GetInventoryIndexEntry(2);
  // Generation is followed by the attribute rows 1 and 2, hence first attribute 1 and a count of
  // 2. Its row position is 1 because rows count from 0.
  EXPECT_EQ(generation.firstAttribute, 1);
  EXPECT_EQ(generation.attributeCount, 2);
  EXPECT_EQ(generation.displayNumber, 37);
  EXPECT_EQ(generation.rowPosition, 1);
  const KxXmlInventoryIndexEntry root = KxXmlSystemInfo::GetInventoryIndexEntry(1);
  // The root has no attribute rows of its own and borrows those of Summary, 7 and 293, but keeps
  // its own display number 2.
  EXPECT_EQ(root.firstAttribute, 7);  // the summary's
  EXPECT_EQ(root.attributeCount, 2);
  EXPECT_EQ(root.displayNumber, 2);
  EXPECT_TRUE(KxXmlSystemInfo::HasInventoryAttributes(5));
  EXPECT_FALSE(KxXmlSystemInfo::HasInventoryAttributes(4));
  EXPECT_EQ(KxXmlSystemInfo::GetFirstInventoryAttribute(78), 67);
  // The tag list ends at 92, so 93 checks that a number past the end gives 0 or false.
  EXPECT_EQ(KxXmlSystemInfo::GetFirstInventoryAttribute(93), 0);
  EXPECT_FALSE(KxXmlSystemInfo::HasInventoryAttributes(93));
}

TEST(KxXmlTableDocumentTest, InventoryFilesRoundTripAndAreXml) {
  KxXmlSystemInfo doc(TestSchema());
  ASSERT_EQ(doc.CreateDefault(), 0u);
  const std::int32_t hardware[] = {4};
  KxXmlTagInstance* parent = doc.SelectPath(hardware, 1);
  KxXmlTagSyntax* computer = parent->GetSyntax()->FindChildSyntax(5);
  KxXmlTagInstance* element = doc.NewElement(computer);
  parent->AddChild(element);
  // 1 << 30 is 1073741824, the number looked for in the file below.
  element->AddNumberAttribute(new KxXmlAttributeNumber(1 << 30, computer->FindNumberAttributeSyntax(103)));
  element->AddStringAttribute(
      new KxXmlAttributeString(KxString("PC <\"one\"> & 'two'\n", true), computer->FindStringAttributeSyntax(84)));
  doc.UseNames();

  const fs::path path = XmlFolder("inventory") / "inventory.xml";
  ASSERT_EQ(doc.WriteFile(path.c_str(), kKxXmlValuePlain), 0u);
  const std::string disk = kx_test::Read(path);
  // Size is expected ahead of Name although the rows have Name first. The line feed must be
  // written as a character reference, since an XML reader turns a raw line break in an attribute
  // value into a space.
  EXPECT_NE(disk.find("<Computer Size=\"1073741824\" Name=\"PC &lt;&quot;one&quot;&gt; &amp; "
                      "&apos;two&apos;&#10;\"/>"),
            std::string::npos)
      << disk;
  KxXmlSystemInfo back(TestSchema());
  ASSERT_EQ(back.Load(path.c_str()), 0u);
  EXPECT_EQ(t::CompareTrees(doc.GetRootElement(), &doc, back.GetRootElement(), &back), "");
  if (pgr::test::ToolInstalled("xmllint")) ExpectWellFormed(path);

  // An attribute the tag does not have: warning 2, ignored.
  Messages messages;
  KxXmlSystemInfo odd(TestSchema());
  odd.SetMessageHandler(&messages);
  std::string text = disk;
  // Attribute 1 is known to the document but belongs to Generation, so the name is found and it is
  // the tag that does not allow it. The ten characters replaced are "<Computer " with its space.
  text.replace(text.find("<Computer "), 10, "<Computer Generation_Date=\"x\" ");
  pgr::test::WriteFile(path, text);
  ASSERT_EQ(odd.Load(path.c_str()), 0u);
  EXPECT_TRUE(messages.Contains("Attribute 1 is invalid in tag 5")) << messages.All();
  // Equal trees show that the odd attribute alone was dropped and that Size and Name beside it
  // were still read.
  EXPECT_EQ(t::CompareTrees(doc.GetRootElement(), &doc, odd.GetRootElement(), &odd), "");
}

TEST(KxXmlTableDocumentTest, NamedConfigurationsAreXml) {
  if (!pgr::test::ToolInstalled("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  TestConfig doc;
  FillProfiles(doc, 3);
  // The value already contains "&amp;", whose ampersand has to be escaped once more, or reading
  // would shorten it to "&".
  TestConfig::SetText(doc.Path({t::kSettings}), t::kTitle, "<a href=\"x\">&amp;</a>\r\n\xC3\xA9");
  TestConfig::Set(doc.Path({t::kSettings}), t::kColour, 9);
  // Numeric tags such as <1> are not legal XML names, so an outside reader can accept the file
  // only when it is written with names.
  doc.UseNames();
  const fs::path folder = XmlFolder("lint");
  for (std::int32_t valueType : {kKxXmlValuePlain, kKxXmlValueRecord}) {
    const fs::path path = folder / ("config" + std::to_string(valueType) + ".xml");
    ASSERT_EQ(doc.WriteFile(path.c_str(), valueType), 0u);
    ExpectWellFormed(path);
  }
}

// ---------------------------------------------------------------------------------------
// Profiles and string tables

TEST(KxXmlSmallDocumentTest, ProfilesStartEmptyAndKeepTheirSecret) {
  KxXmlConfigProfile doc;
  ASSERT_EQ(doc.CreateDefault(), 0u);
  ASSERT_NE(doc.GetRootElement(), nullptr);
  EXPECT_EQ(doc.GetRootElement()->ChildCount(), 0u);

  // 1 > 2 > 3 > 4, filled by hand.
  KxXmlTagInstance* parent = doc.GetRootElement();
  // Each round adds one element below the last, so the tags must come in this order:
  // FindChildSyntax looks among the children of the current parent.
  for (std::int32_t tag : {2, 3, 4}) {
    KxXmlTagSyntax* syntax = parent->GetSyntax()->FindChildSyntax(tag);
    KxXmlTagInstance* element = doc.NewElement(syntax);
    parent->AddChild(element);
    for (std::uint32_t i = 0; i < syntax->StringAttributeCount(); ++i) {
      KxXmlAttributeSyntax* attribute = syntax->GetStringAttributeSyntaxAt(i);
      // Each value names its own place, such as v4_5 for attribute 5 of tag 4, so a value that
      // ends up in the wrong attribute shows in the comparison.
      const std::string text = "v" + std::to_string(tag) + "_" + std::to_string(attribute->GetId());
      element->AddStringAttribute(new KxXmlAttributeString(KxString(text.c_str(), true), attribute));
    }
    parent = element;
  }
  std::vector<char> buffer(4096);
  std::size_t length = 0;
  ASSERT_EQ(doc.WriteText(buffer.data(), buffer.size(), &length, kKxXmlValueDocumentKey), 0u);
  // The text is cut at the reported length, as the rest of the buffer is no part of it.
  const std::string text(buffer.data(), length);
  EXPECT_NE(text.find("<!doctype Profile 1 ["), std::string::npos) << text;
  EXPECT_EQ(text.find("v4_5"), std::string::npos) << text;  // the secret is encoded
  EXPECT_NE(text.find("v4_4"), std::string::npos) << text;

  // The second document is handed nothing but the text, so whatever it needs to decode the secret
  // has to come from there or from the class itself.
  KxXmlConfigProfile back;
  ASSERT_EQ(back.LoadText(text.c_str()), 0u);
  EXPECT_EQ(t::CompareTrees(doc.GetRootElement(), &doc, back.GetRootElement(), &back), "");
  const std::int32_t deepest[] = {2, 3, 4};
  EXPECT_EQ(TestConfig::Text(back.SelectPath(deepest, 3), 5), "v4_5");
}

TEST(KxXmlSmallDocumentTest, StringTablesHaveOneLanguage) {
  KxXmlConfigStringtable doc;
  ASSERT_EQ(doc.CreateDefault(), 0u);
  EXPECT_EQ(doc.GetRootElement()->ChildCount(), 0u);
  EXPECT_STREQ(doc.GetClassName(), "KovraStringtable");

  Messages messages;
  doc.SetMessageHandler(&messages);
  ASSERT_EQ(doc.LoadText("<?xml version=\"1.0\"?>\n<1>\n\t<2/>\n\t<3 1=\"id\" 2=\"Hallo\" 3=\"x\"/>\n"
                         "\t<2 2=\"DEU\"/>\n</1>\n"),
            0u);
  // The repeated tag brings a message, but the load still returns 0, so a caller without a message
  // handler would not learn of it.
  EXPECT_TRUE(messages.Contains("Singleton tag 2 occurs more than once in 1")) << messages.All();
  // The path leads to the first of the two languages, the one without attributes; the second has
  // "DEU".
  KxXmlTagInstance* language = doc.SelectPath(std::vector<std::int32_t>{2}.data(), 1);
  // Missing texts read as set and empty, not as the default.
  EXPECT_EQ(TestConfig::Text(language, 2), "");
  EXPECT_STREQ(language->FindStringAttribute(2)->GetSyntax()->GetDefaultText().GetUtf8(), "ENU");
  // The second language is kept, so nothing read is lost when the file is saved again.
  EXPECT_EQ(doc.GetRootElement()->ChildCount(), 3u);
}

}  // namespace
