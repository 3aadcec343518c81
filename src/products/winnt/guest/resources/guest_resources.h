#pragma once
// The Guest program's own resource module: strings, dialog templates, images and menus
// per language. Each group of the program's windows keeps its tables in its own source
// (guest_resources_<group>.cpp); the module is their union, made once on first use.

#include <span>

#include "platform/ui/resource.h"

namespace guest_res {

// One group's tables in one language.
struct GroupTables {
  LANGID language;
  std::span<const pgr::ui::ResString> strings;
  std::span<const pgr::ui::ResDialog> dialogs;
  std::span<const pgr::ui::ResImage> bitmaps;
  std::span<const pgr::ui::ResImage> icons = {};
  std::span<const pgr::ui::ResMenu> menus = {};
  std::span<const pgr::ui::ResToolbar> toolbars = {};
  std::span<const pgr::ui::ResAccelerators> accelerators = {};
};

// The groups; each returns its tables, one entry per language it has.
std::span<const GroupTables> BasesTables();    // dialog bases, message boxes, service errors
std::span<const GroupTables> DialogsTables();  // wait, hint, text-input and find dialogs
std::span<const GroupTables> LogonTables();    // logon, two-factor, confirm-access dialogs
std::span<const GroupTables> PhonebookTables();  // phonebook CSV dialogs, connection sheet
std::span<const GroupTables> CommonTables();   // run-program, status, no-Host panel, folders
std::span<const GroupTables> ShellTables();    // splash, notification icon and its menu
std::span<const GroupTables> ConfigTables();   // start-up configuration download
std::span<const GroupTables> PanesTables();    // action and inventory panes
std::span<const GroupTables> SettingsTables();  // options pages, configuration wizard
std::span<const GroupTables> AppTables();       // title, start-up texts, about box, edit menu

std::span<const GroupTables> FrameTables();    // main frame commands, tree menus

std::span<const GroupTables> RibbonTables();   // ribbon, navigation bar, frame notices
std::span<const GroupTables> RcFrameTables();  // remote-control window, toolbar, indicators

std::span<const GroupTables> RcCommandsTables();  // remote-control window's menus and commands

std::span<const GroupTables> ConnectTables();  // connect road, transfer results

std::span<const GroupTables> EventsTables();   // what the controls' events tell the operator

std::span<const GroupTables> ConPageTables();  // the connection properties' Connection page
std::span<const GroupTables> ActionPanesTables();  // action panes' texts, menus, row pictures
std::span<const GroupTables> QuickConnectTables();  // quick-connect pane: messages, tips, art
std::span<const GroupTables> NetworkTables();  // network pane: group, search cue, tips
std::span<const GroupTables> CmdlineTables();  // command-line help, links' messages
std::span<const GroupTables> FileBoxTables();  // file box: template, row menu, keys, art
std::span<const GroupTables> HostedTables();   // hosted-service log-on and Hosts pane
std::span<const GroupTables> ActionsTables();  // further actions, send-message editor
std::span<const GroupTables> InventoryTables();  // inventory panes: labels, types, messages

// The union of every group, languages in first-seen order (1033 first).
const pgr::ui::ResModule& GuestResourceModule();

// Registers the module for the program's own instance (GetModuleHandleW(nullptr)) and
// returns that instance; calling it again changes nothing.
HINSTANCE RegisterGuestResources();

}  // namespace guest_res
