#pragma once
// The schema of the hardware and software inventory files ("Inventory*.xml"): the syntax
// table from which the inventory document (KxXmlSystemInfo) builds its syntax, and the
// lists that name its tags and attributes in text. Tags and attributes are numbered by
// their positions in those lists; files written by number and files written by name read
// back alike.
//
//   KxXmlSystemInfo inventory(KxXmlGetInventorySchema());
//   inventory.Load("Inventory1.xml");
//
// The syntax has no secret values and no keys: encoding modes 0 and 1 write every value
// plain, 2 and 3 encode them all.

#include <cstddef>
#include <cstdint>

#include "lib/kx/kx_xml_doctypes.h"

// Rows of the table before its end row: the tags, then the text and numeric attributes.
inline constexpr std::size_t kKxInventoryRowCount = 3412;
inline constexpr std::size_t kKxInventoryTagCount = 92;
inline constexpr std::size_t kKxInventoryTextRows = 2833;
inline constexpr std::size_t kKxInventoryNumberRows = 487;
// The attribute-name list names the numbers 1 to this.
inline constexpr std::int32_t kKxInventoryAttributeNames = 343;

// The inventory schema: static data, valid for the life of the process.
const KxXmlInventorySchema& KxXmlGetInventorySchema();

// Tag numbers.
inline constexpr std::int32_t kKxInvTagSystemInformation = 1;
inline constexpr std::int32_t kKxInvTagGeneration = 2;
inline constexpr std::int32_t kKxInvTagSummary = 3;
inline constexpr std::int32_t kKxInvTagHardware = 4;
inline constexpr std::int32_t kKxInvTagComputer = 5;
inline constexpr std::int32_t kKxInvTagProcessor = 6;
inline constexpr std::int32_t kKxInvTagFloatingPointProcessor = 7;
inline constexpr std::int32_t kKxInvTagMemory = 8;
inline constexpr std::int32_t kKxInvTagMemorySystem = 9;
inline constexpr std::int32_t kKxInvTagMemorySwap = 10;
inline constexpr std::int32_t kKxInvTagMemoryRam = 11;
inline constexpr std::int32_t kKxInvTagMemoryCache = 12;
inline constexpr std::int32_t kKxInvTagComponents = 13;
inline constexpr std::int32_t kKxInvTagMultimedia = 14;
inline constexpr std::int32_t kKxInvTagAudioCodecs = 15;
inline constexpr std::int32_t kKxInvTagAudioCodec = 16;
inline constexpr std::int32_t kKxInvTagVideoCodecs = 17;
inline constexpr std::int32_t kKxInvTagVideoCodec = 18;
inline constexpr std::int32_t kKxInvTagSoundDevices = 19;
inline constexpr std::int32_t kKxInvTagSoundDevice = 20;
inline constexpr std::int32_t kKxInvTagStorage = 21;
inline constexpr std::int32_t kKxInvTagDrives = 22;
inline constexpr std::int32_t kKxInvTagDrive = 23;
inline constexpr std::int32_t kKxInvTagDisks = 24;
inline constexpr std::int32_t kKxInvTagHardDisk = 25;
inline constexpr std::int32_t kKxInvTagCDOrDVD = 26;
inline constexpr std::int32_t kKxInvTagDiskette = 27;
inline constexpr std::int32_t kKxInvTagTape = 28;
inline constexpr std::int32_t kKxInvTagRamDisk = 29;
inline constexpr std::int32_t kKxInvTagControllers = 30;
inline constexpr std::int32_t kKxInvTagIDEController = 31;
inline constexpr std::int32_t kKxInvTagSCSIController = 32;
inline constexpr std::int32_t kKxInvTagDisketteController = 33;
inline constexpr std::int32_t kKxInvTagInfrared = 34;
inline constexpr std::int32_t kKxInvTagInfraredController = 35;
inline constexpr std::int32_t kKxInvTagInfraredDevice = 36;
inline constexpr std::int32_t kKxInvTagInput = 37;
inline constexpr std::int32_t kKxInvTagKeyboard = 38;
inline constexpr std::int32_t kKxInvTagPointingDevice = 39;
inline constexpr std::int32_t kKxInvTagDisplay = 40;
inline constexpr std::int32_t kKxInvTagDisplayAdapter = 41;
inline constexpr std::int32_t kKxInvTagDisplayMonitor = 42;
inline constexpr std::int32_t kKxInvTagNetwork = 43;
inline constexpr std::int32_t kKxInvTagNetworkAdapter = 44;
inline constexpr std::int32_t kKxInvTagModems = 45;
inline constexpr std::int32_t kKxInvTagModem = 46;
inline constexpr std::int32_t kKxInvTagPorts = 47;
inline constexpr std::int32_t kKxInvTagSerial = 48;
inline constexpr std::int32_t kKxInvTagParallel = 49;
inline constexpr std::int32_t kKxInvTagPrinting = 50;
inline constexpr std::int32_t kKxInvTagPrinter = 51;
inline constexpr std::int32_t kKxInvTagUSB = 52;
inline constexpr std::int32_t kKxInvTagUSBController = 53;
inline constexpr std::int32_t kKxInvTagUSBHub = 54;
inline constexpr std::int32_t kKxInvTagPowerAndCooling = 55;
inline constexpr std::int32_t kKxInvTagUPS = 56;
inline constexpr std::int32_t kKxInvTagBattery = 57;
inline constexpr std::int32_t kKxInvTagProbe = 58;
inline constexpr std::int32_t kKxInvTagBus = 59;
inline constexpr std::int32_t kKxInvTagBusBus = 60;
inline constexpr std::int32_t kKxInvTagBusPCMCIA = 61;
inline constexpr std::int32_t kKxInvTagBus1394 = 62;
inline constexpr std::int32_t kKxInvTagPlugs = 63;
inline constexpr std::int32_t kKxInvTagExternalPlugs = 64;
inline constexpr std::int32_t kKxInvTagExternalPlug = 65;
inline constexpr std::int32_t kKxInvTagSlots = 66;
inline constexpr std::int32_t kKxInvTagSlot = 67;
inline constexpr std::int32_t kKxInvTagComponentsOther = 68;
inline constexpr std::int32_t kKxInvTagOnBoardDevices = 69;
inline constexpr std::int32_t kKxInvTagOnBoardDevice = 70;
inline constexpr std::int32_t kKxInvTagOtherDevices = 71;
inline constexpr std::int32_t kKxInvTagOtherDevice = 72;
inline constexpr std::int32_t kKxInvTagBaseSystem = 73;
inline constexpr std::int32_t kKxInvTagMotherboard = 74;
inline constexpr std::int32_t kKxInvTagBIOS = 75;
inline constexpr std::int32_t kKxInvTagOtherBIOS = 76;
inline constexpr std::int32_t kKxInvTagSoftware = 77;
inline constexpr std::int32_t kKxInvTagOsEnvironment = 78;
inline constexpr std::int32_t kKxInvTagInstalledApplications = 79;
inline constexpr std::int32_t kKxInvTagInstalledApplication = 80;
inline constexpr std::int32_t kKxInvTagInstalledHotFixes = 81;
inline constexpr std::int32_t kKxInvTagInstalledHotFix = 82;
inline constexpr std::int32_t kKxInvTagCustomItems = 83;
inline constexpr std::int32_t kKxInvTagCustomItem = 84;
inline constexpr std::int32_t kKxInvTagNetworkAddress = 85;
inline constexpr std::int32_t kKxInvTagExternalPower = 86;
inline constexpr std::int32_t kKxInvTagNetworkStatistics = 87;
inline constexpr std::int32_t kKxInvTagTCPStatistics = 88;
inline constexpr std::int32_t kKxInvTagIPStatistics = 89;
inline constexpr std::int32_t kKxInvTagUDPStatistics = 90;
inline constexpr std::int32_t kKxInvTagICMPStatistics = 91;
inline constexpr std::int32_t kKxInvTagPowerCapabilities = 92;

// Attributes of Generation, which the programs that exchange inventories read and write
// by number.
inline constexpr std::int32_t kKxInvGenerationDate = 1;
inline constexpr std::int32_t kKxInvGenerationMethod = 2;
inline constexpr std::int32_t kKxInvGenerationPhonebook = 3;
inline constexpr std::int32_t kKxInvGenerationHostId = 4;
inline constexpr std::int32_t kKxInvGenerationHostPhoneNumber = 5;
inline constexpr std::int32_t kKxInvGenerationCommunicationProfile = 6;
inline constexpr std::int32_t kKxInvSyntaxVersion = 140;
