#pragma once
// The device-skin cache: which folder holds the skins of a skin server, and seeding it
// with the generic skins that come with the program.
//
// A server's skins are kept in "<cache folder>skins/<server>_<port>/Skins/", where server
// is the configured skin lookup address, or the installation's skin server when none is
// configured (of an address given as a URL, its host part), and port the configured
// port, or 80 when it is 0. The server text comes
// from the configuration, which may have been imported or downloaded: it is made a single
// folder name (separators and the other characters no file name may hold become '_'), so
// that the folder always lies below "skins/".
//
// Local paths are POSIX paths in UTF-16; folder texts end with '/'.

#include <string>
#include <string_view>

class KxXmlConfigKovraGuest;

// The longest skin cache folder that is used.
inline constexpr std::size_t kSkinCacheFolderMax = 499;
inline constexpr char16_t kGenericAndroidSkin[] = u"generic_android.nsp";
inline constexpr char16_t kGenericSkin[] = u"generic.nsp";

// The folder for that server and port below the cache folder. False, folder empty, when it
// would be longer than kSkinCacheFolderMax.
bool MakeSkinCacheFolder(std::u16string_view cacheFolder, std::u16string_view server, int port,
                         std::u16string* folder);

// The same for the configuration's "skin_lookup_url" and "skin_lookup_port". False without
// a configuration or an out text.
bool GetSkinCacheFolder(KxXmlConfigKovraGuest* config, std::u16string_view cacheFolder,
                        std::u16string* folder);

// Copies "generic_android.nsp", then "generic.nsp", from "<program folder>/Media/" into
// the skin folder where the program's file is newer than the cached one or none is cached
// (a missing source is never newer); the skin folder is made when a copy is due, and each
// copy keeps its source's times. A package that cannot be copied is skipped. The number
// of packages copied.
int SeedSkinCacheFolder(std::u16string_view skinFolder, std::u16string_view programFolder);
