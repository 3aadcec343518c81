// The browse answers a serving session gives a pane or a script: listings one entry per
// step with ".." first below a root and last at a root, "." never, the empty end record,
// the status answers 14 and 80, names the Host's code page cannot hold, file information
// and attributes, the icon and epoch answers, the drive lists by the peer's capability,
// and the scripts' browse modes with their rights.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "lib/qfm/qfm_browse.h"
#include "platform/sys/error.h"
#include "qfm_browse_support.h"

namespace {

namespace fs = std::filesystem;

struct QfmBrowseListed {
  std::vector<std::string> names;
  std::vector<QfmCapturedAnswer> entries;
  QfmCapturedAnswer end;
  int steps = 0;
};

// Steps a listing request until it no longer stands, one answer per step.
QfmBrowseListed QfmBrowseList(QfmBrowseTree* tree, WORD command, const std::string& path) {
  QfmReqPath request;
  QfmBrowsePutRequest(request.path, kQfmFolderSize, path);
  QfmBrowseListed listed;
  bool stands = true;
  while (stands && listed.steps < 1000) {
    const std::size_t before = tree->capture.answers.size();
    stands = command == kQfmCmdFolders
                 ? QfmServeFolders(&tree->session, &tree->state, request, tree->capture.Sink())
                 : QfmServeFiles(&tree->session, &tree->state, request, tree->capture.Sink());
    ++listed.steps;
    EXPECT_EQ(tree->capture.answers.size(), before + 1) << "one answer per step";
    const QfmCapturedAnswer& a = tree->capture.Last();
    if (stands) {
      EXPECT_EQ(a.command, command);
      EXPECT_FALSE(a.flush);
      listed.entries.push_back(a);
      const std::size_t at = command == kQfmCmdFolders ? offsetof(QfmAnsFolderEntry, names)
                                                       : offsetof(QfmAnsFileEntry, names);
      listed.names.push_back(QfmNameFromHost(reinterpret_cast<const char*>(a.payload.data() + at)));
    } else {
      listed.end = a;
    }
  }
  return listed;
}

using QfmBrowseBoth = QfmBrowseOnEach;

TEST_P(QfmBrowseBoth, FolderListingsBelowARootStartWithDotDotAndEndEmpty) {
  tree_.Folder(tree_.At("sub"));
  tree_.Folder(tree_.At("sub\\alpha"));
  tree_.Folder(tree_.At("sub\\beta"));
  tree_.File(tree_.At("sub\\file.txt"), 3);
  tree_.Folder(tree_.At("leaf"));

  for (const std::string& path : {tree_.At("sub"), tree_.At("sub\\")}) {
    SCOPED_TRACE(path);
    const QfmBrowseListed listed = QfmBrowseList(&tree_, kQfmCmdFolders, path);
    ASSERT_EQ(listed.names.size(), 3u);
    EXPECT_EQ(listed.names[0], "..");
    EXPECT_EQ(std::set<std::string>(listed.names.begin() + 1, listed.names.end()),
              (std::set<std::string>{"alpha", "beta"}));
    for (const QfmCapturedAnswer& e : listed.entries) {
      EXPECT_TRUE(e.As<QfmAnsFolderEntry>().attributes & kQfmAttrFolder);
    }
    EXPECT_EQ(listed.end.command, kQfmCmdFolders);
    EXPECT_TRUE(listed.end.payload.empty()) << "the empty record ends";
    EXPECT_TRUE(listed.end.flush);
    EXPECT_EQ(tree_.state.listing, nullptr);
  }
  EXPECT_EQ(tree_.state.browseFolder, tree_.At("sub\\"));

  // A folder without subfolders: "..", then the end.
  const QfmBrowseListed leaf = QfmBrowseList(&tree_, kQfmCmdFolders, tree_.At("leaf"));
  EXPECT_EQ(leaf.names, std::vector<std::string>{".."});
  EXPECT_TRUE(leaf.end.payload.empty());
}

TEST_P(QfmBrowseBoth, AFolderListingLogsItsActionAndTellsTheApplication) {
  tree_.Folder(tree_.At("seen"));
  static std::vector<std::string> g_lines, g_events;
  g_lines.clear();
  g_events.clear();
  QfmBrowseHooks hooks;
  hooks.action = [](QfmTransferSession*, const char* text) { g_lines.push_back(text); };
  hooks.browseEvent = [](QfmTransferSession*, const char* path) { g_events.push_back(path); };
  QfmSetBrowseHooks(&hooks);
  QfmBrowseList(&tree_, kQfmCmdFolders, tree_.At("seen"));
  QfmBrowseList(&tree_, kQfmCmdFiles, tree_.At("seen"));
  EXPECT_EQ(g_lines, std::vector<std::string>{"&Browse : " + tree_.At("seen")});
  EXPECT_EQ(g_events, std::vector<std::string>{tree_.At("seen")}) << "once per folder listing";
}

TEST_P(QfmBrowseBoth, FileListingsCarryFilesAloneWithTheirSizes) {
  tree_.Folder(tree_.At("dir"));
  tree_.Folder(tree_.At("dir\\inner"));
  tree_.File(tree_.At("dir\\one.txt"), 1);
  tree_.File(tree_.At("dir\\five.bin"), 5);
  const std::string browsed = tree_.state.browseFolder;
  const QfmBrowseListed listed = QfmBrowseList(&tree_, kQfmCmdFiles, tree_.At("dir"));
  EXPECT_EQ(std::set<std::string>(listed.names.begin(), listed.names.end()),
            (std::set<std::string>{"one.txt", "five.bin"}));
  for (std::size_t i = 0; i < listed.entries.size(); ++i) {
    const QfmAnsFileEntry e = listed.entries[i].As<QfmAnsFileEntry>();
    EXPECT_EQ(QfmPairValue(e.size), listed.names[i] == "one.txt" ? 1u : 5u);
    EXPECT_FALSE(e.attributes & kQfmAttrFolder);
    EXPECT_GE(e.written.year, 2020);
    // The length ends with the names' zero.
    EXPECT_EQ(listed.entries[i].payload.size(),
              offsetof(QfmAnsFileEntry, names) + listed.names[i].size() + 1);
  }
  EXPECT_EQ(listed.end.command, kQfmCmdFiles);
  EXPECT_TRUE(listed.end.payload.empty());
  EXPECT_EQ(tree_.state.browseFolder, browsed) << "a file listing keeps the browse folder";
}

TEST_P(QfmBrowseBoth, ListingsThatCannotStartAnswerTheStatus) {
  struct Case {
    const char* what;
    WORD command;
    DWORD impersonation;  // 0: none fails
    DWORD code, error;
  };
  const Case cases[] = {
      {"missing folder", kQfmCmdFolders, 0, 80, ERROR_PATH_NOT_FOUND},
      {"missing folder, files", kQfmCmdFiles, 0, 80, ERROR_PATH_NOT_FOUND},
      {"not logged on", kQfmCmdFolders, 1245, 14, 1245},
      {"not logged on, files", kQfmCmdFiles, 1245, 14, 1245},
      {"denied", kQfmCmdFiles, ERROR_ACCESS_DENIED, 80, ERROR_ACCESS_DENIED},
  };
  static DWORD g_failWith = 0;
  QfmSetImpersonateHook([](QfmToken token) -> DWORD { return token == 1 ? g_failWith : 0; });
  tree_.Folder(tree_.At("there"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_failWith = c.impersonation;
    const QfmBrowseListed listed =
        QfmBrowseList(&tree_, c.command, c.impersonation ? tree_.At("there") : tree_.At("gone"));
    EXPECT_EQ(listed.steps, 1);
    EXPECT_EQ(listed.end.command, kQfmCmdStatus);
    EXPECT_TRUE(listed.end.flush);
    const QfmRecStatus s = listed.end.As<QfmRecStatus>();
    EXPECT_EQ(s.code, c.code);
    EXPECT_EQ(s.extendedCode, c.error);
    EXPECT_EQ(s.command, c.command);
    EXPECT_EQ(s.jobId, 0u);
  }
}

TEST_P(QfmBrowseBoth, FileInformationAndAttributes) {
  tree_.Folder(tree_.At("info"));
  tree_.Folder(tree_.At("info\\folder"));
  tree_.File(tree_.At("info\\data.bin"), 300);
  QfmReqPath browse;
  QfmBrowsePutRequest(browse.path, kQfmFolderSize, tree_.At("info"));
  while (QfmServeFolders(&tree_.session, &tree_.state, browse, tree_.capture.Sink())) {
  }

  const auto ask = [&](BYTE flag, const std::string& name) {
    QfmReqFileInfo request;
    request.flag = flag;
    QfmBrowsePutRequest(request.path, sizeof(request.path), name);
    QfmServeFileInfo(&tree_.session, &tree_.state, request, tree_.capture.Sink());
    EXPECT_EQ(tree_.capture.Last().command, kQfmCmdFileInfo);
    EXPECT_TRUE(tree_.capture.Last().flush);
    return tree_.capture.Last().As<QfmAnsFileInfo>();
  };
  const QfmAnsFileInfo file = ask(255, "data.bin");
  EXPECT_EQ(std::string(file.folder), tree_.At("info\\"));
  EXPECT_STREQ(file.name, "data.bin");
  EXPECT_EQ(QfmPairValue(file.size), 300u);
  EXPECT_EQ(QfmPairValue(file.value), 0u);
  EXPECT_GE(file.written.year, 2020);

  const QfmAnsFileInfo folder = ask(255, "folder\t<DIR>");
  EXPECT_STREQ(folder.name, "folder");
  EXPECT_FALSE(folder.attributes & kQfmAttrFolder) << "the folder bit is cleared";

  for (const char* nothing : {"missing", "*.bin", ""}) {
    SCOPED_TRACE(nothing);
    const QfmAnsFileInfo none = ask(255, nothing);
    EXPECT_STREQ(none.name, "");
    EXPECT_EQ(QfmPairValue(none.size), 0u);
  }

  // Setting: the answer is all zero but its 255; the write right decides.
  tree_.state.rights = kQfmRightRead;
  EXPECT_EQ(ask(kQfmAttrReadOnly, "data.bin").attributes, 255);
  std::uint8_t attributes = 0;
  ASSERT_EQ(QfmGetAttributes(tree_.At("info\\data.bin"), &attributes, 0), 0u);
  EXPECT_FALSE(attributes & kQfmAttrReadOnly) << "not set without the write right";
  tree_.state.rights = kQfmRightRead | kQfmRightWrite;
  const QfmAnsFileInfo set = ask(kQfmAttrReadOnly, "data.bin");
  EXPECT_EQ(set.attributes, 255);
  EXPECT_STREQ(set.name, "");
  ASSERT_EQ(QfmGetAttributes(tree_.At("info\\data.bin"), &attributes, 0), 0u);
  EXPECT_TRUE(attributes & kQfmAttrReadOnly);
  ASSERT_EQ(QfmSetAttributes(tree_.At("info\\data.bin"), 0, 0), 0u);
}

TEST_P(QfmBrowseBoth, ScriptBrowseWalksEntriesByMode) {
  tree_.Folder(tree_.At("s"));
  tree_.File(tree_.At("s\\a.txt"), 4);
  tree_.File(tree_.At("s\\b.txt"), 6);
  const auto ask = [&](DWORD mode, const std::string& path) {
    QfmRecPathRequest request;
    request.word1 = 0x1234;
    request.word3 = mode;
    QfmBrowsePutRequest(request.path, sizeof(request.path), path);
    CMExecuteBrowse(&tree_.session, &tree_.state, request, tree_.capture.Sink());
    EXPECT_EQ(tree_.capture.Last().command, kQfmCmdBrowseAnswer);
    EXPECT_TRUE(tree_.capture.Last().flush);
    return tree_.capture.Last();
  };
  const auto words = [](const QfmCapturedAnswer& a) { return a.As<QfmRecBrowseEntry>(); };

  std::set<std::string> names;
  QfmCapturedAnswer a = ask(kQfmBrowseFirst, tree_.At("s\\*.txt"));
  while (a.payload.size() == sizeof(QfmRecBrowseEntry)) {
    const QfmRecBrowseEntry e = words(a);
    EXPECT_EQ(e.words[0], 0x1234u);
    EXPECT_EQ(e.words[2], 0u);
    EXPECT_EQ(std::string(e.folder), tree_.At("s\\"));
    EXPECT_EQ(QfmPairValue(e.size), std::string(e.name) == "a.txt" ? 4u : 6u);
    names.insert(e.name);
    a = ask(kQfmBrowseNext, "");
  }
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(a.payload.size(), 16u);
  EXPECT_EQ(words(a).words[2], 80u);
  EXPECT_EQ(words(a).words[3], ERROR_NO_MORE_FILES);
  EXPECT_EQ(ask(kQfmBrowseEnd, "").payload.size(), 16u);
  const QfmCapturedAnswer none = ask(kQfmBrowseNext, "");
  EXPECT_EQ(words(none).words[2], 80u);
  EXPECT_EQ(words(none).words[3], ERROR_INVALID_HANDLE) << "no enumeration is open";
  const QfmCapturedAnswer missing = ask(kQfmBrowseFirst, tree_.At("nothere\\*.*"));
  EXPECT_EQ(words(missing).words[2], 80u);
  EXPECT_EQ(words(missing).words[3], ERROR_PATH_NOT_FOUND);

  const QfmCapturedAnswer drives = ask(kQfmBrowseDrives, "");
  const QfmRecBrowseList list = drives.As<QfmRecBrowseList>();
  EXPECT_EQ(list.words[2], 0u);
  EXPECT_GE(list.drives.count, 1);
  EXPECT_EQ(drives.payload.size(), QfmBrowseListSize(list.drives.count));
}

TEST_P(QfmBrowseBoth, ScriptBrowseWithoutTheReadRightTakesTheFileBoxAlone) {
  tree_.Folder(tree_.At("box"));
  tree_.File(tree_.At("box\\in.txt"), 1);
  tree_.File(tree_.At("secret.txt"), 1);
  static std::string g_box;
  g_box = tree_.At("box\\");
  QfmBrowseHooks hooks;
  hooks.fileBoxRule = [](std::string_view path) { return path.rfind(g_box, 0) == 0; };
  QfmSetBrowseHooks(&hooks);
  tree_.state.rights = 0;
  struct Case {
    std::string path;
    DWORD code;
  };
  const Case cases[] = {
      {tree_.At("box\\*.*"), 0},
      {tree_.At("secret.txt"), 14},
      {tree_.At("box\\..\\secret.txt"), 14},  // climbs out of the box
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    QfmRecPathRequest request;
    request.word3 = kQfmBrowseFirst;
    QfmBrowsePutRequest(request.path, sizeof(request.path), c.path);
    CMExecuteBrowse(&tree_.session, &tree_.state, request, tree_.capture.Sink());
    const QfmCapturedAnswer& a = tree_.capture.Last();
    EXPECT_EQ(a.As<QfmRecBrowseEntry>().words[2], c.code);
    if (c.code) {
      EXPECT_EQ(a.payload.size(), 16u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, QfmBrowseBoth,
                         ::testing::Values(QfmBrowseBackend::kPosix, QfmBrowseBackend::kVolume),
                         QfmBrowseBackendName);

using QfmBrowseVolume = QfmBrowseOn<QfmBrowseBackend::kVolume>;

TEST_F(QfmBrowseVolume, ADriveRootListsDotDotLast) {
  tree_.Folder("D:\\one");
  tree_.Folder("D:\\two");
  tree_.File("D:\\file.txt", 1);
  const QfmBrowseListed listed = QfmBrowseList(&tree_, kQfmCmdFolders, "D:\\");
  ASSERT_EQ(listed.names.size(), 3u);
  EXPECT_EQ(listed.names.back(), "..");
  EXPECT_EQ(std::set<std::string>(listed.names.begin(), listed.names.end() - 1),
            (std::set<std::string>{"one", "two"}));
  EXPECT_TRUE(listed.end.payload.empty());
  const QfmBrowseListed files = QfmBrowseList(&tree_, kQfmCmdFiles, "D:\\");
  EXPECT_EQ(files.names, std::vector<std::string>{"file.txt"}) << "\"..\" is no file";
}

TEST_F(QfmBrowseVolume, DrivesAnswerByThePeersCapability) {
  QfmAnswerCapture& capture = tree_.capture;
  static int g_shared = 0;
  g_shared = 0;
  QfmBrowseHooks hooks;
  hooks.shareLogonValue = [](QfmTransferSession*, std::int32_t) { ++g_shared; };
  QfmSetBrowseHooks(&hooks);
  tree_.state.logonValue = -5;

  QfmServeDrives(&tree_.session, &tree_.state, capture.Sink());
  ASSERT_EQ(capture.Last().command, kQfmCmdDriveList);
  const QfmDriveList list = capture.Last().As<QfmDriveList>();
  EXPECT_EQ(list.count, 6);
  EXPECT_EQ(capture.Last().payload.size(), QfmDriveListSize(6));
  EXPECT_STREQ(list.entries[0].text, "c:  System");

  tree_.state.peerCapabilities = kQfmPeerKnownFolders;
  QfmServeDrives(&tree_.session, &tree_.state, capture.Sink());
  ASSERT_EQ(capture.Last().command, kQfmCmdDrivesAndFolders);
  const QfmAnsDrivesAndFolders both = capture.Last().As<QfmAnsDrivesAndFolders>();
  EXPECT_STREQ(both.folders[0], kQfmVolumeProfile);
  EXPECT_EQ(both.count, 6);
  EXPECT_EQ(capture.Last().payload.size(), QfmDrivesAndFoldersSize(6));

  QfmServeDriveInfo(&tree_.session, &tree_.state, capture.Sink());
  ASSERT_EQ(capture.Last().command, kQfmCmdDriveInfo);
  EXPECT_EQ(capture.Last().As<QfmAnsDriveInfo>().count, 6);
  EXPECT_EQ(capture.Last().payload.size(), QfmDriveInfoSize(6));
  EXPECT_EQ(g_shared, 3) << "each drive answer shares the per-logon value";

  tree_.state.logonValue = 0;
  QfmServeDrivesAndFolders(&tree_.session, &tree_.state, capture.Sink());
  EXPECT_EQ(g_shared, 3) << "a value not yet known stays";
  for (const QfmCapturedAnswer& a : capture.answers) EXPECT_TRUE(a.flush);
}

using QfmBrowsePosix = QfmBrowseOn<QfmBrowseBackend::kPosix>;

TEST_F(QfmBrowsePosix, ListingsSkipNamesTheHostCannotHoldAndCarryBigSizes) {
  tree_.Folder(tree_.At("names"));
  tree_.File(tree_.At("names\\Zürich.txt"), 1);
  tree_.File(tree_.At("names\\日本.txt"), 1);
  tree_.Folder(tree_.At("names\\Ελλάδα"));
  tree_.File(tree_.At("names\\big.bin"), 0);
  fs::resize_file(fs::path(tree_.Real(tree_.At("names\\big.bin"))), (5ull << 30) + 3);

  const QfmBrowseListed files = QfmBrowseList(&tree_, kQfmCmdFiles, tree_.At("names"));
  EXPECT_EQ(std::set<std::string>(files.names.begin(), files.names.end()),
            (std::set<std::string>{"Zürich.txt", "big.bin"}));
  for (std::size_t i = 0; i < files.names.size(); ++i) {
    if (files.names[i] != "big.bin") continue;
    const QfmAnsFileEntry e = files.entries[i].As<QfmAnsFileEntry>();
    EXPECT_EQ(e.size.high, 1u);
    EXPECT_EQ(e.size.low, 0x40000003u);
  }
  const QfmBrowseListed folders = QfmBrowseList(&tree_, kQfmCmdFolders, tree_.At("names"));
  EXPECT_EQ(folders.names, std::vector<std::string>{".."});
  EXPECT_EQ(tree_.state.namesSkipped, 2u);
}

TEST_F(QfmBrowsePosix, ALinkedFolderListsAsAFile) {
  tree_.Folder(tree_.At("l"));
  tree_.Folder(tree_.At("target"));
  fs::create_directory_symlink(tree_.Real(tree_.At("target")),
                               fs::path(tree_.Real(tree_.At("l"))) / "link");
  const QfmBrowseListed folders = QfmBrowseList(&tree_, kQfmCmdFolders, tree_.At("l"));
  EXPECT_EQ(folders.names, std::vector<std::string>{".."});
  const QfmBrowseListed files = QfmBrowseList(&tree_, kQfmCmdFiles, tree_.At("l"));
  EXPECT_EQ(files.names, std::vector<std::string>{"link"});
}

TEST_F(QfmBrowsePosix, ANewListingEndsTheOneBeforeIt) {
  tree_.Folder(tree_.At("p"));
  tree_.Folder(tree_.At("p\\x"));
  tree_.Folder(tree_.At("q"));
  QfmReqPath p;
  QfmBrowsePutRequest(p.path, kQfmFolderSize, tree_.At("p"));
  ASSERT_TRUE(QfmServeFolders(&tree_.session, &tree_.state, p, tree_.capture.Sink()));
  const QfmBrowseListed q = QfmBrowseList(&tree_, kQfmCmdFolders, tree_.At("q"));
  EXPECT_EQ(q.names, std::vector<std::string>{".."});
  EXPECT_EQ(tree_.state.browseFolder, tree_.At("q"));
}

TEST_F(QfmBrowseVolume, EachBrowseRecordReachesItsAnswer) {
  tree_.Folder("C:\\Tree\\sub");
  struct Case {
    WORD request;
    std::string path;
    QfmBrowseServed served;
    WORD answer;
  };
  const Case cases[] = {
      {kQfmCmdEpoch, "", QfmBrowseServed::kAnswered, kQfmCmdEpoch},
      {kQfmCmdDriveList, "", QfmBrowseServed::kAnswered, kQfmCmdDriveList},
      {kQfmCmdFolders, "C:\\Tree", QfmBrowseServed::kStands, kQfmCmdFolders},
      {kQfmCmdFiles, "C:\\Tree", QfmBrowseServed::kAnswered, kQfmCmdFiles},
      {kQfmCmdIcons, "x.txt", QfmBrowseServed::kAnswered, kQfmCmdIcons},
      {kQfmCmdFileInfo, "", QfmBrowseServed::kAnswered, kQfmCmdFileInfo},
      {kQfmCmdNewFolder, "C:\\Tree\\new", QfmBrowseServed::kAnswered, kQfmCmdNewFolder},
      {kQfmCmdRename, "", QfmBrowseServed::kAnswered, kQfmCmdRename},
      {kQfmCmdFolderSize, "C:\\Tree", QfmBrowseServed::kAnswered, kQfmCmdFolderSize},
      {kQfmCmdDriveInfo, "", QfmBrowseServed::kAnswered, kQfmCmdDriveInfo},
      {kQfmCmdDrivesAndFolders, "", QfmBrowseServed::kAnswered, kQfmCmdDrivesAndFolders},
      {kQfmCmdBrowse, "", QfmBrowseServed::kAnswered, kQfmCmdBrowseAnswer},
      {kQfmCmdDelete, "", QfmBrowseServed::kNotBrowse, 0},
      {kQfmCmdCopy, "", QfmBrowseServed::kNotBrowse, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    QfmWireRecord record;
    record.command = c.request;
    if (c.request == kQfmCmdNewFolder) {
      QfmBrowsePutRequest(QfmRecordAs<QfmReqNewFolder>(record)->path, kQfmFolderSize, c.path);
    } else if (c.request == kQfmCmdFolderSize) {
      QfmBrowsePutRequest(QfmRecordAs<QfmReqFolderSize>(record)->path, kQfmFolderSize, c.path);
    } else if (!c.path.empty()) {
      QfmBrowsePutRequest(QfmRecordAs<QfmReqPath>(record)->path, kQfmFolderSize, c.path);
    }
    const std::size_t before = tree_.capture.answers.size();
    EXPECT_EQ(QfmServeBrowseRecord(&tree_.session, &tree_.state, record, tree_.capture.Sink()),
              c.served);
    if (c.answer == 0) {
      EXPECT_EQ(tree_.capture.answers.size(), before);
    } else {
      ASSERT_EQ(tree_.capture.answers.size(), before + 1);
      EXPECT_EQ(tree_.capture.Last().command, c.answer);
    }
  }
}

TEST(QfmBrowseAnswers, SmallAnswersAndTheSlotLookUp) {
  QfmAnswerCapture capture;
  QfmTransferSession session;
  QfmBrowseState state;

  QfmRecEpoch epoch;
  epoch.epoch = 0xBEEF;
  QfmServeEcho(epoch, capture.Sink());
  EXPECT_EQ(capture.Last().command, kQfmCmdEpoch);
  EXPECT_EQ(capture.Last().As<QfmRecEpoch>().epoch, 0xBEEF);

  QfmReqPath icon;
  std::strcpy(icon.path, "picture.png");
  QfmServeIcon(&session, &state, icon, capture.Sink());
  EXPECT_EQ(capture.Last().command, kQfmCmdIcons);
  EXPECT_EQ(capture.Last().payload, (std::vector<BYTE>{0, 0})) << "no icon";
  const std::size_t sent = capture.answers.size();
  QfmWireRecord area;
  area.length = 99;
  QfmServeIcon(&session, &state, icon, capture.Sink(), &area);
  EXPECT_EQ(capture.answers.size(), sent) << "written into the area instead";
  EXPECT_EQ(area.command, kQfmCmdIcons);
  EXPECT_EQ(area.length, 2);

  QfmSendStatus(capture.Sink(), 14, 1245, 18, false);
  QfmRecStatus s = capture.Last().As<QfmRecStatus>();
  EXPECT_EQ(s.code, 14u);
  EXPECT_EQ(s.extendedCode, 1245u);
  EXPECT_EQ(s.command, 18u);
  EXPECT_EQ(s.jobId, 0u);
  EXPECT_FALSE(capture.Last().flush);
  QfmStatusToPeer(capture.Sink(), 32, 7, 0, 9);
  s = capture.Last().As<QfmRecStatus>();
  EXPECT_EQ(s.code, 32u);
  EXPECT_EQ(s.extendedCode, 7u);
  EXPECT_EQ(s.jobId, 9u);
  EXPECT_TRUE(capture.Last().flush);

  QfmTransferSession a, b;
  a.jobId = 11;
  b.jobId = 22;
  QfmTransferSession* slots[kQfmExecSlots] = {};
  slots[3] = &a;
  slots[9] = &b;
  EXPECT_EQ(QfmFindTransfer(slots, 22), 9);
  EXPECT_EQ(QfmFindTransfer(slots, 11), 3);
  EXPECT_EQ(QfmFindTransfer(slots, 33), -1);
}

}  // namespace
