#include "products/winnt/guest/shell/skin_cache.h"

#include "lib/kx/kx_files.h"
#include "lib/kx/kx_guest_config.h"
#include "platform/sys/codepage.h"

namespace {

bool IsSkinFolderForbidden(char16_t c) {
  switch (c) {
    case u'"': case u'*': case u'/': case u':': case u'<': case u'>': case u'?': case u'\\':
    case u'|':
      return true;
    default:
      return c < 0x20;
  }
}

std::u16string WithSlash(std::u16string_view folder) {
  std::u16string out(folder);
  if (!out.empty() && out.back() != u'/') out += u'/';
  return out;
}

// The host of a lookup address given as a URL ("https://user@host:port/path" gives
// "host"); a bare name stays as it is.
std::u16string SkinServerHost(std::u16string_view server) {
  std::u16string_view rest = server;
  const std::size_t scheme = rest.find(u"://");
  if (scheme == std::u16string_view::npos) return std::u16string(rest);
  rest = rest.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of(u"/?#"));
  const std::size_t at = rest.rfind(u'@');
  if (at != std::u16string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == u'[') {
    const std::size_t close = rest.find(u']');
    if (close != std::u16string_view::npos) return std::u16string(rest.substr(1, close - 1));
  }
  rest = rest.substr(0, rest.find(u':'));
  return std::u16string(rest);
}

}  // namespace

bool MakeSkinCacheFolder(std::u16string_view cacheFolder, std::u16string_view server, int port,
                         std::u16string* folder) {
  if (!folder) return false;
  folder->clear();
  std::u16string name = SkinServerHost(server);
  if (name.empty()) name = pgr::sys::Utf8ToUtf16String(KxGuestGetInstallation().skinServer);
  for (char16_t& c : name) {
    if (IsSkinFolderForbidden(c)) c = u'_';
  }
  const std::string portText = std::to_string(port == 0 ? 80 : port);
  std::u16string result = WithSlash(cacheFolder) + u"skins/" + name + u"_" +
                          pgr::sys::Utf8ToUtf16String(portText) + u"/Skins/";
  if (result.size() > kSkinCacheFolderMax) return false;
  *folder = std::move(result);
  return true;
}

bool GetSkinCacheFolder(KxXmlConfigKovraGuest* config, std::u16string_view cacheFolder,
                        std::u16string* folder) {
  if (!config || !folder) return false;
  const KxString* url = config->GetSkinLookupUrl();
  const std::u16string server = url && !url->IsEmpty() ? std::u16string(url->GetWide()) : u"";
  return MakeSkinCacheFolder(cacheFolder, server, config->GetSkinLookupPort(), folder);
}

int SeedSkinCacheFolder(std::u16string_view skinFolder, std::u16string_view programFolder) {
  std::u16string source = std::u16string(programFolder);
  while (!source.empty() && source.back() == u'/') source.pop_back();
  source += u"/Media/";
  const std::u16string cache = WithSlash(skinFolder);
  bool folderMade = false;
  int copied = 0;
  for (const char16_t* package : {kGenericAndroidSkin, kGenericSkin}) {
    const std::u16string from = source + package;
    const std::u16string to = cache + package;
    // 1: the program's is newer; 2: none cached; -2: the program has none.
    const int order = CompareFileTimes(from.c_str(), to.c_str());
    if (order != 1 && order != 2) continue;
    if (!folderMade) {
      if (!CreateDirectoryPath(cache.c_str(), nullptr, nullptr)) return copied;
      folderMade = true;
    }
    if (!CopyPath(from.c_str(), to.c_str(), nullptr, false)) continue;
    CopyFileTimes(from.c_str(), to.c_str());
    ++copied;
  }
  return copied;
}
