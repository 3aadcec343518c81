#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "products/control/com/aux_objects.h"
#include "products/control/com/tests/aux_test_support.h"

namespace QRavix {
namespace {

using aux_test::Ref;

TEST(AuxObjectTables, EveryMemberTableIsSound) {
  EXPECT_EQ(SabrinEventParam::TableProblem(), "");
  EXPECT_EQ(SabrinLoginData::TableProblem(), "");
  EXPECT_EQ(SabrinLoginNACData::TableProblem(), "");
  EXPECT_EQ(SabrinFont::TableProblem(), "");
  EXPECT_EQ(SabrinFileBoxAction::TableProblem(), "");
  EXPECT_EQ(SabrinFileTransferStatus::TableProblem(), "");
  EXPECT_EQ(SabrinRcArea::TableProblem(), "");
  EXPECT_EQ(SabrinShortcut::TableProblem(), "");
  EXPECT_EQ(SabrinSkinSupport::TableProblem(), "");
  EXPECT_EQ(SabrinQfmOptions::TableProblem(), "");
}

TEST(SabrinEventParamRecord, LoadAndStoreRoundTripEveryByteState) {
  Ref<SabrinEventParam> param;
  ASSERT_EQ(SabrinEventParam::Create(&param), S_OK);
  for (int handled = 0; handled < 256; handled += 17) {
    for (int canceled = 0; canceled < 256; canceled += 51) {
      const std::uint8_t in[2] = {static_cast<std::uint8_t>(handled),
                                  static_cast<std::uint8_t>(canceled)};
      param->LoadRecord(in);
      VARIANT_BOOL h = 7, c = 7;
      ASSERT_EQ(param->get_Handled(&h), S_OK);
      ASSERT_EQ(param->get_Canceled(&c), S_OK);
      EXPECT_EQ(h, handled != 0 ? VARIANT_TRUE : VARIANT_FALSE);
      EXPECT_EQ(c, canceled != 0 ? VARIANT_TRUE : VARIANT_FALSE);
      std::uint8_t out[2] = {0x55, 0x55};
      param->StoreRecord(out);
      EXPECT_EQ(out[0], handled != 0 ? 1 : 0);
      EXPECT_EQ(out[1], canceled != 0 ? 1 : 0);
    }
  }
}

TEST(SabrinEventParamRecord, ContainerAnswerIsKeptAsGivenAndStoredAsOneOrZero) {
  Ref<SabrinEventParam> param;
  ASSERT_EQ(SabrinEventParam::Create(&param), S_OK);
  const std::uint8_t zero[2] = {0, 0};
  param->LoadRecord(zero);
  ASSERT_EQ(param->put_Handled(1), S_OK);
  VARIANT_BOOL h = 0;
  ASSERT_EQ(param->get_Handled(&h), S_OK);
  EXPECT_EQ(h, 1);  // stored as given, not made VARIANT_TRUE
  ASSERT_EQ(param->put_Canceled(static_cast<VARIANT_BOOL>(0x100)), S_OK);
  std::uint8_t out[2] = {};
  param->StoreRecord(out);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(param->get_Handled(nullptr), E_POINTER);
  EXPECT_EQ(param->get_Canceled(nullptr), E_POINTER);
}

// ---- event records, idle lists and the file-box helper -----------------------------------

std::string RandomUtf8(std::mt19937& rng, int maxChars) {
  std::uniform_int_distribution<int> length(0, maxChars);
  std::uniform_int_distribution<std::uint32_t> plane(0, 3);
  std::string text;
  for (int n = length(rng); n > 0; --n) {
    std::uint32_t c = 0;
    switch (plane(rng)) {
      case 0:
        c = std::uniform_int_distribution<std::uint32_t>(0x20, 0x7E)(rng);
        break;
      case 1:
        c = std::uniform_int_distribution<std::uint32_t>(0xA0, 0x7FF)(rng);
        break;
      case 2:
        c = std::uniform_int_distribution<std::uint32_t>(0xE000, 0xFFFD)(rng);
        break;
      default:
        c = std::uniform_int_distribution<std::uint32_t>(0x10000, 0x10FFFF)(rng);
        break;
    }
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text += static_cast<char>(0xE0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (c >> 18));
      text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

std::string Utf8Of(BSTR text) {
  const std::u16string_view view = pgr::com::BstrView(text);
  return QString::fromUtf16(view.data(), static_cast<qsizetype>(view.size()))
      .toUtf8()
      .toStdString();
}

TEST(SabrinLoginDataRecord, EveryFieldComesBackFromGeneratedRecords) {
  std::mt19937 rng(2604);
  Ref<SabrinLoginData> data;
  ASSERT_EQ(SabrinLoginData::Create(&data), S_OK);
  for (int round = 0; round < 300; ++round) {
    KxConnectionRecord record;
    record.flags = rng() & 7;
    record.messageId = rng();
    record.displayText = QString::fromUtf8(RandomUtf8(rng, 40)).toStdU16String();
    // Host times within a few thousand years either side of 1970.
    const std::int64_t seconds =
        std::uniform_int_distribution<std::int64_t>(-(1ll << 37), 1ll << 37)(rng);
    record.hostTimeLow = static_cast<std::uint32_t>(seconds);
    record.hostTimeHigh = static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds) >> 32);
    record.codeLength2fa = rng() % 16;
    record.arguments = {"not shown"};
    data->Fill(record);

    LONG flags = 0, messageId = 0, codeLength = 0;
    DATE when = 0;
    pgr::com::Bstr message;
    ASSERT_EQ(data->get_Flags(&flags), S_OK);
    ASSERT_EQ(data->get_MessageId(&messageId), S_OK);
    ASSERT_EQ(data->get_Message(message.Receive()), S_OK);
    ASSERT_EQ(data->get_HostTime(&when), S_OK);
    ASSERT_EQ(data->get_CodeLength(&codeLength), S_OK);
    EXPECT_EQ(static_cast<std::uint32_t>(flags), record.flags);
    EXPECT_EQ(static_cast<std::uint32_t>(messageId), record.messageId);
    EXPECT_EQ(message.view(), record.displayText);
    EXPECT_EQ(static_cast<std::uint32_t>(codeLength), record.codeLength2fa);
    // Whole seconds survive the date, in UTC.
    EXPECT_EQ(std::llround((when - 25569.0) * 86400.0), seconds) << round;
  }
  KxConnectionRecord epoch;
  data->Fill(epoch);
  DATE when = 1;
  ASSERT_EQ(data->get_HostTime(&when), S_OK);
  EXPECT_DOUBLE_EQ(when, 25569.0);
}

TEST(SabrinLoginNacDataRecord, EveryFieldComesBackFromGeneratedRecords) {
  std::mt19937 rng(150);
  Ref<SabrinLoginNACData> data;
  ASSERT_EQ(SabrinLoginNACData::Create(&data), S_OK);
  for (int round = 0; round < 300; ++round) {
    KxNacLoginRecord record;
    record.directDomainUrl = RandomUtf8(rng, 60);
    record.directDomainName = RandomUtf8(rng, 20);
    record.directDomainHostName = RandomUtf8(rng, 20);
    record.connectionHostIdLow = rng();
    record.connectionHostIdHigh = round == 0 ? 0 : rng();
    for (auto& b : record.sessionBlock) b = static_cast<std::uint8_t>(rng());
    data->Fill(record);

    pgr::com::Bstr url, domain, hostId, hostName, context;
    ASSERT_EQ(data->get_Url(url.Receive()), S_OK);
    ASSERT_EQ(data->get_Domain(domain.Receive()), S_OK);
    ASSERT_EQ(data->get_HostID(hostId.Receive()), S_OK);
    ASSERT_EQ(data->get_HostName(hostName.Receive()), S_OK);
    ASSERT_EQ(data->get_EncryptionContext(context.Receive()), S_OK);
    EXPECT_EQ(Utf8Of(url.get()), record.directDomainUrl);
    EXPECT_EQ(Utf8Of(domain.get()), record.directDomainName);
    EXPECT_EQ(Utf8Of(hostName.get()), record.directDomainHostName);
    const std::uint64_t id = (static_cast<std::uint64_t>(record.connectionHostIdHigh) << 32) |
                             record.connectionHostIdLow;
    EXPECT_EQ(Utf8Of(hostId.get()), std::to_string(id));
    ASSERT_EQ(context.length(), 88u);
    const QByteArray bytes = QByteArray::fromBase64(
        QByteArray::fromStdString(Utf8Of(context.get())), QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_EQ(bytes.size(), 64);
    EXPECT_EQ(std::memcmp(bytes.constData(), record.sessionBlock, 64), 0);
  }
}

TEST(SabrinFileTransferStatusRecord, SplitsSizesAndKeepsTheErrorCode) {
  Ref<SabrinFileTransferStatus> status;
  ASSERT_EQ(SabrinFileTransferStatus::Create(&status), S_OK);
  const std::uint64_t size = 0x0000000512345678ull, remaining = 0x00000001FFFFFFFFull;
  KxTransferStatus record;
  record.values[0] = 0xDEAD;  // read by nobody
  record.values[1] = static_cast<std::uint32_t>(size);
  record.values[2] = static_cast<std::uint32_t>(size >> 32);
  record.values[3] = static_cast<std::uint32_t>(remaining);
  record.values[4] = static_cast<std::uint32_t>(remaining >> 32);
  record.value16 = 32;
  status->Fill(record);
  LONG low = 0, high = 0, remLow = 0, remHigh = 0, error = 0;
  ASSERT_EQ(status->get_FileSizeLow(&low), S_OK);
  ASSERT_EQ(status->get_FileSizeHigh(&high), S_OK);
  ASSERT_EQ(status->get_FileRemainingLow(&remLow), S_OK);
  ASSERT_EQ(status->get_FileRemainingHigh(&remHigh), S_OK);
  ASSERT_EQ(status->get_FileError(&error), S_OK);
  EXPECT_EQ((static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32) |
                static_cast<std::uint32_t>(low),
            size);
  EXPECT_EQ((static_cast<std::uint64_t>(static_cast<std::uint32_t>(remHigh)) << 32) |
                static_cast<std::uint32_t>(remLow),
            remaining);
  EXPECT_EQ(error, 32);
}

TEST(AuxIdleObjectList, ReusesTheObjectIdleLongestAndMakesOneWhenEmpty) {
  const std::size_t before = LiveAuxObjects();
  {
    IdleObjectList list(&IdleObjectList::NewEventParam);
    IDispatch* a = list.Take();
    IDispatch* b = list.Take();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(LiveAuxObjects(), before + 2);
    list.Put(b);
    list.Put(a);
    list.Put(nullptr);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list.Take(), b);  // first in, first out
    EXPECT_EQ(list.Take(), a);
    list.Put(a);
    list.Put(b);
    EXPECT_EQ(LiveAuxObjects(), before + 2);
    // A container that kept a reference keeps its object alive after the list goes.
    IDispatch* kept = list.Take();
    kept->AddRef();
    list.Put(kept);
    list.ReleaseAll();
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(LiveAuxObjects(), before + 1);
    VARIANT_BOOL handled = 0;
    EXPECT_EQ(static_cast<ISabrinEventParam*>(kept)->get_Handled(&handled), S_OK);
    kept->Release();
    // The list's destructor releases what is still listed.
    list.Put(list.Take());
  }
  EXPECT_EQ(LiveAuxObjects(), before);
}

TEST(AuxIdleObjectList, EachKindMakesItsOwnInterface) {
  const struct {
    IdleObjectList::Factory factory;
    const IID* iid;
  } kinds[] = {{&IdleObjectList::NewEventParam, &AuxIds::kEventParam},
               {&IdleObjectList::NewLoginData, &AuxIds::kLoginData},
               {&IdleObjectList::NewLoginNacData, &AuxIds::kLoginNacData},
               {&IdleObjectList::NewFont, &AuxIds::kFont},
               {&IdleObjectList::NewFileBoxAction, &AuxIds::kFileBoxAction},
               {&IdleObjectList::NewFileTransferStatus, &AuxIds::kFileTransferStatus}};
  for (const auto& kind : kinds) {
    IdleObjectList list(kind.factory);
    IDispatch* object = list.Take();
    ASSERT_NE(object, nullptr);
    void* face = nullptr;
    EXPECT_EQ(object->QueryInterface(*kind.iid, &face), S_OK);
    if (face != nullptr) object->Release();
    list.Put(object);
  }
}

TEST(AuxModuleLock, EveryObjectHoldsTheModuleWhileItLives) {
  static int locks = 0;
  static int unlocks = 0;
  locks = unlocks = 0;
  SetAuxModuleLockHooks([] { ++locks; }, [] { ++unlocks; });
  {
    Ref<SabrinRcArea> area;
    ASSERT_EQ(SabrinRcArea::Create(&area), S_OK);
    Ref<SabrinEventParam> param;
    ASSERT_EQ(SabrinEventParam::Create(&param), S_OK);
    EXPECT_EQ(locks, 2);
    EXPECT_EQ(unlocks, 0);
    area->AddRef();
    area->Release();
    EXPECT_EQ(unlocks, 0);
  }
  EXPECT_EQ(unlocks, 2);
  SetAuxModuleLockHooks(nullptr, nullptr);
}

KxFileBoxAction Action(std::uint32_t first, std::uint32_t second, const char16_t* name) {
  KxFileBoxAction action;
  action.values[0] = 1;
  action.values[1] = 2;
  action.values[2] = first;
  action.values[3] = second;
  action.fileName = name;
  return action;
}

struct Fired {
  DISPID id;
  LONG instance;
  std::u16string fileName;
  IDispatch* object;
};

TEST(AuxFileBoxEventHelper, NumbersActionsByIdentityPairAndReusesItsObjects) {
  std::vector<Fired> fired;
  FileBoxEventHelper helper([&](DISPID id, IDispatch* data) {
    Fired f{id, 0, {}, data};
    if (id == FileBoxEventHelper::kOnFileBoxAction) {
      auto* action = static_cast<ISabrinFileBoxAction*>(data);
      EXPECT_EQ(action->get_Instance(&f.instance), S_OK);
      pgr::com::Bstr name;
      EXPECT_EQ(action->get_Filename(name.Receive()), S_OK);
      f.fileName = name.view();
    } else {
      EXPECT_EQ(static_cast<ISabrinFileTransferStatus*>(data)->get_Instance(&f.instance), S_OK);
    }
    fired.push_back(f);
    return S_OK;
  });
  EXPECT_EQ(helper.FireFileBoxAction(Action(5, 7, u"one")), S_OK);
  EXPECT_EQ(helper.FireFileBoxAction(Action(5, 8, u"two")), S_OK);
  EXPECT_EQ(helper.FireFileBoxAction(Action(5, 7, u"three")), S_OK);
  KxTransferStatus status;
  status.jobValue = 77;
  EXPECT_EQ(helper.FireFileTransferStatus(status), S_OK);
  ASSERT_EQ(fired.size(), 4u);
  EXPECT_EQ(fired[0].instance, 1);
  EXPECT_EQ(fired[1].instance, 2);
  EXPECT_EQ(fired[2].instance, 1);
  EXPECT_EQ(fired[2].fileName, u"three");
  EXPECT_EQ(fired[3].id, FileBoxEventHelper::kOnFileTransferStatus);
  EXPECT_EQ(fired[3].instance, 77);  // the record's own number
  // One action object serves every event: it went back after each.
  EXPECT_EQ(fired[0].object, fired[1].object);
  EXPECT_EQ(fired[1].object, fired[2].object);
  // Numbers are never reused.
  EXPECT_EQ(helper.InstanceOf(9, 9), 3);
  EXPECT_EQ(helper.InstanceOf(5, 8), 2);
}

TEST(AuxFileBoxEventHelper, TheObjectGoesBackWhenFiringFails) {
  const std::size_t before = LiveAuxObjects();
  {
    int calls = 0;
    IDispatch* first = nullptr;
    FileBoxEventHelper helper([&](DISPID, IDispatch* data) -> HRESULT {
      if (first == nullptr) first = data;
      EXPECT_EQ(data, first);
      if (++calls == 2) throw std::runtime_error("sink failed");
      return E_FAIL;
    });
    EXPECT_EQ(helper.FireFileBoxAction(Action(1, 1, u"a")), E_FAIL);
    EXPECT_THROW(helper.FireFileBoxAction(Action(1, 1, u"a")), std::runtime_error);
    EXPECT_EQ(helper.FireFileBoxAction(Action(1, 1, u"a")), E_FAIL);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(LiveAuxObjects(), before + 1);
  }
  // The helper's lists go with it.
  EXPECT_EQ(LiveAuxObjects(), before);
}

}  // namespace
}  // namespace QRavix
