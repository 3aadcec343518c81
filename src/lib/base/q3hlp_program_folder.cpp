#include "lib/base/q3hlp_program_folder.h"

#include <cstddef>
#include <cstring>

#include "lib/base/os_modules.h"

char* Q3HlpPathInProgramFolder(char* name) {
  constexpr std::size_t kRoom = 260;
  if (!name) return name;
  const std::size_t nameLength = ::strnlen(name, kRoom);
  // Names that already say where they are stay as they are; ':' and '\' keep their meaning
  // for names that came from Windows settings.
  if (std::memchr(name, '/', nameLength) || std::memchr(name, '\\', nameLength) ||
      std::memchr(name, ':', nameLength)) {
    return name;
  }
  char program[kRoom + 1];
  if (OsGetModuleFileName(nullptr, sizeof program, program) != 0) return name;
  char* slash = std::strrchr(program, '/');
  if (!slash) return name;
  const std::size_t folderLength = static_cast<std::size_t>(slash - program) + 1;
  if (folderLength + nameLength >= kRoom) return name;
  std::memmove(name + folderLength, name, nameLength + 1);
  std::memcpy(name, program, folderLength);
  return name;
}
