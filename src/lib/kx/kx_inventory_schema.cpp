#include "lib/kx/kx_inventory_schema.h"

#include <array>
#include <cstddef>

// The table is composed at compile time from the attribute sets that the tags share, so a
// set is written once and every tag that uses it gets exactly the same rows; the checks at
// the end hold the composed table to the figures that readers of inventory files rely on.

namespace {

struct Attr {
  std::uint16_t number;
  bool numeric;
  std::uint32_t flags;
  std::int32_t defaultNumber;
  std::int32_t referenceNumber;
  std::int32_t extraNumber;
};

constexpr Attr Text(std::uint16_t number) {
  return {number, false, 0, 0, kKxXmlNoReference, kKxXmlRowNoExtra};
}
constexpr Attr RequiredText(std::uint16_t number) {
  return {number, false, kKxXmlAttrRequired, 0, kKxXmlNoReference, kKxXmlRowNoExtra};
}
constexpr Attr Number(std::uint16_t number, std::int32_t defaultNumber = 0,
                      std::int32_t referenceNumber = kKxXmlNoReference,
                      std::int32_t extraNumber = kKxXmlRowNoExtra) {
  return {number, true, 0, defaultNumber, referenceNumber, extraNumber};
}
constexpr Attr RequiredNumber(std::uint16_t number) {
  return {number, true, kKxXmlAttrRequired, 0, kKxXmlNoReference, kKxXmlRowNoExtra};
}

// Generation
constexpr Attr kGeneration[] = {
    RequiredText(1),  // Generation_Date
    Number(2, 0, 0, 3),  // Generation_Method
    Text(3),  // Generation_Phonebook
    RequiredText(4),  // Generation_Host_ID
    Text(5),  // Generation_Host_Phone_Number
    RequiredText(6),  // Generation_Communication_Profile
    Number(140),  // SyntaxVersion
};

// Summary
constexpr Attr kSummary[] = {
    RequiredText(7),  // Summary_Computer_Name
    RequiredText(8),  // Summary_OS_Name
    RequiredText(9),  // Summary_OS_Type
    RequiredText(10),  // Summary_OS_Version
    Number(11),  // Summary_OS_Build
    Text(312),  // Summary_OS_ReleaseID
    Text(313),  // Summary_OS_DisplayVersion
    Text(12),  // Summary_OS_Service_Pack
    Text(13),  // Summary_OS_Service_Pack_Version
    Text(14),  // Summary_OS_Manufacturer
    Text(15),  // Summary_OS_Up_Time
    Text(16),  // Summary_OS_Activation_Status
    Text(17),  // Summary_OS_IE_Version
    Text(18),  // Summary_System_Manufacturer
    Text(19),  // Summary_System_Model
    Text(20),  // Summary_System_Type
    Text(174),  // Summary_Device_Name_Original
    Text(306),  // Summary_Display_Adapter_Name
    Text(307),  // Summary_Display_Adapter_Resolution
    Number(308),  // Summary_Display_Adapter_Retina
    Text(309),  // Summary_Display_Monitor_Name
    Text(21),  // Summary_Registered_Organization
    Text(22),  // Summary_Registered_Owner
    Text(170),  // Summary_Owner_Address
    Text(171),  // Summary_Owner_Phone
    Text(172),  // Summary_Owner_Email
    Text(173),  // Summary_Owner_Notes
    Number(23),  // Summary_Processor_Count
    Text(163),  // Summary_Processor_Description
    Text(24),  // Summary_Processor_Name
    Text(25),  // Summary_Processor_Model
    Number(26),  // Summary_Processor_Speed
    Text(27),  // Summary_User_Name
    Text(29),  // Summary_Locale
    Text(28),  // Summary_Time_Zone
    Text(30),  // Summary_Windows_Directory
    Text(31),  // Summary_System_Directory
    Text(32),  // Summary_BIOS_Version
    Text(33),  // Summary_BIOS_Date
    Text(34),  // Summary_SMBIOS_Version
    Number(293, 65535),  // Summary_vPro_State
    Text(294),  // Summary_vPro_Version
    Text(35),  // Summary_Boot_Device
    Text(36),  // Summary_Hardware_Abstraction_Layer
    Number(169),  // Summary_Memory_Load
    Number(37),  // Summary_Memory_Physical_Total
    Number(38),  // Summary_Memory_Physical_Available
    Number(39),  // Summary_Memory_Virtual_Total
    Number(40),  // Summary_Memory_Virtual_Available
    Number(41),  // Summary_Page_File_Space
    Number(42),  // Summary_Page_File_Total
    Text(43),  // Summary_Page_File
    Number(44),  // Summary_Hard_Disk_Space_Total
    Number(45),  // Summary_Hard_Disk_Space_Available
    Text(141),  // Summary_IP_Address
    Text(305),  // Summary_IPv6Address
    Text(142),  // Summary_MAC_Address
    Number(164),  // Summary_Battery_Level
    Text(304),  // Summary_WiFi_Name
    Number(165),  // Summary_WiFi_Signal_Strength_Pct
    Text(166),  // Summary_Radio_Version
    Text(167),  // Summary_IMEI
    Text(168),  // Summary_GPS_Position
    RequiredText(46),  // Summary_Kovra_Install_Directory
    RequiredText(47),  // Summary_Kovra_Install_Version
    RequiredText(48),  // Summary_Kovra_Suite
    Number(53),  // Summary_Kovra_Language
};

// Every device and most other entries
constexpr Attr kDevice[] = {
    RequiredText(84),  // Name
    Text(85),  // Category
    Text(86),  // Status
    Text(87),  // Drive_Letter
    Text(88),  // Shared_As
    Text(89),  // Label
    Text(90),  // Volume_Serial
    Text(91),  // Partition_Start
    Text(16),  // Summary_OS_Activation_Status
    Number(92),  // Days_Before_Expiring
    Text(174),  // Summary_Device_Name_Original
    Text(175),  // Computer_Description
    Text(93),  // Manufacturer
    Text(94),  // Model
    Text(95),  // SubModel
    Text(96),  // Version
    Text(97),  // Service_Pack
    Text(98),  // Build_Variant
    Text(99),  // Interface_Type
    Text(100),  // Address
    Text(310),  // AddressIPv6
    Text(311),  // AddressMac
    Text(101),  // SerialNo
    Text(102),  // GUID
    Number(103),  // Size
    Number(104),  // Available
    Number(105),  // Available_Pct
    Number(106),  // Minimum_Size
    Number(107),  // Maximum_Size
    Text(108),  // Size_Unit
    Text(109),  // SizeTxt
    Text(110),  // AvailableTxt
    Text(111),  // Speed
    Text(112),  // Max_Speed
    Text(113),  // Front_Side_Bus
    Text(114),  // Cache
    Text(115),  // Chip
    Text(116),  // Socket
    Text(117),  // Volts
    Text(118),  // Slot
    Text(120),  // Cabinet_Type
    Text(121),  // Driver
    Text(122),  // Driver_Manufacturer
    Text(123),  // Software_Version
    Text(124),  // Software_Date
    Text(125),  // Files
    Text(21),  // Summary_Registered_Organization
    Text(22),  // Summary_Registered_Owner
    Text(126),  // Mode
    Text(127),  // Options
    Text(128),  // Features
    Text(129),  // Usage
    Text(130),  // Inactivity_Timeout
    Text(131),  // CharacterSet
    Text(176),  // OEMCharacterSet
    Text(29),  // Summary_Locale
    Text(132),  // Install_Date
    Text(133),  // Boot_Date
    Text(15),  // Summary_OS_Up_Time
    Text(134),  // Boot_Mode
    Text(35),  // Summary_Boot_Device
    Text(135),  // System_Partition
    Text(136),  // Install_Directory
    Text(137),  // Resources
    Text(138),  // PnP_ID
    Number(139),  // SubType
};

// Floating_Point_Processor
constexpr Attr kFloatingPoint[] = {
    RequiredText(84),  // Name
};

// Drive: after the device attributes
constexpr Attr kDriveExtra[] = {
    Text(54),  // Drive_Media_Load
    Text(55),  // Drive_Media_Type
    Text(56),  // Drive_Partitions
};

// Pointing_Device: after the device attributes
constexpr Attr kPointingExtra[] = {
    RequiredNumber(57),  // Pointing_Device_Number_Of_Buttons
    RequiredNumber(58),  // Pointing_Device_Mouse_Wheel
};

// Display_Adapter: after the device attributes
constexpr Attr kDisplayExtra[] = {
    Text(59),  // Display_Adapter_Bits_Per_Pixels
    Text(60),  // Display_Adapter_Adapter_String
    Text(61),  // Display_Adapter_BIOS_Information
};

// Network_Adapter: after the device attributes
constexpr Attr kNetworkAdapterExtra[] = {
    Number(275),  // NIC_Media_Type
    Number(276),  // NIC_Physical_Media_Type
    Number(277),  // NIC_Device_State
    Number(278),  // NIC_Media_State
    Number(279),  // NIC_Link_Speed
    Number(280),  // NIC_Packets_Sent
    Number(281),  // NIC_Packets_Received
    Number(282),  // NIC_Init_Time
    Number(283),  // NIC_Connect_Time
    Number(284),  // NIC_Bytes_Sent
    Number(285),  // NIC_Bytes_Received
    Number(286),  // NIC_Directed_Bytes_Received
    Number(287),  // NIC_Directed_Packets_Received
    Number(288),  // NIC_Packets_Receive_Errors
    Number(289),  // NIC_Packets_Send_Errors
    Number(290),  // NIC_Reset_Count
    Number(291),  // NIC_Media_Sense_Connect_Count
    Number(292),  // NIC_Media_Sense_Disconnect_Count
    Text(304),  // Summary_WiFi_Name
    Number(256),  // Wireless_Signal_Strength
    Number(165),  // Summary_WiFi_Signal_Strength_Pct
    Text(257),  // Wireless_Signal_Threshold
    Number(258),  // Wireless_SSID
    Text(259),  // Wireless_BSSID
    Number(260),  // Wireless_Number_Of_Antennas
    Number(261),  // Wireless_Antenna_Selected
    Number(262),  // Wireless_Power_Level
    Text(263),  // Wireless_Authentication_Mode
    Text(264),  // Wireless_Infrastructure_Mode
    Text(265),  // Wireless_Network_Type
    Text(266),  // Wireless_Power_Mode
    Text(267),  // Wireless_Privacy_Filter
    Text(268),  // Wireless_Encryption_Status
    Number(269),  // Wireless_Beacon_Period
    Number(270),  // Wireless_ATIM_Window
    Number(271),  // Wireless_Frequency
    Number(272),  // Wireless_Hop_Pattern
    Number(273),  // Wireless_Hop_Set
    Number(274),  // Wireless_Dwell_Time
};

// Network_Address
constexpr Attr kNetworkAddress[] = {
    RequiredText(84),  // Name
    Text(85),  // Category
    Text(100),  // Address
    Number(177),  // AutoConfig_Enabled
    Number(178),  // AutoConfig_Active
    Number(179),  // DHCP_Enabled
    Text(180),  // Current_IP_Address_Mask
    Text(181),  // Associated_IP_Address_Mask_List
    Text(182),  // Gateway_IP_Address_Mask_List
    Text(183),  // DHCP_Server_IP_Address_Mask
    Text(184),  // DNS_Server_IP_Address_Mask_List
    Number(185),  // Uses_WINS
    Text(186),  // Pri_WINS_Server_IP_Address_Mask
    Text(187),  // Sec_WINS_Server_IP_Address_Mask
    Number(188),  // DHCP_Lease_Obtained
    Number(189),  // DHCP_Lease_Expires
    Text(190),  // Domain_Name
    Text(191),  // DNS_Server_IP_Address_List
    Text(192),  // Node_Type
    Text(193),  // Scope_ID
    Number(194),  // Enable_Routing
    Number(195),  // Enable_Proxy
    Number(196),  // Enable_DNS
};

// TCP_Statistics
constexpr Attr kTcp[] = {
    Number(200),  // Retransmission_Timeout_Algorithm
    Number(201),  // Min_Retransmission_Timeout
    Number(202),  // Max_Retransmission_Timeout
    Text(203),  // Max_Number_Connections
    Number(204),  // Number_Currently_Established_Connections
    Number(205),  // Number_Passive_Opens
    Number(206),  // Number_Failed_Connection
    Number(207),  // Number_Established_Resets
    Number(208),  // Number_Established_Connections
    Number(209),  // Cumulative_Number_Connections
    Number(210),  // Number_Segments_Received_Transmitted
    Number(211),  // Number_Segments_Transmitted
    Number(212),  // Number_Segments_Retransmitted
    Number(213),  // Number_Errors_Received
    Number(214),  // Number_Segments_Transmitted_with_Reset_Flag
};

// IP_Statistics
constexpr Attr kIp[] = {
    Number(215),  // Enabled_IP_Forwarding
    Number(216),  // Default_TTL_For_Datagrams
    Number(217),  // Number_Datagrams_Received
    Number(218),  // Number_Datagrams_Received_With_Header_Errors
    Number(219),  // Number_Datagrams_Received_With_Address_Errors
    Number(220),  // Number_Datagrams_Forwarded
    Number(221),  // Number_Datagrams_Received_With_Unknown_Protocol
    Number(222),  // Number_Datagrams_Received_Discarded
    Number(223),  // Number_Datagrams_Received_Delivered
    Number(224),  // Number_Datagrams_Requested_To_Transmit
    Number(225),  // Number_Outgoing_Datagrams_Discarded
    Number(226),  // Number_Transmitted_Datagrams_Discarded
    Number(227),  // Number_Datagrams_No_Route_Discarded
    Number(228),  // Datagram_Reassemble_Timeout
    Number(229),  // Number_Datagrams_Requiring_Reassembly
    Number(230),  // Number_Datagrams_Reassembled
    Number(231),  // Number_Datagrams_Reassemblies_Failed
    Number(232),  // Number_Datagrams_Fragmented_Successfully
    Number(233),  // Number_Datagrams_Fragmentation_Failed
    Number(234),  // Number_Fragments_Created
    Number(235),  // Number_Interfaces
    Number(236),  // Number_IP_Addresses
    Number(237),  // Number_Routes
};

// UDP_Statistics
constexpr Attr kUdp[] = {
    Number(238),  // Number_Datagrams_No_Ports
    Number(239),  // Number_Datagrams_Errors_Received
    Number(240),  // Number_Total_Listeners
    Number(241),  // Number_Datagrams_Transmitted
    Number(242),  // Number_Datagrams_Received
};

// ICMP_Statistics
constexpr Attr kIcmp[] = {
    Number(243),  // Number_Messages
    Number(244),  // Number_Errors
    Number(245),  // Number_Destination_Unreachable_Messages
    Number(246),  // Number_TTL_Exceeded_Messages
    Number(247),  // Number_Parameter_Problem_Messages
    Number(248),  // Number_Source_Quench_Messages
    Number(249),  // Number_Redirect_Messages
    Number(250),  // Number_Echo_Requests
    Number(251),  // Number_Echo_Replies
    Number(252),  // Number_TimeStamp_Requests
    Number(253),  // Number_TimeStamp_Replies
    Number(254),  // Number_Address_Mask_Requests
    Number(255),  // Number_Address_Mask_Responses
};

// Serial: after the device attributes
constexpr Attr kSerialExtra[] = {
    Text(62),  // Serial_Baud_Rate
    Text(63),  // Serial_Bits_Per_Byte
    Text(64),  // Serial_Stop_Bits
    Text(65),  // Serial_Parity
    Text(66),  // Serial_Busy
};

// Power_Capabilities
constexpr Attr kPower[] = {
    Number(314),  // StandbyTimeOut
    Number(315),  // HibernationTimeOut
    Number(316),  // PowerButtonPresent
    Number(317),  // SleepButtonPresent
    Number(318),  // LidPresent
    Number(319),  // SystemS1
    Number(320),  // SystemS2
    Number(321),  // SystemS3
    Number(322),  // SystemS4
    Number(323),  // SystemS5
    Number(324),  // HiberFilePresent
    Number(325),  // FullWake
    Number(326),  // VideoDimPresent
    Number(327),  // ApmPresent
    Number(328),  // UpsPresent
    Number(329),  // ThermalControl
    Number(330),  // ProcessorThrottle
    Number(331),  // ProcessorMinThrottle
    Number(332),  // ProcessorMaxThrottle
    Number(333),  // FastSystemS4
    Number(334),  // DiskSpinDown
    Number(335),  // SystemBatteriesPresent
    Number(336),  // BatteriesAreShortTerm
    Number(337),  // BatteryScaleGranularity
    Number(338),  // BatteryScaleCapasity
    Number(339),  // AcOnLineWake
    Number(340),  // SoftLidWake
    Number(341),  // RtcWake
    Number(342),  // MinDeviceWakeState
    Number(343),  // DefaultLowLatencyWake
};

// Os_Environment: before the device attributes
constexpr Attr kOsEnvironmentFirst[] = {
    RequiredNumber(67),  // OS_Version
    Number(68),  // OS_Build
    Number(69),  // OS_Platform_ID
    Number(70),  // OS_Service_Pack
    Number(71),  // OS_Suit_Mask
    Number(72),  // OS_Product_Type
    Number(295),  // OS_Product_TypeEx
};

// Installed_Application
constexpr Attr kApplication[] = {
    RequiredText(73),  // Application_Name
    Text(74),  // Application_Date
    Text(75),  // Application_Version
    Text(76),  // Application_Build
    Text(77),  // Application_Publisher
    Text(78),  // Application_Product_ID
    Text(79),  // Application_Path
    Text(197),  // Application_Package
    Number(296),  // Preinstalled
    Text(297),  // Permissions
    Text(108),  // Size_Unit
    Number(298),  // Total_Size
    Number(299),  // Applications_Size
    Number(300),  // Data_Size
    Number(301),  // External_Data_Size
    Number(302),  // External_Code_Size
    Number(303),  // Cache_Size
};

// Installed_Hot_Fix
constexpr Attr kHotFix[] = {
    RequiredText(80),  // Hot_Fix_Name
    Text(81),  // Hot_Fix_Date
    Text(82),  // Hot_Fix_Description
    Number(83),  // Hot_Fix_Service_Pack
};

// Custom_Item
constexpr Attr kCustomItem[] = {
    RequiredText(143),  // Custom_Item_Name
    Number(144),  // Custom_Item_Type
    Number(145),  // Custom_Item_Result
    Text(146),  // Custom_Item_Value
    Text(147),  // Custom_Item_FileName
    Number(148),  // Custom_Item_FileSize
    Text(149),  // Custom_Item_FileDateCreate
    Text(150),  // Custom_Item_FileDateAccess
    Text(151),  // Custom_Item_FileDateWrite
    Text(152),  // Custom_Item_FileVersion
    Text(153),  // Custom_Item_FileDescription
    Text(154),  // Custom_Item_FileCopyright
    Text(155),  // Custom_Item_FileCompany
    Text(156),  // Custom_Item_FileTrademarks
    Number(157),  // Custom_Item_FileLanguage
    Number(158),  // Custom_Item_FileCodePage
    Text(159),  // Custom_Item_FileProductName
    Text(160),  // Custom_Item_FileProductVersion
    Text(161),  // Custom_Item_FileDateInternal
    Text(162),  // Custom_Item_FileChecksum
};

// Tag names; a tag's number is its position.
constexpr char kTagNames[] =
    "System_Information\0"  // 1
    "Generation\0"  // 2
    "Summary\0"  // 3
    "Hardware\0"  // 4
    "Computer\0"  // 5
    "Processor\0"  // 6
    "Floating_Point_Processor\0"  // 7
    "Memory\0"  // 8
    "Memory_System\0"  // 9
    "Memory_Swap\0"  // 10
    "Memory_Ram\0"  // 11
    "Memory_Cache\0"  // 12
    "Components\0"  // 13
    "Multimedia\0"  // 14
    "Audio_Codecs\0"  // 15
    "Audio_Codec\0"  // 16
    "Video_Codecs\0"  // 17
    "Video_Codec\0"  // 18
    "Sound_Devices\0"  // 19
    "Sound_Device\0"  // 20
    "Storage\0"  // 21
    "Drives\0"  // 22
    "Drive\0"  // 23
    "Disks\0"  // 24
    "HardDisk\0"  // 25
    "CD_or_DVD\0"  // 26
    "Diskette\0"  // 27
    "Tape\0"  // 28
    "RamDisk\0"  // 29
    "Controllers\0"  // 30
    "IDE_Controller\0"  // 31
    "SCSI_Controller\0"  // 32
    "Diskette_Controller\0"  // 33
    "Infrared\0"  // 34
    "Infrared_Controller\0"  // 35
    "Infrared_Device\0"  // 36
    "Input\0"  // 37
    "Keyboard\0"  // 38
    "Pointing_Device\0"  // 39
    "Display\0"  // 40
    "Display_Adapter\0"  // 41
    "Display_Monitor\0"  // 42
    "Network\0"  // 43
    "Network_Adapter\0"  // 44
    "Modems\0"  // 45
    "Modem\0"  // 46
    "Ports\0"  // 47
    "Serial\0"  // 48
    "Parallel\0"  // 49
    "Printing\0"  // 50
    "Printer\0"  // 51
    "USB\0"  // 52
    "USB_Controller\0"  // 53
    "USB_Hub\0"  // 54
    "Power_and_Cooling\0"  // 55
    "UPS\0"  // 56
    "Battery\0"  // 57
    "Probe\0"  // 58
    "Bus\0"  // 59
    "Bus_Bus\0"  // 60
    "Bus_PCMCIA\0"  // 61
    "Bus_1394\0"  // 62
    "Plugs\0"  // 63
    "External_Plugs\0"  // 64
    "External_Plug\0"  // 65
    "Slots\0"  // 66
    "Slot\0"  // 67
    "Components_Other\0"  // 68
    "On_Board_Devices\0"  // 69
    "On_Board_Device\0"  // 70
    "Other_Devices\0"  // 71
    "Other_Device\0"  // 72
    "Base_System\0"  // 73
    "Motherboard\0"  // 74
    "BIOS\0"  // 75
    "Other_BIOS\0"  // 76
    "Software\0"  // 77
    "Os_Environment\0"  // 78
    "Installed_Applications\0"  // 79
    "Installed_Application\0"  // 80
    "Installed_Hot_Fixes\0"  // 81
    "Installed_Hot_Fix\0"  // 82
    "Custom_Items\0"  // 83
    "Custom_Item\0"  // 84
    "Network_Address\0"  // 85
    "External_Power\0"  // 86
    "Network_Statistics\0"  // 87
    "TCP_Statistics\0"  // 88
    "IP_Statistics\0"  // 89
    "UDP_Statistics\0"  // 90
    "ICMP_Statistics\0"  // 91
    "Power_Capabilities\0"  // 92
    ;  // the literal's own terminator is the empty name that ends the list

// Attribute names; an attribute's number is its position. No row uses 49 to 52: their
// placeholders only keep the names after them at their numbers (an empty name would end
// the list). 217 and 242 share a name; a reader takes it for the one its tag has.
constexpr char kAttributeNames[] =
    "Generation_Date\0"  // 1
    "Generation_Method\0"  // 2
    "Generation_Phonebook\0"  // 3
    "Generation_Host_ID\0"  // 4
    "Generation_Host_Phone_Number\0"  // 5
    "Generation_Communication_Profile\0"  // 6
    "Summary_Computer_Name\0"  // 7
    "Summary_OS_Name\0"  // 8
    "Summary_OS_Type\0"  // 9
    "Summary_OS_Version\0"  // 10
    "Summary_OS_Build\0"  // 11
    "Summary_OS_Service_Pack\0"  // 12
    "Summary_OS_Service_Pack_Version\0"  // 13
    "Summary_OS_Manufacturer\0"  // 14
    "Summary_OS_Up_Time\0"  // 15
    "Summary_OS_Activation_Status\0"  // 16
    "Summary_OS_IE_Version\0"  // 17
    "Summary_System_Manufacturer\0"  // 18
    "Summary_System_Model\0"  // 19
    "Summary_System_Type\0"  // 20
    "Summary_Registered_Organization\0"  // 21
    "Summary_Registered_Owner\0"  // 22
    "Summary_Processor_Count\0"  // 23
    "Summary_Processor_Name\0"  // 24
    "Summary_Processor_Model\0"  // 25
    "Summary_Processor_Speed\0"  // 26
    "Summary_User_Name\0"  // 27
    "Summary_Time_Zone\0"  // 28
    "Summary_Locale\0"  // 29
    "Summary_Windows_Directory\0"  // 30
    "Summary_System_Directory\0"  // 31
    "Summary_BIOS_Version\0"  // 32
    "Summary_BIOS_Date\0"  // 33
    "Summary_SMBIOS_Version\0"  // 34
    "Summary_Boot_Device\0"  // 35
    "Summary_Hardware_Abstraction_Layer\0"  // 36
    "Summary_Memory_Physical_Total\0"  // 37
    "Summary_Memory_Physical_Available\0"  // 38
    "Summary_Memory_Virtual_Total\0"  // 39
    "Summary_Memory_Virtual_Available\0"  // 40
    "Summary_Page_File_Space\0"  // 41
    "Summary_Page_File_Total\0"  // 42
    "Summary_Page_File\0"  // 43
    "Summary_Hard_Disk_Space_Total\0"  // 44
    "Summary_Hard_Disk_Space_Available\0"  // 45
    "Summary_Kovra_Install_Directory\0"  // 46
    "Summary_Kovra_Install_Version\0"  // 47
    "Summary_Kovra_Suite\0"  // 48
    "Unused_49\0"  // 49
    "Unused_50\0"  // 50
    "Unused_51\0"  // 51
    "Unused_52\0"  // 52
    "Summary_Kovra_Language\0"  // 53
    "Drive_Media_Load\0"  // 54
    "Drive_Media_Type\0"  // 55
    "Drive_Partitions\0"  // 56
    "Pointing_Device_Number_Of_Buttons\0"  // 57
    "Pointing_Device_Mouse_Wheel\0"  // 58
    "Display_Adapter_Bits_Per_Pixels\0"  // 59
    "Display_Adapter_Adapter_String\0"  // 60
    "Display_Adapter_BIOS_Information\0"  // 61
    "Serial_Baud_Rate\0"  // 62
    "Serial_Bits_Per_Byte\0"  // 63
    "Serial_Stop_Bits\0"  // 64
    "Serial_Parity\0"  // 65
    "Serial_Busy\0"  // 66
    "OS_Version\0"  // 67
    "OS_Build\0"  // 68
    "OS_Platform_ID\0"  // 69
    "OS_Service_Pack\0"  // 70
    "OS_Suit_Mask\0"  // 71
    "OS_Product_Type\0"  // 72
    "Application_Name\0"  // 73
    "Application_Date\0"  // 74
    "Application_Version\0"  // 75
    "Application_Build\0"  // 76
    "Application_Publisher\0"  // 77
    "Application_Product_ID\0"  // 78
    "Application_Path\0"  // 79
    "Hot_Fix_Name\0"  // 80
    "Hot_Fix_Date\0"  // 81
    "Hot_Fix_Description\0"  // 82
    "Hot_Fix_Service_Pack\0"  // 83
    "Name\0"  // 84
    "Category\0"  // 85
    "Status\0"  // 86
    "Drive_Letter\0"  // 87
    "Shared_As\0"  // 88
    "Label\0"  // 89
    "Volume_Serial\0"  // 90
    "Partition_Start\0"  // 91
    "Days_Before_Expiring\0"  // 92
    "Manufacturer\0"  // 93
    "Model\0"  // 94
    "SubModel\0"  // 95
    "Version\0"  // 96
    "Service_Pack\0"  // 97
    "Build_Variant\0"  // 98
    "Interface_Type\0"  // 99
    "Address\0"  // 100
    "SerialNo\0"  // 101
    "GUID\0"  // 102
    "Size\0"  // 103
    "Available\0"  // 104
    "Available_Pct\0"  // 105
    "Minimum_Size\0"  // 106
    "Maximum_Size\0"  // 107
    "Size_Unit\0"  // 108
    "SizeTxt\0"  // 109
    "AvailableTxt\0"  // 110
    "Speed\0"  // 111
    "Max_Speed\0"  // 112
    "Front_Side_Bus\0"  // 113
    "Cache\0"  // 114
    "Chip\0"  // 115
    "Socket\0"  // 116
    "Volts\0"  // 117
    "Slot\0"  // 118
    "Location\0"  // 119
    "Cabinet_Type\0"  // 120
    "Driver\0"  // 121
    "Driver_Manufacturer\0"  // 122
    "Software_Version\0"  // 123
    "Software_Date\0"  // 124
    "Files\0"  // 125
    "Mode\0"  // 126
    "Options\0"  // 127
    "Features\0"  // 128
    "Usage\0"  // 129
    "Inactivity_Timeout\0"  // 130
    "CharacterSet\0"  // 131
    "Install_Date\0"  // 132
    "Boot_Date\0"  // 133
    "Boot_Mode\0"  // 134
    "System_Partition\0"  // 135
    "Install_Directory\0"  // 136
    "Resources\0"  // 137
    "PnP_ID\0"  // 138
    "SubType\0"  // 139
    "SyntaxVersion\0"  // 140
    "Summary_IP_Address\0"  // 141
    "Summary_MAC_Address\0"  // 142
    "Custom_Item_Name\0"  // 143
    "Custom_Item_Type\0"  // 144
    "Custom_Item_Result\0"  // 145
    "Custom_Item_Value\0"  // 146
    "Custom_Item_FileName\0"  // 147
    "Custom_Item_FileSize\0"  // 148
    "Custom_Item_FileDateCreate\0"  // 149
    "Custom_Item_FileDateAccess\0"  // 150
    "Custom_Item_FileDateWrite\0"  // 151
    "Custom_Item_FileVersion\0"  // 152
    "Custom_Item_FileDescription\0"  // 153
    "Custom_Item_FileCopyright\0"  // 154
    "Custom_Item_FileCompany\0"  // 155
    "Custom_Item_FileTrademarks\0"  // 156
    "Custom_Item_FileLanguage\0"  // 157
    "Custom_Item_FileCodePage\0"  // 158
    "Custom_Item_FileProductName\0"  // 159
    "Custom_Item_FileProductVersion\0"  // 160
    "Custom_Item_FileDateInternal\0"  // 161
    "Custom_Item_FileChecksum\0"  // 162
    "Summary_Processor_Description\0"  // 163
    "Summary_Battery_Level\0"  // 164
    "Summary_WiFi_Signal_Strength_Pct\0"  // 165
    "Summary_Radio_Version\0"  // 166
    "Summary_IMEI\0"  // 167
    "Summary_GPS_Position\0"  // 168
    "Summary_Memory_Load\0"  // 169
    "Summary_Owner_Address\0"  // 170
    "Summary_Owner_Phone\0"  // 171
    "Summary_Owner_Email\0"  // 172
    "Summary_Owner_Notes\0"  // 173
    "Summary_Device_Name_Original\0"  // 174
    "Computer_Description\0"  // 175
    "OEMCharacterSet\0"  // 176
    "AutoConfig_Enabled\0"  // 177
    "AutoConfig_Active\0"  // 178
    "DHCP_Enabled\0"  // 179
    "Current_IP_Address_Mask\0"  // 180
    "Associated_IP_Address_Mask_List\0"  // 181
    "Gateway_IP_Address_Mask_List\0"  // 182
    "DHCP_Server_IP_Address_Mask\0"  // 183
    "DNS_Server_IP_Address_Mask_List\0"  // 184
    "Uses_WINS\0"  // 185
    "Pri_WINS_Server_IP_Address_Mask\0"  // 186
    "Sec_WINS_Server_IP_Address_Mask\0"  // 187
    "DHCP_Lease_Obtained\0"  // 188
    "DHCP_Lease_Expires\0"  // 189
    "Domain_Name\0"  // 190
    "DNS_Server_IP_Address_List\0"  // 191
    "Node_Type\0"  // 192
    "Scope_ID\0"  // 193
    "Enable_Routing\0"  // 194
    "Enable_Proxy\0"  // 195
    "Enable_DNS\0"  // 196
    "Application_Package\0"  // 197
    "Prefix\0"  // 198
    "Friendly_Name\0"  // 199
    "Retransmission_Timeout_Algorithm\0"  // 200
    "Min_Retransmission_Timeout\0"  // 201
    "Max_Retransmission_Timeout\0"  // 202
    "Max_Number_Connections\0"  // 203
    "Number_Currently_Established_Connections\0"  // 204
    "Number_Passive_Opens\0"  // 205
    "Number_Failed_Connection\0"  // 206
    "Number_Established_Resets\0"  // 207
    "Number_Established_Connections\0"  // 208
    "Cumulative_Number_Connections\0"  // 209
    "Number_Segments_Received_Transmitted\0"  // 210
    "Number_Segments_Transmitted\0"  // 211
    "Number_Segments_Retransmitted\0"  // 212
    "Number_Errors_Received\0"  // 213
    "Number_Segments_Transmitted_with_Reset_Flag\0"  // 214
    "Enabled_IP_Forwarding\0"  // 215
    "Default_TTL_For_Datagrams\0"  // 216
    "Number_Datagrams_Received\0"  // 217
    "Number_Datagrams_Received_With_Header_Errors\0"  // 218
    "Number_Datagrams_Received_With_Address_Errors\0"  // 219
    "Number_Datagrams_Forwarded\0"  // 220
    "Number_Datagrams_Received_With_Unknown_Protocol\0"  // 221
    "Number_Datagrams_Received_Discarded\0"  // 222
    "Number_Datagrams_Received_Delivered\0"  // 223
    "Number_Datagrams_Requested_To_Transmit\0"  // 224
    "Number_Outgoing_Datagrams_Discarded\0"  // 225
    "Number_Transmitted_Datagrams_Discarded\0"  // 226
    "Number_Datagrams_No_Route_Discarded\0"  // 227
    "Datagram_Reassemble_Timeout\0"  // 228
    "Number_Datagrams_Requiring_Reassembly\0"  // 229
    "Number_Datagrams_Reassembled\0"  // 230
    "Number_Datagrams_Reassemblies_Failed\0"  // 231
    "Number_Datagrams_Fragmented_Successfully\0"  // 232
    "Number_Datagrams_Fragmentation_Failed\0"  // 233
    "Number_Fragments_Created\0"  // 234
    "Number_Interfaces\0"  // 235
    "Number_IP_Addresses\0"  // 236
    "Number_Routes\0"  // 237
    "Number_Datagrams_No_Ports\0"  // 238
    "Number_Datagrams_Errors_Received\0"  // 239
    "Number_Total_Listeners\0"  // 240
    "Number_Datagrams_Transmitted\0"  // 241
    "Number_Datagrams_Received\0"  // 242
    "Number_Messages\0"  // 243
    "Number_Errors\0"  // 244
    "Number_Destination_Unreachable_Messages\0"  // 245
    "Number_TTL_Exceeded_Messages\0"  // 246
    "Number_Parameter_Problem_Messages\0"  // 247
    "Number_Source_Quench_Messages\0"  // 248
    "Number_Redirect_Messages\0"  // 249
    "Number_Echo_Requests\0"  // 250
    "Number_Echo_Replies\0"  // 251
    "Number_TimeStamp_Requests\0"  // 252
    "Number_TimeStamp_Replies\0"  // 253
    "Number_Address_Mask_Requests\0"  // 254
    "Number_Address_Mask_Responses\0"  // 255
    "Wireless_Signal_Strength\0"  // 256
    "Wireless_Signal_Threshold\0"  // 257
    "Wireless_SSID\0"  // 258
    "Wireless_BSSID\0"  // 259
    "Wireless_Number_Of_Antennas\0"  // 260
    "Wireless_Antenna_Selected\0"  // 261
    "Wireless_Power_Level\0"  // 262
    "Wireless_Authentication_Mode\0"  // 263
    "Wireless_Infrastructure_Mode\0"  // 264
    "Wireless_Network_Type\0"  // 265
    "Wireless_Power_Mode\0"  // 266
    "Wireless_Privacy_Filter\0"  // 267
    "Wireless_Encryption_Status\0"  // 268
    "Wireless_Beacon_Period\0"  // 269
    "Wireless_ATIM_Window\0"  // 270
    "Wireless_Frequency\0"  // 271
    "Wireless_Hop_Pattern\0"  // 272
    "Wireless_Hop_Set\0"  // 273
    "Wireless_Dwell_Time\0"  // 274
    "NIC_Media_Type\0"  // 275
    "NIC_Physical_Media_Type\0"  // 276
    "NIC_Device_State\0"  // 277
    "NIC_Media_State\0"  // 278
    "NIC_Link_Speed\0"  // 279
    "NIC_Packets_Sent\0"  // 280
    "NIC_Packets_Received\0"  // 281
    "NIC_Init_Time\0"  // 282
    "NIC_Connect_Time\0"  // 283
    "NIC_Bytes_Sent\0"  // 284
    "NIC_Bytes_Received\0"  // 285
    "NIC_Directed_Bytes_Received\0"  // 286
    "NIC_Directed_Packets_Received\0"  // 287
    "NIC_Packets_Receive_Errors\0"  // 288
    "NIC_Packets_Send_Errors\0"  // 289
    "NIC_Reset_Count\0"  // 290
    "NIC_Media_Sense_Connect_Count\0"  // 291
    "NIC_Media_Sense_Disconnect_Count\0"  // 292
    "Summary_vPro_State\0"  // 293
    "Summary_vPro_Version\0"  // 294
    "OS_Product_TypeEx\0"  // 295
    "Preinstalled\0"  // 296
    "Permissions\0"  // 297
    "Total_Size\0"  // 298
    "Applications_Size\0"  // 299
    "Data_Size\0"  // 300
    "External_Data_Size\0"  // 301
    "External_Code_Size\0"  // 302
    "Cache_Size\0"  // 303
    "Summary_WiFi_Name\0"  // 304
    "Summary_IPv6Address\0"  // 305
    "Summary_Display_Adapter_Name\0"  // 306
    "Summary_Display_Adapter_Resolution\0"  // 307
    "Summary_Display_Adapter_Retina\0"  // 308
    "Summary_Display_Monitor_Name\0"  // 309
    "AddressIPv6\0"  // 310
    "AddressMac\0"  // 311
    "Summary_OS_ReleaseID\0"  // 312
    "Summary_OS_DisplayVersion\0"  // 313
    "StandbyTimeOut\0"  // 314
    "HibernationTimeOut\0"  // 315
    "PowerButtonPresent\0"  // 316
    "SleepButtonPresent\0"  // 317
    "LidPresent\0"  // 318
    "SystemS1\0"  // 319
    "SystemS2\0"  // 320
    "SystemS3\0"  // 321
    "SystemS4\0"  // 322
    "SystemS5\0"  // 323
    "HiberFilePresent\0"  // 324
    "FullWake\0"  // 325
    "VideoDimPresent\0"  // 326
    "ApmPresent\0"  // 327
    "UpsPresent\0"  // 328
    "ThermalControl\0"  // 329
    "ProcessorThrottle\0"  // 330
    "ProcessorMinThrottle\0"  // 331
    "ProcessorMaxThrottle\0"  // 332
    "FastSystemS4\0"  // 333
    "DiskSpinDown\0"  // 334
    "SystemBatteriesPresent\0"  // 335
    "BatteriesAreShortTerm\0"  // 336
    "BatteryScaleGranularity\0"  // 337
    "BatteryScaleCapasity\0"  // 338
    "AcOnLineWake\0"  // 339
    "SoftLidWake\0"  // 340
    "RtcWake\0"  // 341
    "MinDeviceWakeState\0"  // 342
    "DefaultLowLatencyWake\0"  // 343
    ;  // the literal's own terminator is the empty name that ends the list

// A run of attributes that follows a tag row.
struct AttrSet {
  constexpr AttrSet() = default;
  template <std::size_t N>
  constexpr AttrSet(const Attr (&attributes)[N]) : data(attributes), count(N) {}
  constexpr const Attr* begin() const { return data; }
  constexpr const Attr* end() const { return data + count; }

  const Attr* data = nullptr;
  std::size_t count = 0;
};

// A tag row and the attribute sets whose rows follow it, in this order.
struct TagDef {
  std::uint16_t number;
  std::int8_t depth;
  std::uint8_t flags;
  std::uint16_t displayNumber;
  AttrSet sets[2];
};

// Table order, which is also the order of the elements in a default document.
constexpr TagDef kTags[] = {
    {1, 1, 0x07, 2, {}},  // System_Information
    {2, 2, 0x03, 37, {kGeneration}},  // Generation
    {3, 2, 0x03, 38, {kSummary}},  // Summary
    {4, 2, 0x06, 13, {}},  // Hardware
    {5, 3, 0x00, 7, {kDevice}},  // Computer
    {6, 3, 0x00, 14, {kDevice}},  // Processor
    {7, 3, 0x00, 14, {kFloatingPoint}},  // Floating_Point_Processor
    {8, 3, 0x06, 15, {}},  // Memory
    {9, 4, 0x00, 16, {kDevice}},  // Memory_System
    {10, 4, 0x00, 33, {kDevice}},  // Memory_Swap
    {11, 4, 0x00, 16, {kDevice}},  // Memory_Ram
    {12, 4, 0x00, 17, {kDevice}},  // Memory_Cache
    {13, 2, 0x06, 3, {}},  // Components
    {14, 3, 0x06, 18, {}},  // Multimedia
    {15, 4, 0x06, 19, {}},  // Audio_Codecs
    {16, 5, 0x00, 19, {kDevice}},  // Audio_Codec
    {17, 4, 0x06, 20, {}},  // Video_Codecs
    {18, 5, 0x00, 20, {kDevice}},  // Video_Codec
    {19, 4, 0x06, 21, {}},  // Sound_Devices
    {20, 5, 0x00, 21, {kDevice}},  // Sound_Device
    {21, 3, 0x06, 30, {}},  // Storage
    {22, 4, 0x06, 31, {}},  // Drives
    {23, 5, 0x00, 31, {kDevice, kDriveExtra}},  // Drive
    {24, 4, 0x06, 31, {}},  // Disks
    {25, 5, 0x00, 33, {kDevice}},  // HardDisk
    {26, 5, 0x00, 35, {kDevice}},  // CD_or_DVD
    {27, 5, 0x00, 32, {kDevice}},  // Diskette
    {28, 5, 0x00, 31, {kDevice}},  // Tape
    {29, 5, 0x00, 36, {kDevice}},  // RamDisk
    {30, 4, 0x06, 12, {}},  // Controllers
    {31, 5, 0x00, 12, {kDevice}},  // IDE_Controller
    {32, 5, 0x00, 12, {kDevice}},  // SCSI_Controller
    {33, 5, 0x00, 32, {kDevice}},  // Diskette_Controller
    {34, 3, 0x06, 51, {}},  // Infrared
    {35, 4, 0x00, 12, {kDevice}},  // Infrared_Controller
    {36, 4, 0x00, 13, {kDevice}},  // Infrared_Device
    {37, 3, 0x06, 8, {}},  // Input
    {38, 4, 0x00, 9, {kDevice}},  // Keyboard
    {39, 4, 0x00, 10, {kDevice, kPointingExtra}},  // Pointing_Device
    {40, 3, 0x06, 5, {}},  // Display
    {41, 4, 0x00, 12, {kDevice, kDisplayExtra}},  // Display_Adapter
    {42, 4, 0x00, 6, {kDevice}},  // Display_Monitor
    {43, 3, 0x06, 11, {}},  // Network
    {44, 4, 0x00, 12, {kDevice, kNetworkAdapterExtra}},  // Network_Adapter
    {85, 4, 0x00, 54, {kNetworkAddress}},  // Network_Address
    {87, 4, 0x06, 55, {}},  // Network_Statistics
    {88, 5, 0x00, 55, {kTcp}},  // TCP_Statistics
    {89, 5, 0x00, 55, {kIp}},  // IP_Statistics
    {90, 5, 0x00, 55, {kUdp}},  // UDP_Statistics
    {91, 5, 0x00, 55, {kIcmp}},  // ICMP_Statistics
    {45, 3, 0x06, 42, {}},  // Modems
    {46, 4, 0x00, 42, {kDevice}},  // Modem
    {47, 3, 0x06, 22, {}},  // Ports
    {48, 4, 0x00, 23, {kDevice, kSerialExtra}},  // Serial
    {49, 4, 0x00, 24, {kDevice}},  // Parallel
    {50, 3, 0x06, 4, {}},  // Printing
    {51, 4, 0x00, 4, {kDevice}},  // Printer
    {52, 3, 0x06, 25, {}},  // USB
    {53, 4, 0x00, 12, {kDevice}},  // USB_Controller
    {54, 4, 0x00, 25, {kDevice}},  // USB_Hub
    {55, 3, 0x06, 39, {}},  // Power_and_Cooling
    {56, 4, 0x00, 39, {kDevice}},  // UPS
    {57, 4, 0x00, 40, {kDevice}},  // Battery
    {86, 4, 0x00, 39, {kDevice}},  // External_Power
    {58, 4, 0x00, 41, {kDevice}},  // Probe
    {92, 4, 0x00, 39, {kPower}},  // Power_Capabilities
    {59, 3, 0x06, 43, {}},  // Bus
    {60, 4, 0x00, 44, {kDevice}},  // Bus_Bus
    {61, 4, 0x00, 12, {kDevice}},  // Bus_PCMCIA
    {62, 4, 0x00, 12, {kDevice}},  // Bus_1394
    {63, 3, 0x06, 47, {}},  // Plugs
    {64, 4, 0x06, 47, {}},  // External_Plugs
    {65, 5, 0x00, 47, {kDevice}},  // External_Plug
    {66, 4, 0x06, 48, {}},  // Slots
    {67, 5, 0x00, 49, {kDevice}},  // Slot
    {68, 3, 0x06, 13, {}},  // Components_Other
    {69, 4, 0x06, 45, {}},  // On_Board_Devices
    {70, 5, 0x00, 45, {kDevice}},  // On_Board_Device
    {71, 4, 0x06, 45, {}},  // Other_Devices
    {72, 5, 0x00, 45, {kDevice}},  // Other_Device
    {73, 3, 0x06, 46, {}},  // Base_System
    {74, 4, 0x00, 46, {kDevice}},  // Motherboard
    {75, 4, 0x00, 16, {kDevice}},  // BIOS
    {76, 4, 0x00, 16, {kDevice}},  // Other_BIOS
    {77, 2, 0x06, 26, {}},  // Software
    {78, 3, 0x02, 50, {kOsEnvironmentFirst, kDevice}},  // Os_Environment
    {79, 3, 0x06, 28, {}},  // Installed_Applications
    {80, 4, 0x00, 28, {kApplication}},  // Installed_Application
    {81, 3, 0x06, 29, {}},  // Installed_Hot_Fixes
    {82, 4, 0x00, 29, {kHotFix}},  // Installed_Hot_Fix
    {83, 2, 0x06, 52, {}},  // Custom_Items
    {84, 3, 0x00, 53, {kCustomItem}},  // Custom_Item
};

constexpr std::size_t CountRows(bool wantNumeric) {
  std::size_t count = 0;
  for (const TagDef& tag : kTags) {
    for (const auto& set : tag.sets) {
      for (const Attr& attribute : set) count += attribute.numeric == wantNumeric ? 1 : 0;
    }
  }
  return count;
}

constexpr std::array<KxXmlSyntaxRow, kKxInventoryRowCount + 1> ComposeRows() {
  std::array<KxXmlSyntaxRow, kKxInventoryRowCount + 1> rows{};
  std::size_t at = 0;
  for (const TagDef& tag : kTags) {
    rows[at++] = KxXmlSyntaxRow{static_cast<std::int8_t>(-tag.depth), tag.number, 0,
                                kKxXmlNoReference, kKxXmlRowNoExtra, nullptr, tag.flags,
                                tag.displayNumber};
    for (const auto& set : tag.sets) {
      for (const Attr& a : set) {
        rows[at++] = KxXmlSyntaxRow{a.numeric ? kKxXmlRowNumber : kKxXmlRowText,
                                    a.number,
                                    a.defaultNumber,
                                    a.referenceNumber,
                                    a.extraNumber,
                                    a.numeric ? nullptr : "",
                                    a.flags,
                                    0};
      }
    }
  }
  // The end row: number 0.
  rows[at] = KxXmlSyntaxRow{0, 0, 0, kKxXmlNoReference, kKxXmlRowNoExtra, nullptr, 0, 0};
  return rows;
}

constexpr std::array<KxXmlSyntaxRow, kKxInventoryRowCount + 1> kRows = ComposeRows();

// The number of names before the empty name that ends a list.
constexpr std::int32_t CountNames(const char* list) {
  std::int32_t count = 0;
  while (*list) {
    ++count;
    while (*list) ++list;
    ++list;
  }
  return count;
}

constexpr bool AttributeNumberIsNamedAndUsable(std::uint16_t number) {
  // 49 to 52 hold placeholders; 119, 198 and 199 are names no row uses.
  return number >= 1 && number <= kKxInventoryAttributeNames && !(number >= 49 && number <= 52) &&
         number != 119 && number != 198 && number != 199;
}

constexpr bool TagsAreWellFormed() {
  bool seen[kKxInventoryTagCount + 1] = {};
  std::int8_t previousDepth = 0;
  for (const TagDef& tag : kTags) {
    if (tag.number < 1 || tag.number > kKxInventoryTagCount || seen[tag.number]) return false;
    seen[tag.number] = true;
    // Only the first row is the root; every other tag hangs below a tag already given.
    if (tag.depth < 1 || tag.depth > previousDepth + 1 || (previousDepth && tag.depth == 1)) {
      return false;
    }
    previousDepth = tag.depth;
  }
  return true;
}

constexpr bool AttributesAreWellFormed() {
  // Per number: 0 not used yet, 1 text, 2 numeric; a number keeps one kind everywhere, so
  // its name means one kind of value in every tag.
  int kinds[kKxInventoryAttributeNames + 1] = {};
  for (const TagDef& tag : kTags) {
    bool inTag[kKxInventoryAttributeNames + 1] = {};
    for (const auto& set : tag.sets) {
      for (const Attr& a : set) {
        if (!AttributeNumberIsNamedAndUsable(a.number) || inTag[a.number]) return false;
        inTag[a.number] = true;
        const int kind = a.numeric ? 2 : 1;
        if (kinds[a.number] && kinds[a.number] != kind) return false;
        kinds[a.number] = kind;
      }
    }
  }
  return true;
}

static_assert(std::size(kTags) == kKxInventoryTagCount);
static_assert(CountRows(false) == kKxInventoryTextRows);
static_assert(CountRows(true) == kKxInventoryNumberRows);
static_assert(kKxInventoryTagCount + kKxInventoryTextRows + kKxInventoryNumberRows ==
              kKxInventoryRowCount);
static_assert(TagsAreWellFormed());
static_assert(AttributesAreWellFormed());
static_assert(CountNames(kTagNames) == kKxInventoryTagCount);
static_assert(CountNames(kAttributeNames) == kKxInventoryAttributeNames);

constexpr KxXmlInventorySchema kSchema{kRows.data(), kTagNames, kAttributeNames};

}  // namespace

const KxXmlInventorySchema& KxXmlGetInventorySchema() { return kSchema; }
