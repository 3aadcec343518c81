#include "platform/sys/module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/sys/codepage.h"
#include "platform/sys/error.h"
#include "platform/sys/version.h"

namespace {

struct BuiltinProc {
  const char* name;
  FARPROC proc;
};

struct BuiltinModule {
  const char* name;  // upper case, with the extension
  const BuiltinProc* procs;
  std::size_t count;
};

// The system routines that callers probe for by name and that the layer provides. Routines
// left out (NtQuerySystemInformation among them) are absent on purpose: their callers have
// a path for a system without them.
const BuiltinProc kKernel32Procs[] = {
    {"GetVersionExW", reinterpret_cast<FARPROC>(&GetVersionExW)},
    {"GetVersionExA", reinterpret_cast<FARPROC>(&GetVersionExA)},
    {"ProcessIdToSessionId", reinterpret_cast<FARPROC>(&ProcessIdToSessionId)},
    {"VerifyVersionInfoW", reinterpret_cast<FARPROC>(&VerifyVersionInfoW)},
    {"IsWow64Process", reinterpret_cast<FARPROC>(&IsWow64Process)},
    {"GetProductInfo", reinterpret_cast<FARPROC>(&GetProductInfo)},
};
const BuiltinProc kNtdllProcs[] = {
    {"VerSetConditionMask", reinterpret_cast<FARPROC>(&VerSetConditionMask)},
};

// Their addresses are the pseudo module handles.
const BuiltinModule kKernel32{"KERNEL32.DLL", kKernel32Procs, std::size(kKernel32Procs)};
const BuiltinModule kNtdll{"NTDLL.DLL", kNtdllProcs, std::size(kNtdllProcs)};
const BuiltinModule* const kBuiltins[] = {&kKernel32, &kNtdll};

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// "kernel32", "Kernel32.dll" and "KERNEL32.DLL" all name the module, as on the system,
// which adds ".DLL" to a name without an extension.
const BuiltinModule* FindBuiltin(const char* name) {
  std::string upper;
  for (const char* p = name; *p; ++p) upper += AsciiUpper(*p);
  if (upper.find('.') == std::string::npos) upper += ".DLL";
  for (const BuiltinModule* m : kBuiltins) {
    if (upper == m->name) return m;
  }
  return nullptr;
}

const BuiltinModule* AsBuiltin(HMODULE module) {
  for (const BuiltinModule* m : kBuiltins) {
    if (module == static_cast<const void*>(m)) return m;
  }
  return nullptr;
}

HMODULE AsHandle(const BuiltinModule* m) { return const_cast<BuiltinModule*>(m); }

// UTF-16 to UTF-8 (the file-system code page); false on a lone surrogate.
bool Utf8FromUtf16(const WCHAR* text, std::string* out) {
  return pgr::sys::Utf16ToUtf8String(text, out);
}

HMODULE MainProgram() {
  // Taking the program's handle again never unloads anything.
  return dlopen(nullptr, RTLD_NOW);
}

bool ModulePath(HMODULE module, std::string* path) {
  if (const BuiltinModule* m = AsBuiltin(module); m || !module) {
    if (m) {
      // The built-in modules live in this library.
      Dl_info info{};
      if (dladdr(reinterpret_cast<void*>(&GetModuleFileNameA), &info) && info.dli_fname &&
          *info.dli_fname) {
        *path = info.dli_fname;
        return true;
      }
      return false;
    }
  } else {
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) return false;
    if (map->l_name && *map->l_name) {
      *path = map->l_name;
      return true;
    }
    // The program's own entry has no name.
  }
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof(buffer)) return false;
  path->assign(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

PGR_SYS_API HMODULE LoadLibraryA(const char* name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (const BuiltinModule* m = FindBuiltin(name)) return AsHandle(m);
  HMODULE module = dlopen(name, RTLD_NOW);
  if (!module) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

PGR_SYS_API HMODULE LoadLibraryW(const WCHAR* name) {
  std::string utf8;
  if (!name || !Utf8FromUtf16(name, &utf8)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibraryA(utf8.c_str());
}

PGR_SYS_API BOOL FreeLibrary(HMODULE module) {
  if (!module) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (AsBuiltin(module)) return TRUE;
  if (dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

PGR_SYS_API HMODULE GetModuleHandleA(const char* name) {
  if (!name) return MainProgram();
  if (const BuiltinModule* m = FindBuiltin(name)) return AsHandle(m);
  // Only a module already loaded; the look-up's own reference is dropped at once, as the
  // system's GetModuleHandle takes none.
  HMODULE module = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  if (!module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  dlclose(module);
  return module;
}

PGR_SYS_API HMODULE GetModuleHandleW(const WCHAR* name) {
  if (!name) return MainProgram();
  std::string utf8;
  if (!Utf8FromUtf16(name, &utf8)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return GetModuleHandleA(utf8.c_str());
}

PGR_SYS_API FARPROC GetProcAddress(HMODULE module, const char* name) {
  // Look-ups by ordinal (a small number in place of the name) have no meaning here.
  if (!name || reinterpret_cast<std::uintptr_t>(name) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (const BuiltinModule* m = AsBuiltin(module)) {
    for (std::size_t i = 0; i < m->count; ++i) {
      if (std::strcmp(m->procs[i].name, name) == 0) return m->procs[i].proc;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (!module) module = MainProgram();
  dlerror();
  void* symbol = dlsym(module, name);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

PGR_SYS_API DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  std::string path;
  if (!ModulePath(module, &path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() < size) {
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
  }
  // Cut to fit, terminated, and the full size returned, as the system does.
  std::memcpy(buffer, path.data(), size - 1);
  buffer[size - 1] = '\0';
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}
