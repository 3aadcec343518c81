#include "lib/kx/kx_guest_config.h"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <system_error>

#include "lib/base/ini_settings.h"
#include "lib/base/qtl_trace.h"
#include "lib/kx/kx_xml_model.h"
#include "lib/kx/kx_xml_protected.h"
#include "platform/sys/error.h"
#include "platform/sys/folders.h"

namespace {

// The name lists: positions are the numbers. The display names are the second set.
constexpr char kTagNames[] =
    "zovodudozud\0"
    "configuration\0"
    "file_manager\0"
    "addresslists\0"
    "addresslist\0"
    "address\0"
    "communication\0"
    "udp\0"
    "tcp\0"
    "brlist\0"
    "names\0"
    "connect\0"
    "security\0"
    "inventory\0"
    "inv_sum\0"
    "webconnect\0"
    "general\0"
    "manager\0"
    "skin\0"
    "fm\0"
    "active_directory_connections\0";

constexpr char kTagDisplayNames[] =
    "ZovoduDozud\0"
    "Configuration\0"
    "File Manager\0"
    "Addresslists\0"
    "Addresslist\0"
    "Address\0"
    "Communication\0"
    "UDP\0"
    "TCP\0"
    "Broadcastlist\0"
    "Names\0"
    "Connect\0"
    "Security\0"
    "Inventory\0"
    "Summary item include order\0"
    "WebConnect\0"
    "General\0"
    "Manager\0"
    "Skin\0"
    "File Manager\0"
    "Active Directory Connections\0";

constexpr char kAttributeNames[] =
    "only_oneway\0"
    "only_ifexists\0"
    "incl_subfolders\0"
    "use_delta\0"
    "crash_recovery\0"
    "close_fin\0"
    "disc_fin\0"
    "conf_non-empty\0"
    "conf_del_file\0"
    "conf_del_ro\0"
    "conf_del_hid\0"
    "conf_del_sys\0"
    "conf_dragdrop\0"
    "log\0"
    "log_append\0"
    "log_filename\0"
    "save_paths\0"
    "addrlist_name\0"
    "addr_name\0"
    "addr_type\0"
    "prof_name\0"
    "prof_enable\0"
    "sendport\0"
    "recvport\0"
    "mtu\0"
    "use_pns\0"
    "pns1\0"
    "pns2\0"
    "pns_use_oport\0"
    "pns_oport\0"
    "udp_use_tcp\0"
    "brlist_ref\0"
    "gid_nam\0"
    "gid_pub\0"
    "pns_space\0"
    "reconn_auto\0"
    "conn_attempts\0"
    "pwd_full_screen\0"
    "pwd_disc_rc\0"
    "enc_compatible\0"
    "enc_none\0"
    "enc_data\0"
    "enc_keyb\0"
    "enc_data_keyb\0"
    "enc_high\0"
    "enc_veryhigh\0"
    "auto_take_ctrl\0"
    "def_sess\0"
    "invsum_computername\0"
    "invsum_osname\0"
    "invsum_ostype\0"
    "invsum_osversion\0"
    "invsum_osbuild\0"
    "invsum_ossp\0"
    "invsum_osspv\0"
    "invsum_osmanuf\0"
    "invsum_osuptime\0"
    "invsum_osactneeded\0"
    "invsum_ievers\0"
    "invsum_sysmanuf\0"
    "invsum_sysmodel\0"
    "invsum_systype\0"
    "invsum_org\0"
    "invsum_owner\0"
    "invsum_cpucount\0"
    "invsum_cpuname\0"
    "invsum_cpumodel\0"
    "invsum_cpuspeed\0"
    "invsum_user\0"
    "invsum_timezone\0"
    "invsum_locale\0"
    "invsum_windir\0"
    "invsum_sysdir\0"
    "invsum_biosvers\0"
    "invsum_biosdate\0"
    "invsum_smbiosvers\0"
    "invsum_bootdev\0"
    "invsum_hal\0"
    "invsum_memphystotal\0"
    "invsum_memphysavail\0"
    "invsum_memvirTotal\0"
    "invsum_memviravail\0"
    "invsum_pagefilespace\0"
    "invsum_pagefiletotal\0"
    "invsum_pagefile\0"
    "invsum_harddisktotal\0"
    "invsum_harddiskavail\0"
    "invsum_pelgarinstdir\0"
    "invsum_pelgarversion\0"
    "invsum_pelgarlic\0"
    "invsum_ipaddress\0"
    "invsum_mac\0"
    "invsum_cpu_desc\0"
    "invsum_battery\0"
    "invsum_wifi\0"
    "invsum_gsmradiovers\0"
    "invsum_imei\0"
    "invsum_gpspos\0"
    "invsum_memload\0"
    "invsum_owner_addr\0"
    "invsum_owner_phone\0"
    "wc_url\0"
    "wc_usr\0"
    "wc_dom\0"
    "wc_pwd\0"
    "nb_account_Configured\0"
    "nb_account_Url\0"
    "nb_account_User\0"
    "nb_account_Password\0"
    "nb_account_Password_save\0"
    "run_configuration_wizard\0"
    "http\0"
    "ip_address\0"
    "use_proxy\0"
    "optimize_for_internet\0"
    "use_all_ip_addresses\0"
    "use_default_port_numbers\0"
    "broadcast_to_subnet\0"
    "hide_when_minimized\0"
    "in_tray\0"
    "minimized\0"
    "history_connect_profile_name\0"
    "history_connect_address_list\0"
    "history_connect_name_list\0"
    "history_nimbara_domain\0"
    "rc_tool_bar\0"
    "rc_tool_box_full_screen\0"
    "rc_tool_box_full_screen_roll_up\0"
    "rc_status_bar\0"
    "rc_auto_scroll\0"
    "rc_show_full_Screen_as_topmost\0"
    "rc_show_full_Screen_on_all_monitors\0"
    "rc_clipboard_auto_transfer\0"
    "rc_clipboard_auto_transfer_size\0"
    "rc_hotkey_ctrl_alt_del\0"
    "rc_hotkey_ctrl_esc\0"
    "rc_hotkey_alt_tab\0"
    "rc_hotkey_zoom\0"
    "rc_hotkey_disconnect\0"
    "skin_lookup_mode\0"
    "skin_lookup_folder\0"
    "skin_lookup_url\0"
    "skin_lookup_port\0"
    "skin_proxy_use\0"
    "skin_proxy_address\0"
    "skin_proxy_auth_mode\0"
    "skin_proxy_auth_user_name\0"
    "skin_proxy_auth_password\0"
    "fm_show_tool_bar\0"
    "fm_show_status_bar\0"
    "fm_save_session_path\0"
    "fm_hot_key_mode\0"
    "fm_icons_mode\0"
    "fm_only_if_exist\0"
    "fm_only_one_way\0"
    "fm_include_sub_folders\0"
    "fm_use_delta_file_transfer\0"
    "fm_crash_recovery\0"
    "fm_close_when_finished\0"
    "fm_end_when_finished\0"
    "fm_conf_delete_non_empty\0"
    "fm_conf_delete\0"
    "fm_conf_delete_read_only\0"
    "fm_conf_delete_hidden\0"
    "fm_conf_delete_system\0"
    "fm_conf_drag_and_drop\0"
    "rc_smart_card_redirect\0"
    "rc_smart_card_redirect_name\0"
    "folder_phonebook\0"
    "folder_inventory\0"
    "folder_session_recording\0"
    "session_recording_all\0"
    "nb_account_secret\0"
    "folder_execute_script\0"
    "ad_comprof_name\0"
    "ad_domain\0"
    "ad_group\0"
    "ad_host_presence_check\0"
    "ad_host_presence_timeOut\0"
    "ad_host_presence_threads\0"
    "ad_cut_off_computers_inactive_days\0"
    "use_proxy_tcp\0"
    "use_proxy_http\0"
    "session_recording_allow_actions\0"
    "Last\0";

constexpr char kAttributeDisplayNames[] =
    "Sync - Transfer only one way\0"
    "Sync - Transfer only if file exists\0"
    "Include subfolders\0"
    "Use delta file transfer\0"
    "Enable crash recovery\0"
    "Close dialog when finished\0"
    "Disconnect when finished\0"
    "Confirm - Delete non-empty folders\0"
    "Confirm - Overwrite and delete files\0"
    "Confirm - Overwrite and delete read-only files\0"
    "Confirm - Overwrite and delete hidden files\0"
    "Confirm - Overwrite and delete system files\0"
    "Confirm - Drag and drop\0"
    "Log - Enable logging to local file\0"
    "Log - Append to existing file\0"
    "Log - Filename\0"
    "Save path per Host\0"
    "Addresslist\0"
    "Address\0"
    "Type\0"
    "Name\0"
    "Enabled\0"
    "Sendport\0"
    "Receiveport\0"
    "MTU\0"
    "Use Pelgar Name Server\0"
    "Primary Pelgar Name Server\0"
    "Secondary Pelgar Name Server\0"
    "Override port\0"
    "Override with port number\0"
    "Use TCP for session\0"
    "Apply addresslist\0"
    "Guest ID name\0"
    "Guest ID public\0"
    "Pelgar Name Server namespace\0"
    "Automatic reconnect\0"
    "Connection attempts (0 = infinite)\0"
    "Password - Full Screen\0"
    "Password - Disconnect remote control\0"
    "Allow encryption compatible\0"
    "Allow encryption none\0"
    "Allow encryption data integrity\0"
    "Allow encryption keyboard\0"
    "Allow encryption data integrity and keyboard\0"
    "Allow encryption high\0"
    "Allow encryption very high\0"
    "Auto take control\0"
    "Default session type\0"
    "Computer name\0"
    "OS name\0"
    "OS type\0"
    "OS version\0"
    "OS build\0"
    "OS service pack\0"
    "OS service pack version\0"
    "OS manufacturer\0"
    "OS uptime\0"
    "OS activation needed\0"
    "IE version\0"
    "System manufacturer\0"
    "System model\0"
    "System type\0"
    "Organization\0"
    "Owner\0"
    "Cpu count\0"
    "Cpu name\0"
    "Cpu model\0"
    "Cpu speed\0"
    "User name\0"
    "Time zone\0"
    "Locale\0"
    "Windows directory\0"
    "System directory\0"
    "BIOS version\0"
    "BIOS date\0"
    "SMBIOS version\0"
    "Boot device\0"
    "HAL\0"
    "Memory physical total\0"
    "Memory physical available\0"
    "Memory virtual total\0"
    "Memory virtual available\0"
    "Pagefile space\0"
    "Pagefile total\0"
    "Pagefile name\0"
    "Harddisk total\0"
    "Harddisk available\0"
    "Pelgar - install directory\0"
    "Pelgar - installed version\0"
    "Pelgar - license key\0"
    "IP address\0"
    "MAC address\0"
    "CPU description\0"
    "Battery level\0"
    "WIFI signal strength\0"
    "GSM radio version\0"
    "International Mobile Equipment Identity\0"
    "GPS position\0"
    "Memory load\0"
    "Owner address\0"
    "Owner phone\0"
    "WebConnect Service URL\0"
    "WebConnect Service Username\0"
    "WebConnect Service Domain\0"
    "WebConnect Service Password\0"
    "Nimbara Account Configured\0"
    "Nimbara Account Url\0"
    "Nimbara Account User\0"
    "Nimbara Account Password\0"
    "Nimbara Account Password Save\0"
    "Run Configuration Wizard\0"
    "Use HTTP\0"
    "IP address\0"
    "Use Proxy settings\0"
    "Optimize For internet communication\0"
    "Use All IP Addresses\0"
    "Use Default Port Numbers\0"
    "Broadcast to subnet\0"
    "Hide When Minimized\0"
    "In tray\0"
    "Minimized\0"
    "History Connect Profile Name\0"
    "History Connect Address List\0"
    "History Connect Name List\0"
    "History Selected Nimbara Domain\0"
    "RC Tool Bar\0"
    "RC Tool Box Full Screen\0"
    "RC Tool Box Full Screen Roll Up\0"
    "RC Status Bar\0"
    "RC Auto Scroll\0"
    "RC Show FullScreen As Top Most\0"
    "RC Show FullScreen On All Monitors\0"
    "RC Clipboard Auto Transfer\0"
    "RC Clipboard Auto Transfer Size\0"
    "RC Hotkey Ctrl-Alt-Del\0"
    "RC Hotkey Ctrl-Esc\0"
    "RC Hotkey Alt-Tab\0"
    "RC Hotkey Zoom\0"
    "RC Hotkey Disconnect\0"
    "Skin Lookup Mode\0"
    "Skin Lookup Folder\0"
    "Skin Lookup URL\0"
    "Skin Lookup Port\0"
    "Skin Proxy use\0"
    "skin Proxy Address\0"
    "Skin Proxy Auth mode\0"
    "Skin Proxy Auth User Name\0"
    "Skin Proxy Auth Password\0"
    "FM Show Tool Bar\0"
    "FM Show Status Bar\0"
    "FM Save Session Path\0"
    "FM Hot Key Mode\0"
    "FM Icons Mode\0"
    "FM Only If Exist\0"
    "FM Only One Way\0"
    "FM Include Sub Folders\0"
    "FM Use Delta Filetransfer\0"
    "FM Crash Recovery\0"
    "FM Close When Finished\0"
    "FM End When Finished\0"
    "FM Conf Delete Non Empty\0"
    "FM Conf Delete\0"
    "FM Conf Delete Read Only\0"
    "FM Conf Delete Hidden\0"
    "FM Conf Delete System\0"
    "FM Conf Drag And Drop\0"
    "RC Smart Card Redirect\0"
    "RC Smart Card Redirect Name\0"
    "Phonebook folder\0"
    "Inventory folder\0"
    "Session Recording folder\0"
    "Session Recording Record all\0"
    "Nimbara Account basic secret\0"
    "Execute Script folder\0"
    "AD ComProf Name\0"
    "AD Domain\0"
    "AD Group\0"
    "AD Host Presence Check\0"
    "AD Host Presence TimeOut\0"
    "AD Host Presence Threads\0"
    "AD Cut Off Computers Inactive Days\0"
    "Use Proxy for TCP\0"
    "Use Proxy for HTTP\0"
    "Session Recording Allow Actions during connection\0"
    "Last\0";

constexpr char kValueNames[] =
    "addrtype_ip\0"
    "addrtype_mac\0"
    "addrtype_dns\0"
    "sesstype_rc\0"
    "sesstype_rm\0"
    "sesstype_chat\0"
    "sesstype_qfm\0"
    "sesstype_inv\0"
    "sesstype_msg\0"
    "sesstype_run\0"
    "sesstype_sys\0"
    "reconn_never\0"
    "reconn_host\0"
    "reconn_abnormal\0"
    "reconn_always\0"
    "def_sess_rm\0"
    "def_sess_rc\0"
    "def_sess_qfm\0"
    "def_sess_chat\0"
    "skin_lookup_online\0"
    "skin_lookup_in_folder\0"
    "skin_lookup_in_cache\0"
    "skin_lookup_disabled\0"
    "skin_proxy_auth_mode_current\0"
    "skin_proxy_auth_mode_specific\0"
    "fm_hotkey_system\0"
    "fm_hotkey_default\0"
    "fm_icons_default\0"
    "fm_icons_local_and_host\0"
    "fm_icons_Local\0";

constexpr char kValueDisplayNames[] =
    "IP address\0"
    "MAC address\0"
    "DNS name\0"
    "Remote control\0"
    "Remote management\0"
    "Chat\0"
    "File manager\0"
    "Inventory\0"
    "Send message\0"
    "Run program\0"
    "System command\0"
    "Never\0"
    "Only when Host closes session\0"
    "Only when connection is lost\0"
    "Always\0"
    "Remote manage\0"
    "Remote control\0"
    "File transfer\0"
    "Chat\0"
    "Lookup online\0"
    "Lookup in folder\0"
    "Lookup in cache\0"
    "Lookup disabled\0"
    "Proxy auth mode current\0"
    "Proxy auth mode specific\0"
    "FM Hotkey System\0"
    "FM Hotkey Default\0"
    "FM Icons Default\0"
    "FM Icons Local And Host\0"
    "FM Icons Local\0";

enum class Kind : std::uint8_t { kNumber, kFlag, kText, kChoice, kReference };
// Where a text default comes from: the row itself, or an installation setting.
enum class Text : std::uint8_t { kGiven, kServiceUrl, kNameServer1, kNameServer2, kSkinServer };

struct AttributeRow {
  std::int32_t tag;
  std::int32_t id;
  Kind kind;
  std::int32_t number;   // number and flag defaults
  const char* text;      // text defaults (kGiven)
  Text source;
  std::uint32_t flags;
  std::int32_t minimum;  // -1: none
  std::int32_t values[4];  // choice values, the first is the default; 0 ends the list
};

// Every attribute in declaration order within its tag. A service password has no
// built-in default: a placeholder would be a shared, published password.
constexpr AttributeRow kAttributeRows[] = {
    {5, 18, Kind::kText, 0, "My list", Text::kGiven, 0x21, 1, {}},  // addrlist_name
    {6, 19, Kind::kText, 0, "", Text::kGiven, 0x21, 1, {}},  // addr_name
    {6, 20, Kind::kChoice, 0, nullptr, Text::kGiven, 0x01, 1, {1, 2, 3}},  // addr_type
    {16, 21, Kind::kText, 0, "Nimbara", Text::kGiven, 0x21, 1, {}},  // prof_name
    {16, 22, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // prof_enable
    {16, 102, Kind::kText, 0, nullptr, Text::kServiceUrl, 0, -1, {}},  // wc_url
    {16, 103, Kind::kText, 0, "myaccount", Text::kGiven, 0, -1, {}},  // wc_usr
    {16, 104, Kind::kText, 0, "mydomain", Text::kGiven, 0, -1, {}},  // wc_dom
    {16, 105, Kind::kText, 0, "", Text::kGiven, 0x06, -1, {}},  // wc_pwd
    {16, 106, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // nb_account_Configured
    {16, 107, Kind::kText, 0, nullptr, Text::kServiceUrl, 0, -1, {}},  // nb_account_Url
    {16, 108, Kind::kText, 0, "", Text::kGiven, 0, -1, {}},  // nb_account_User
    {16, 109, Kind::kText, 0, "", Text::kGiven, 0x06, -1, {}},  // nb_account_Password
    {16, 110, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // nb_account_Password_save
    {16, 173, Kind::kText, 0, "", Text::kGiven, 0x06, -1, {}},  // nb_account_secret
    {16, 182, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // use_proxy_tcp
    {16, 183, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // use_proxy_http
    {9, 21, Kind::kText, 0, "TCP/IP (TCP)", Text::kGiven, 0x21, 1, {}},  // prof_name
    {9, 22, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // prof_enable
    {9, 23, Kind::kNumber, 1970, nullptr, Text::kGiven, 0, 1, {}},  // sendport
    {9, 24, Kind::kNumber, 1970, nullptr, Text::kGiven, 0, 1, {}},  // recvport
    {9, 112, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // http
    {9, 113, Kind::kText, 0, "", Text::kGiven, 0, -1, {}},  // ip_address
    {9, 114, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // use_proxy
    {9, 115, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // optimize_for_internet
    {9, 116, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // use_all_ip_addresses
    {9, 117, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // use_default_port_numbers
    {8, 21, Kind::kText, 0, "TCP/IP (UDP)", Text::kGiven, 0x21, 1, {}},  // prof_name
    {8, 22, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // prof_enable
    {8, 23, Kind::kNumber, 1970, nullptr, Text::kGiven, 0, 1, {}},  // sendport
    {8, 24, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // recvport
    {8, 25, Kind::kNumber, 2600, nullptr, Text::kGiven, 0, 512, {}},  // mtu
    {8, 26, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // use_pns
    {8, 27, Kind::kText, 0, nullptr, Text::kNameServer1, 0, -1, {}},  // pns1
    {8, 28, Kind::kText, 0, nullptr, Text::kNameServer2, 0, -1, {}},  // pns2
    {8, 29, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // pns_use_oport
    {8, 30, Kind::kNumber, 1970, nullptr, Text::kGiven, 0, 1, {}},  // pns_oport
    {8, 31, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // udp_use_tcp
    {8, 118, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // broadcast_to_subnet
    {8, 115, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // optimize_for_internet
    {8, 116, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // use_all_ip_addresses
    {8, 117, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // use_default_port_numbers
    {10, 32, Kind::kReference, 0, nullptr, Text::kGiven, 0x11, -1, {}},  // brlist_ref
    {3, 1, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // only_oneway
    {3, 2, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // only_ifexists
    {3, 3, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // incl_subfolders
    {3, 4, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // use_delta
    {3, 5, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // crash_recovery
    {3, 6, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // close_fin
    {3, 7, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // disc_fin
    {3, 8, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // conf_non-empty
    {3, 9, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // conf_del_file
    {3, 10, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // conf_del_ro
    {3, 11, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // conf_del_hid
    {3, 12, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // conf_del_sys
    {3, 13, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // conf_dragdrop
    {3, 14, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // log
    {3, 15, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // log_append
    {3, 17, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // save_paths
    {3, 16, Kind::kText, 0, "zfm.log", Text::kGiven, 0, -1, {}},  // log_filename
    {11, 34, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // gid_pub
    {11, 35, Kind::kText, 0, "PUBLIC", Text::kGiven, 0, -1, {}},  // pns_space
    {12, 36, Kind::kChoice, 0, nullptr, Text::kGiven, 0, -1, {12, 13, 14, 15}},  // reconn_auto
    {12, 37, Kind::kNumber, 1, nullptr, Text::kGiven, 0, 0, {}},  // conn_attempts
    {12, 47, Kind::kFlag, 1, nullptr, Text::kGiven, 0x01, -1, {}},  // auto_take_ctrl
    {12, 48, Kind::kChoice, 0, nullptr, Text::kGiven, 0, -1, {17, 16, 18, 19}},  // def_sess
    {12, 126, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // rc_tool_bar
    {12, 127, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // rc_tool_box_full_screen
    {12, 128, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // rc_tool_box_full_screen_roll_up
    {12, 129, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // rc_status_bar
    {12, 130, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // rc_auto_scroll
    {12, 131, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // rc_show_full_Screen_as_topmost
    {12, 132, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // rc_show_full_Screen_on_all_monitors
    {12, 133, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // rc_clipboard_auto_transfer
    {12, 134, Kind::kNumber, 100, nullptr, Text::kGiven, 0, -1, {}},  // rc_clipboard_auto_transfer_size
    {12, 135, Kind::kText, 0, "Ctrl-Alt-D", Text::kGiven, 0, -1, {}},  // rc_hotkey_ctrl_alt_del
    {12, 136, Kind::kText, 0, "Ctrl-Alt-E", Text::kGiven, 0, -1, {}},  // rc_hotkey_ctrl_esc
    {12, 137, Kind::kText, 0, "Ctrl-Alt-T", Text::kGiven, 0, -1, {}},  // rc_hotkey_alt_tab
    {12, 138, Kind::kText, 0, "Ctrl-F11", Text::kGiven, 0, -1, {}},  // rc_hotkey_zoom
    {12, 139, Kind::kText, 0, "Ctrl-F12", Text::kGiven, 0, -1, {}},  // rc_hotkey_disconnect
    {12, 167, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // rc_smart_card_redirect
    {12, 168, Kind::kText, 0, "", Text::kGiven, 0, -1, {}},  // rc_smart_card_redirect_name
    {12, 172, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // session_recording_all
    {12, 184, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // session_recording_allow_actions
    {19, 140, Kind::kChoice, 0, nullptr, Text::kGiven, 0, -1, {20, 21, 22, 23}},  // skin_lookup_mode
    {19, 141, Kind::kText, 0, "", Text::kGiven, 0, -1, {}},  // skin_lookup_folder
    {19, 142, Kind::kText, 0, nullptr, Text::kSkinServer, 0, -1, {}},  // skin_lookup_url
    {19, 143, Kind::kNumber, 443, nullptr, Text::kGiven, 0, -1, {}},  // skin_lookup_port
    {19, 144, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // skin_proxy_use
    {19, 145, Kind::kText, 0, "", Text::kGiven, 0, -1, {}},  // skin_proxy_address
    {19, 146, Kind::kChoice, 0, nullptr, Text::kGiven, 0, -1, {24, 25}},  // skin_proxy_auth_mode
    {19, 147, Kind::kText, 0, "", Text::kGiven, 0, -1, {}},  // skin_proxy_auth_user_name
    {19, 148, Kind::kText, 0, "", Text::kGiven, 0x06, -1, {}},  // skin_proxy_auth_password
    {20, 149, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // fm_show_tool_bar
    {20, 150, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // fm_show_status_bar
    {20, 151, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // fm_save_session_path
    {20, 152, Kind::kChoice, 0, nullptr, Text::kGiven, 0, -1, {26, 27}},  // fm_hot_key_mode
    {20, 153, Kind::kChoice, 0, nullptr, Text::kGiven, 0, -1, {30, 28, 29}},  // fm_icons_mode
    {20, 154, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // fm_only_if_exist
    {20, 155, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // fm_only_one_way
    {20, 156, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // fm_include_sub_folders
    {20, 157, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // fm_use_delta_file_transfer
    {20, 158, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // fm_crash_recovery
    {20, 159, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // fm_close_when_finished
    {20, 160, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // fm_end_when_finished
    {20, 161, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // fm_conf_delete_non_empty
    {20, 162, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // fm_conf_delete
    {20, 163, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // fm_conf_delete_read_only
    {20, 164, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // fm_conf_delete_hidden
    {20, 165, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // fm_conf_delete_system
    {20, 166, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // fm_conf_drag_and_drop
    {13, 38, Kind::kText, 0, "", Text::kGiven, 0x06, -1, {}},  // pwd_full_screen
    {13, 39, Kind::kText, 0, "", Text::kGiven, 0x06, -1, {}},  // pwd_disc_rc
    {13, 40, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // enc_compatible
    {13, 41, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // enc_none
    {13, 42, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // enc_data
    {13, 43, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // enc_keyb
    {13, 44, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // enc_data_keyb
    {13, 45, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // enc_high
    {13, 46, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // enc_veryhigh
    {17, 119, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // hide_when_minimized
    {17, 120, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // in_tray
    {17, 121, Kind::kFlag, 0, nullptr, Text::kGiven, 0, -1, {}},  // minimized
    {17, 122, Kind::kText, 0, "TCP/IP (TCP)", Text::kGiven, 0, -1, {}},  // history_connect_profile_name
    {17, 123, Kind::kText, 0, "", Text::kGiven, 0, -1, {}},  // history_connect_address_list
    {17, 125, Kind::kText, 0, "", Text::kGiven, 0, -1, {}},  // history_nimbara_domain
    {17, 169, Kind::kText, 0, "", Text::kGiven, 0, -1, {}},  // folder_phonebook
    {17, 170, Kind::kText, 0, "", Text::kGiven, 0, -1, {}},  // folder_inventory
    {17, 171, Kind::kText, 0, "", Text::kGiven, 0, -1, {}},  // folder_session_recording
    {17, 174, Kind::kText, 0, "", Text::kGiven, 0, -1, {}},  // folder_execute_script
    {21, 175, Kind::kText, 0, "", Text::kGiven, 0, -1, {}},  // ad_comprof_name
    {21, 176, Kind::kText, 0, "", Text::kGiven, 0, -1, {}},  // ad_domain
    {21, 177, Kind::kText, 0, "", Text::kGiven, 0, -1, {}},  // ad_group
    {21, 178, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // ad_host_presence_check
    {21, 179, Kind::kNumber, 300, nullptr, Text::kGiven, 0, 50, {}},  // ad_host_presence_timeOut
    {21, 180, Kind::kNumber, 32, nullptr, Text::kGiven, 0, 1, {}},  // ad_host_presence_threads
    {21, 181, Kind::kNumber, 180, nullptr, Text::kGiven, 0, -1, {}},  // ad_cut_off_computers_inactive_days
    {18, 111, Kind::kFlag, 1, nullptr, Text::kGiven, 0, -1, {}},  // run_configuration_wizard
    {15, 49, Kind::kNumber, 1, nullptr, Text::kGiven, 0, 0, {}},  // invsum_computername
    {15, 50, Kind::kNumber, 2, nullptr, Text::kGiven, 0, 0, {}},  // invsum_osname
    {15, 51, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_ostype
    {15, 52, Kind::kNumber, 3, nullptr, Text::kGiven, 0, 0, {}},  // invsum_osversion
    {15, 53, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_osbuild
    {15, 54, Kind::kNumber, 4, nullptr, Text::kGiven, 0, 0, {}},  // invsum_ossp
    {15, 55, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_osspv
    {15, 56, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_osmanuf
    {15, 57, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_osuptime
    {15, 58, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_osactneeded
    {15, 59, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_ievers
    {15, 60, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_sysmanuf
    {15, 61, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_sysmodel
    {15, 62, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_systype
    {15, 63, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_org
    {15, 64, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_owner
    {15, 98, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_gpspos
    {15, 99, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_memload
    {15, 100, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_owner_addr
    {15, 101, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_owner_phone
    {15, 65, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_cpucount
    {15, 66, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_cpuname
    {15, 93, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_cpu_desc
    {15, 67, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_cpumodel
    {15, 68, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_cpuspeed
    {15, 69, Kind::kNumber, 5, nullptr, Text::kGiven, 0, 0, {}},  // invsum_user
    {15, 70, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_timezone
    {15, 71, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_locale
    {15, 72, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_windir
    {15, 73, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_sysdir
    {15, 74, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_biosvers
    {15, 75, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_biosdate
    {15, 76, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_smbiosvers
    {15, 77, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_bootdev
    {15, 78, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_hal
    {15, 79, Kind::kNumber, 6, nullptr, Text::kGiven, 0, 0, {}},  // invsum_memphystotal
    {15, 80, Kind::kNumber, 7, nullptr, Text::kGiven, 0, 0, {}},  // invsum_memphysavail
    {15, 81, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_memvirTotal
    {15, 82, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_memviravail
    {15, 97, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_imei
    {15, 83, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_pagefilespace
    {15, 84, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_pagefiletotal
    {15, 85, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_pagefile
    {15, 86, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_harddisktotal
    {15, 87, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_harddiskavail
    {15, 91, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_ipaddress
    {15, 92, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_mac
    {15, 94, Kind::kNumber, 8, nullptr, Text::kGiven, 0, 0, {}},  // invsum_battery
    {15, 95, Kind::kNumber, 9, nullptr, Text::kGiven, 0, 0, {}},  // invsum_wifi
    {15, 96, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_gsmradiovers
    {15, 88, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_pelgarinstdir
    {15, 89, Kind::kNumber, 0, nullptr, Text::kGiven, 0, 0, {}},  // invsum_pelgarversion
    {15, 90, Kind::kNumber, 10, nullptr, Text::kGiven, 0, 0, {}},  // invsum_pelgarlic
};

struct TagRow {
  std::int32_t tag;
  std::int32_t parent;  // 0: the document root
  std::uint32_t flags;
};

// Tags in the order they are declared, which is the order of a default document.
constexpr TagRow kTagRows[] = {
    {1, 0, 0x07},   {4, 1, 0x07},   {5, 4, 0x14},   {6, 5, 0x50},   {2, 1, 0x07},
    {7, 2, 0x07},   {16, 7, 0x14},  {9, 7, 0x10},   {8, 7, 0x14},   {10, 8, 0x10},
    {3, 2, 0x07},   {11, 2, 0x03},  {12, 2, 0x03},  {19, 2, 0x03},  {20, 2, 0x03},
    {13, 2, 0x03},  {17, 2, 0x03},  {21, 2, 0x03},  {14, 2, 0x07},  {15, 14, 0x03},
    {18, 1, 0x06},
};

std::string IniText(const char* key, const char* fallback) {
  char buffer[256] = {};
  GetIniFileString("Guest", key, fallback, buffer, sizeof buffer);
  return buffer[0] ? std::string(buffer) : std::string(fallback);
}

std::string DefaultText(const AttributeRow& row) {
  const KxGuestInstallation& installation = KxGuestGetInstallation();
  switch (row.source) {
    case Text::kServiceUrl: return KxGuestServiceUrl();
    case Text::kNameServer1: return installation.nameServer1;
    case Text::kNameServer2: return installation.nameServer2;
    case Text::kSkinServer: return installation.skinServer;
    case Text::kGiven: break;
  }
  return row.text ? row.text : "";
}

KxXmlAttributeSyntax* AddAttribute(KxXmlTagSyntax* tag, const AttributeRow& row) {
  KxXmlAttributeSyntax* syntax = nullptr;
  switch (row.kind) {
    case Kind::kNumber:
      syntax = tag->AddNumberAttribute(row.id, row.number, row.flags);
      break;
    case Kind::kFlag:
      syntax = tag->AddBoolAttribute(row.id, row.number != 0, row.flags);
      break;
    case Kind::kText: {
      // Defaults are ASCII, which the code page and UTF-8 spell alike.
      const std::string text = DefaultText(row);
      syntax = tag->AddStringAttribute(row.id, text.c_str(), row.flags);
      break;
    }
    case Kind::kChoice: {
      std::uint32_t count = 0;
      while (count < 4 && row.values[count]) ++count;
      syntax = tag->AddEnumAttribute(row.id, row.values, count, row.flags);
      break;
    }
    case Kind::kReference:
      syntax = tag->AddReferenceAttribute(kKxGuestTagAddressLists);
      break;
  }
  if (syntax && row.minimum >= 0 && row.kind != Kind::kReference) {
    syntax->SetReferenceNumber(row.minimum);
  }
  return syntax;
}

}  // namespace

const KxGuestInstallation& KxGuestGetInstallation() {
  static const KxGuestInstallation installation = [] {
    KxGuestInstallation read;
    read.serviceHost = IniText("ServiceHost", "nimbara.example");
    read.nameServer1 = IniText("NameServer1", "pns1.nimbara.example");
    read.nameServer2 = IniText("NameServer2", "pns2.nimbara.example");
    read.skinServer = IniText("SkinServer", "skins.nimbara.example");
    return read;
  }();
  return installation;
}

std::string KxGuestServiceUrl() { return "https://" + KxGuestGetInstallation().serviceHost + "/cm"; }

KxXmlConfigKovraGuest::KxXmlConfigKovraGuest() {
  SetNameLists(0, kTagNames, kAttributeNames, kValueNames);
  SetNameLists(1, kTagDisplayNames, kAttributeDisplayNames, kValueDisplayNames);
  SetListSet(0);
  SetUserBoundSecrets(true);
  syntaxResult_ = KxXmlConfigKovraGuest::BuildSyntax();
}

const char* KxXmlConfigKovraGuest::GetClassName() const { return "KovraGuest"; }

DWORD KxXmlConfigKovraGuest::BuildSyntax() {
  if (DWORD result = KxXmlConfig::BuildSyntax()) return result;
  KxXmlTagSyntax* made[22] = {};
  for (const TagRow& row : kTagRows) {
    KxXmlTagSyntax* parent = row.parent ? made[row.parent] : syntaxRoot_;
    KxXmlTagSyntax* tag = parent ? parent->AddChild(row.tag, row.flags) : nullptr;
    if (!tag) return kKxXmlResultMemory;
    made[row.tag] = tag;
    for (const AttributeRow& attribute : kAttributeRows) {
      if (attribute.tag == row.tag && !AddAttribute(tag, attribute)) return kKxXmlResultMemory;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// The file

std::string KxGuestConfigPath() {
  const std::filesystem::path folder = pgr::sys::ProductFolder(pgr::sys::Folder::Config);
  if (folder.empty()) return "";
  return (folder / "guest.xml").string();
}

namespace {

// Collects the reader's messages for the caller's error text. Context lines quote the
// file around the place, which may hold a protected value: only their line and column
// are kept, so no value of the file reaches a message or the trace log.
class LoadMessages : public KxXmlMessageHandler {
 public:
  explicit LoadMessages(KxXmlMessageHandler* forward) : forward_(forward) {}
  void OnMessage(const char* text) override {
    if (forward_) forward_->OnMessage(text);
    std::string line = text ? text : "";
    if (line.rfind("Line ", 0) == 0) {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) line.resize(colon);
    }
    if (!all.empty()) all += "; ";
    all += line;
  }
  std::string all;

 private:
  KxXmlMessageHandler* forward_;
};

std::string KeepDamagedCopy(const std::string& path) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string copy = path + ".damaged-" + stamp;
  for (int n = 2; std::filesystem::exists(copy) && n < 100; ++n) {
    copy = path + ".damaged-" + stamp + "-" + std::to_string(n);
  }
  std::error_code error;
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::none, error);
  if (error) return "";
  // The copy holds what the file held: no one else may read it.
  chmod(copy.c_str(), S_IRUSR | S_IWUSR);
  return copy;
}

}  // namespace

DWORD KxGuestConfigLoad(KxXmlConfigKovraGuest& document, const char* path, std::string* error,
                        bool keepDamagedCopy) {
  if (error) error->clear();
  const std::string file = path ? std::string(path) : KxGuestConfigPath();
  document.SetListSet(0);
  document.SetNameMode(kKxXmlNamesNames);
  std::error_code existsError;
  if (file.empty() || !std::filesystem::exists(file, existsError)) {
    const DWORD made = document.CreateDefault();
    if (made) return kKxXmlResultMemory;
    return 4;
  }
  KxXmlMessageHandler* previous = document.GetMessageHandler();
  LoadMessages messages(previous);
  document.SetMessageHandler(&messages);
  DWORD result = document.Load(file.c_str());
  document.SetMessageHandler(previous);
  if (result == 0 && document.GetRootElement() &&
      document.GetRootElement()->GetTagId() != kKxGuestTagRoot) {
    result = kKxXmlErrSyntax;
  }
  if (result == 0 && !document.GetRootElement()) result = kKxXmlErrSyntax;
  if (result == 0) {
    document.SetNameMode(kKxXmlNamesNames);
    return 0;
  }
  const std::string copy = keepDamagedCopy ? KeepDamagedCopy(file) : std::string();
  std::string text = file + " could not be read (error " + std::to_string(result) + ")";
  if (!messages.all.empty()) text += ": " + messages.all;
  if (keepDamagedCopy) {
    text += copy.empty() ? "; no copy of it could be kept" : "; the file is kept as " + copy;
  }
  text += "; the default settings are used";
  QtlLogPrintf("\r\nKxGuestConfigLoad: %s", text.c_str());
  if (error) *error = text;
  document.CreateDefault();
  document.SetNameMode(kKxXmlNamesNames);
  document.SetWriteEncodingMode(kKxXmlEncodeSecret);
  return result == 4 ? kKxXmlResultFile : result;
}

DWORD KxGuestConfigSave(KxXmlConfigKovraGuest& document, const char* path, std::string* error) {
  if (error) error->clear();
  const std::string file = path ? std::string(path) : KxGuestConfigPath();
  if (document.GetWriteEncodingMode() == kKxXmlEncodeNone) {
    document.SetWriteEncodingMode(kKxXmlEncodeSecret);
  }
  const DWORD result =
      file.empty() ? kKxXmlResultFile : document.WriteFile(file.c_str(), kKxXmlValueRecord);
  if (result && error) {
    const DWORD system = GetLastError();
    *error = (file.empty() ? std::string("guest.xml") : file) + " was not saved (error " +
             std::to_string(result) + (result == kKxXmlResultEncryption
                                           ? ", a password could not be protected"
                                           : ", system error " + std::to_string(system)) +
             "); the file is left as it was";
  }
  return result;
}
