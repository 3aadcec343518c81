#pragma once
// The Guest's file associations as the freedesktop specifications keep them: the MIME type
// of an extension, the default and added applications of "mimeapps.list", the ".desktop"
// files of the applications folders with their "Name" and "Exec", and the argument vector an
// "Exec" line makes for one file.

#include <cstdint>
#include <string>
#include <vector>

// Flags of an Open With entry: the type's default application is the "open" verb; the
// other applications for the type come from its open-with list.
inline constexpr std::uint16_t kQfmOpenWithFromType = 0x1;
inline constexpr std::uint16_t kQfmOpenWithList = 0x8;
inline constexpr std::uint16_t kQfmOpenWithOpen = 0x10;
inline constexpr int kQfmOpenWithMax = 50;

struct QfmOpenWithEntry {
  std::uint16_t flags = 0;
  std::string name;         // the application's "Name"
  std::string command;      // its "Exec" line
  std::string desktopFile;  // where it was read
  std::string icon;         // its "Icon", for %i
};

// The applications for files with this extension (without the dot): the default first,
// then the others that name the type, at most 50, each name once.
std::vector<QfmOpenWithEntry> QfmFillOpenWith(const std::string& extension);
// Every application the applications folders offer (the Choose Program list), by name.
std::vector<QfmOpenWithEntry> QfmListPrograms();
// Adds an entry unless the table is full, its name is one the table holds (ignoring case
// and one leading "&") or it is no program to offer; false when it was left out.
bool QfmAddOpenWithEntry(std::vector<QfmOpenWithEntry>* table, QfmOpenWithEntry entry);

// The argument vector of an "Exec" line for one file: the line taken apart by its quoting
// rules, environment variables expanded in the line's own arguments (never in the path),
// the field codes replaced ("%f", "%F", "%u", "%U" the path as one argument, "%c" the name,
// "%k" the desktop file, "%i" the icon, "%%" a percent sign; the deprecated ones dropped),
// and the path appended when the line names none. False with an empty vector for a line
// that cannot be read (an open quote, an empty program) or is longer than 1000 bytes.
bool QfmExecArguments(const QfmOpenWithEntry& entry, const std::string& path, std::vector<std::string>* arguments);
