/*
 * Finds the installed applications that can open files of an extension, and makes the argument
 * vector of a chosen one. QfmFillOpenWith turns the extension into MIME type names, reads the
 * mimeapps.list files from the user's to the system's, then scans the applications folders. Its
 * candidates, like those of QfmListPrograms, go through QfmAddOpenWithEntry, which keeps names
 * unique and the table within its limit. An entry carries its Exec line unread until
 * QfmExecArguments splits it first and fills in variables and field codes afterwards, so a path or
 * name with blanks stays one argument. The files are read again on each call.
 */
#include "lib/qfm/ui/qfm_associations.h"

#include <QMimeDatabase>
#include <QMimeType>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <dirent.h>

namespace {

// An unset variable and an empty one both come back as "", so the folder functions below fall back
// to their defaults in either case.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Empty parts are dropped: the lists in desktop files usually end with a separator, and "a;b;"
// must give two ids, not a third empty one.
std::vector<std::string> SplitList(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator))
    if (!part.empty()) out.push_back(part);
  return out;
}

std::string ConfigHome() {
  const std::string set = Env("XDG_CONFIG_HOME");
  return !set.empty() ? set : Env("HOME") + "/.config";
}
std::string DataHome() {
  const std::string set = Env("XDG_DATA_HOME");
  return !set.empty() ? set : Env("HOME") + "/.local/share";
}
// The order of the folders is their precedence, here and in ConfigDirs: callers walk them from the
// front and let the first find win.
std::vector<std::string> DataDirs() {
  const std::string set = Env("XDG_DATA_DIRS");
  return SplitList(!set.empty() ? set : "/usr/local/share:/usr/share", ':');
}
std::vector<std::string> ConfigDirs() {
  const std::string set = Env("XDG_CONFIG_DIRS");
  return SplitList(!set.empty() ? set : "/etc/xdg", ':');
}

// The applications folders, the user's first.
std::vector<std::string> ApplicationDirs() {
  std::vector<std::string> dirs = {DataHome() + "/applications"};
  for (const std::string& d : DataDirs()) dirs.push_back(d + "/applications");
  return dirs;
}

// The groups of an INI-like file of the desktop specifications: group -> key -> value.
using Groups = std::map<std::string, std::map<std::string, std::string>>;
// A file that cannot be opened gives no groups, so callers need not test for it. Lines before the
// first header, or after a header without its "]", belong to no group and are skipped. A
// translated key such as "Name[de]" is stored under that full text, so a look-up of "Name" finds
// the untranslated value.
Groups ReadGroups(const std::string& path) {
  Groups groups;
  std::ifstream in(path);
  std::string line, group;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      const std::size_t end = line.find(']');
      group = end == std::string::npos ? std::string() : line.substr(1, end - 1);
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || group.empty()) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    // A key given twice in a group keeps its first value, as desktop programs read it.
    groups[group].emplace(key, value);
  }
  return groups;
}

// A desktop file's "string" value with its escapes: \s \n \t \r \\ .
std::string Unescape(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    // Only the value escapes: the Exec line's own quoting reads the other backslashes.
    const char c = value[i + 1];
    if (c == 's' || c == 'n' || c == 't' || c == 'r' || c == '\\') {
      out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : '\\';
      ++i;
    } else {
      // An unknown escape keeps its backslash, and the character after it is read on the next
      // turn. So \" comes through unchanged for SplitExec.
      out += '\\';
    }
  }
  return out;
}

// Fills the entry and, when asked, the list of MIME types. False means the file is no visible
// application or lacks a name or command; the entry may then be partly filled and must not be
// used.
bool ReadDesktopFile(const std::string& path, QfmOpenWithEntry* entry, std::vector<std::string>* types) {
  const Groups groups = ReadGroups(path);
  auto g = groups.find("Desktop Entry");
  if (g == groups.end()) return false;
  auto value = [&](const char* key) {
    auto it = g->second.find(key);
    return it != g->second.end() ? it->second : std::string();
  };
  if (value("Type") != "Application" || value("Hidden") == "true" || value("NoDisplay") == "true") return false;
  entry->name = Unescape(value("Name"));
  // The Exec line keeps its own escapes: its quoting rules read them.
  entry->command = value("Exec");
  entry->icon = Unescape(value("Icon"));
  entry->desktopFile = path;
  if (types != nullptr) *types = SplitList(value("MimeType"), ';');
  return !entry->name.empty() && !entry->command.empty();
}

// The desktop file of an application id, the user's folder first.
bool FindDesktopFile(const std::string& id, QfmOpenWithEntry* entry) {
  // The id is joined to a folder name as it stands, so a slash or ".." could lead out of the
  // applications folders. Such an id finds nothing.
  if (id.find('/') != std::string::npos || id.find("..") != std::string::npos) return false;
  for (const std::string& dir : ApplicationDirs())
    if (ReadDesktopFile(dir + "/" + id, entry, nullptr)) return true;
  return false;
}

std::vector<std::string> DesktopIds(const std::string& dir) {
  std::vector<std::string> ids;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      // The name must be longer than the 8 characters of ".desktop", so a file called just that is
      // no id.
      if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0) ids.push_back(name);
    }
    closedir(d);
  }
  // readdir gives names in no fixed order; sorting keeps the table, and the application chosen
  // when there is no default, the same from call to call.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The form in which names are compared: "&Editor" and "editor" both become "editor".
std::string Folded(std::string name) {
  if (!name.empty() && name[0] == '&') name.erase(name.begin());
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// The MIME type of an extension and the types it is a kind of.
std::vector<std::string> TypesOf(const std::string& extension) {
  // The database is made once and kept. MatchExtension judges by the name alone, so the made-up
  // "file.txt" need not exist. The type's own name comes first, then its aliases, because lists
  // may use an older name. An unknown extension yields the default type, which is treated as no
  // type at all.
  static const QMimeDatabase database;
  const QMimeType type =
      database.mimeTypeForFile(QString::fromUtf8(("file." + extension).c_str()), QMimeDatabase::MatchExtension);
  std::vector<std::string> types;
  if (!type.isValid() || type.isDefault()) return types;
  types.push_back(type.name().toStdString());
  for (const QString& alias : type.aliases()) types.push_back(alias.toStdString());
  return types;
}

bool Names(const std::vector<std::string>& wanted, const std::vector<std::string>& listed) {
  for (const std::string& w : wanted)
    for (const std::string& l : listed)
      if (w == l) return true;
  return false;
}

// $NAME and ${NAME} of the environment; an unset variable stays as written.
std::string ExpandVariables(const std::string& text) {
  // In "$HOME/x" the name runs from 1 to 5 and the loop goes on at the slash; in "${HOME}/x" it
  // goes on after the brace. A value put in is not searched for variables again, and a "${"
  // without its "}" leaves the rest as written.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    std::size_t start = i + 1, end = start;
    const bool braced = text[start] == '{';
    if (braced) {
      end = text.find('}', start);
      if (end == std::string::npos) {
        out += text.substr(i);
        break;
      }
    } else {
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    }
    const std::string name = text.substr(braced ? start + 1 : start, end - (braced ? start + 1 : start));
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value == nullptr) out += text.substr(i, (braced ? end + 1 : end) - i);
    else out += value;
    i = braced ? end : end - 1;
  }
  return out;
}

// The Exec line's arguments: blanks separate them outside double quotes; inside, a
// backslash makes the next '"', '`', '$' or '\' itself.
bool SplitExec(const std::string& line, std::vector<std::string>* out) {
  // The value escapes are undone before the quoting is read. Four backslashes inside quotes become
  // two here and one in the argument.
  const std::string text = Unescape(line);
  std::string current;
  // The flag any records that the word had quotes, so "" still gives an empty argument. Quotes may
  // also begin inside a word: a"b c"d is the one argument ab cd.
  bool inQuotes = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inQuotes) {
      if (c == '\\' && i + 1 < text.size() && std::strchr("\"`$\\", text[i + 1]) != nullptr) {
        current += text[++i];
      } else if (c == '"') {
        inQuotes = false;
      } else {
        current += c;
      }
      continue;
    }
    if (c == '"') {
      inQuotes = true;
      any = true;
    } else if (c == ' ' || c == '\t') {
      if (any || !current.empty()) out->push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
    }
  }
  // On an open quote the words found so far stay in out, so the caller must drop them.
  if (inQuotes) return false;
  if (any || !current.empty()) out->push_back(current);
  return true;
}

}  // namespace

// The first entry with a name wins, so callers must add in order of preference. The stored name
// gets a capital first letter, after a leading "&" if there is one: "&editor" becomes "&Editor".
bool QfmAddOpenWithEntry(std::vector<QfmOpenWithEntry>* table, QfmOpenWithEntry entry) {
  if (static_cast<int>(table->size()) >= kQfmOpenWithMax || entry.name.empty() || entry.command.empty()) return false;
  const std::string folded = Folded(entry.name);
  for (const char* never : {"explorer", "printto", "find", "openas", "properties", "runas"})
    if (folded == never) return false;
  for (const QfmOpenWithEntry& e : *table)
    if (Folded(e.name) == folded) return false;
  if (!entry.name.empty()) {
    const std::size_t at = entry.name[0] == '&' ? 1 : 0;
    if (at < entry.name.size())
      entry.name[at] = static_cast<char>(std::toupper(static_cast<unsigned char>(entry.name[at])));
  }
  table->push_back(std::move(entry));
  return true;
}

std::vector<QfmOpenWithEntry> QfmFillOpenWith(const std::string& extension) {
  std::vector<QfmOpenWithEntry> table;
  const std::vector<std::string> types = TypesOf(extension);
  if (types.empty()) return table;
  // mimeapps.list: the user's configuration first, then the system's.
  std::vector<std::string> lists = {ConfigHome() + "/mimeapps.list"};
  for (const std::string& d : ConfigDirs()) lists.push_back(d + "/mimeapps.list");
  lists.push_back(DataHome() + "/applications/mimeapps.list");
  for (const std::string& d : DataDirs()) lists.push_back(d + "/applications/mimeapps.list");
  std::vector<std::string> defaults, added;
  std::set<std::string> removed;
  // For each type a file's removals are noted before its own defaults and additions are taken, and
  // they stay in force for the lists that follow. An id already taken from an earlier list is
  // kept, so the user's choice outranks a removal in a system list.
  for (const std::string& path : lists) {
    const Groups groups = ReadGroups(path);
    for (const std::string& type : types) {
      auto take = [&](const char* group, std::vector<std::string>* into) {
        auto g = groups.find(group);
        if (g == groups.end()) return;
        auto it = g->second.find(type);
        if (it == g->second.end()) return;
        for (const std::string& id : SplitList(it->second, ';'))
          if (removed.count(id) == 0) into->push_back(id);
      };
      auto gone = groups.find("Removed Associations");
      if (gone != groups.end()) {
        auto it = gone->second.find(type);
        if (it != gone->second.end())
          for (const std::string& id : SplitList(it->second, ';')) removed.insert(id);
      }
      take("Default Applications", &defaults);
      take("Added Associations", &added);
    }
  }
  bool haveDefault = false;
  for (const std::string& id : defaults) {
    QfmOpenWithEntry entry;
    // The first default that is installed and accepted takes the place; the rest are skipped. If
    // an id has no usable desktop file, the next one gets its chance.
    if (haveDefault || !FindDesktopFile(id, &entry)) continue;
    entry.flags = kQfmOpenWithFromType | kQfmOpenWithOpen;
    haveDefault = QfmAddOpenWithEntry(&table, entry);
  }
  for (const std::string& id : added) {
    QfmOpenWithEntry entry;
    if (!FindDesktopFile(id, &entry)) continue;
    entry.flags = kQfmOpenWithList;
    QfmAddOpenWithEntry(&table, entry);
  }
  std::set<std::string> seen;
  for (const std::string& dir : ApplicationDirs()) {
    for (const std::string& id : DesktopIds(dir)) {
      // An id counts as seen before its file is read, so a user's file hides the system's file of
      // the same id even when it is itself hidden or of another type.
      if (!seen.insert(id).second || removed.count(id) != 0) continue;
      QfmOpenWithEntry entry;
      std::vector<std::string> listed;
      if (!ReadDesktopFile(dir + "/" + id, &entry, &listed) || !Names(types, listed)) continue;
      entry.flags = kQfmOpenWithList;
      QfmAddOpenWithEntry(&table, entry);
    }
  }
  // Without a default the first application of the type opens the file.
  if (!haveDefault && !table.empty()) table.front().flags |= kQfmOpenWithOpen;
  return table;
}

// The order is that of the folders, then of the file names within each. Flags stay 0 since no type
// is involved, and the table limit applies here too.
std::vector<QfmOpenWithEntry> QfmListPrograms() {
  std::vector<QfmOpenWithEntry> table;
  std::set<std::string> seen;
  for (const std::string& dir : ApplicationDirs()) {
    for (const std::string& id : DesktopIds(dir)) {
      if (!seen.insert(id).second) continue;
      QfmOpenWithEntry entry;
      if (ReadDesktopFile(dir + "/" + id, &entry, nullptr)) QfmAddOpenWithEntry(&table, entry);
    }
  }
  return table;
}

bool QfmExecArguments(const QfmOpenWithEntry& entry, const std::string& path, std::vector<std::string>* arguments) {
  arguments->clear();
  if (entry.command.size() > 1000) return false;
  std::vector<std::string> words;
  if (!SplitExec(entry.command, &words) || words.empty()) return false;
  bool named = false;
  for (const std::string& word : words) {
    // The path becomes an argument of its own and is not searched for variables or field codes, so
    // a "$" or "%" in a file name stays as it is.
    if (word == "%F" || word == "%U" || word == "%f" || word == "%u") {
      arguments->push_back(path);
      named = true;
      continue;
    }
    // This code makes two arguments, or none without an icon, so it is handled as a whole word
    // before the character loop. Inside a longer word it falls to the default case and vanishes.
    if (word == "%i") {
      if (!entry.icon.empty()) {
        arguments->push_back("--icon");
        arguments->push_back(entry.icon);
      }
      continue;
    }
    // The line's own text may name variables; the path is put in after, as it stands.
    const std::string expanded = ExpandVariables(word);
    std::string out;
    bool drop = false;
    for (std::size_t i = 0; i < expanded.size(); ++i) {
      // A percent sign at the very end has no code after it and is kept.
      if (expanded[i] != '%' || i + 1 == expanded.size()) {
        out += expanded[i];
        continue;
      }
      const char code = expanded[++i];
      switch (code) {
        case '%': out += '%'; break;
        case 'f': case 'u': case 'F': case 'U': out += path; named = true; break;
        case 'c': out += entry.name; break;
        case 'k': out += entry.desktopFile; break;
        case 'd': case 'D': case 'n': case 'N': case 'v': case 'm':
          // Deprecated codes: a word that was nothing else goes.
          if (expanded.size() == 2) drop = true;
          break;
        default: break;
      }
    }
    if (!drop) arguments->push_back(out);
  }
  // The first argument is the program. An Exec line of "" or one with nothing but dropped codes
  // leaves none to start.
  if (arguments->empty() || (*arguments)[0].empty()) {
    arguments->clear();
    return false;
  }
  if (!named) arguments->push_back(path);
  return true;
}
