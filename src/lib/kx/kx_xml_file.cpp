/*
 * Moves document text between memory and disk and converts the line ends on the way. A save goes
 * through three functions: KxXmlCreateReplacement opens a temporary file in the target's folder,
 * KxXmlWriteTextStream fills and syncs it, and KxXmlCommitReplacement renames it over the target.
 * Until that rename the target keeps its old content. Failures leave their reason in the last
 * error.
 */
#include "lib/kx/kx_xml_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "lib/kx/kx_string.h"
#include "lib/kx/kx_xml_protected.h"
#include "platform/sys/error.h"

namespace {

// The errno value is passed in because cleanup calls made before this one can change errno. The
// result is always false, so a caller can return it directly.
bool Fail(int errnum) {
  SetLastErrorFromErrno(errnum);
  return false;
}

// "/a/b" gives "/a", "/b" gives "/" and "b" gives ".".
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

char* KxXmlReadTextFile(const char* path, std::size_t* length) {
  if (length) *length = 0;
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::FILE* file = std::fopen(path, "rb");
  if (!file) {
    Fail(errno);
    return nullptr;
  }
  std::size_t capacity = 0x10000;
  std::size_t used = 0;
  auto* text = static_cast<char*>(std::malloc(capacity));
  bool ok = text != nullptr;
  int error = ENOMEM;
  while (ok) {
    // One byte is needed to read into and one stays free for the terminator. With a single byte
    // left, fread would be asked for nothing, and its 0 would look like the end of the file.
    if (capacity - used < 2) {
      // Grown by copy, the old buffer wiped: documents hold obscured secrets.
      auto* grown = static_cast<char*>(std::malloc(capacity * 2));
      if (!grown) {
        ok = false;
        break;
      }
      std::memcpy(grown, text, used);
      KxWipe(text, capacity);
      std::free(text);
      text = grown;
      capacity *= 2;
    }
    const std::size_t got = std::fread(text + used, 1, capacity - used - 1, file);
    used += got;
    // A count of 0 means the end of the file or an error; ferror tells which.
    if (got == 0) {
      if (std::ferror(file)) {
        error = errno ? errno : EIO;
        ok = false;
      }
      break;
    }
  }
  std::fclose(file);
  if (!ok) {
    if (text) {
      KxWipe(text, capacity);
      std::free(text);
    }
    Fail(error);
    return nullptr;
  }
  // CR LF to LF; a lone CR stays.
  std::size_t out = 0;
  // Works in place, as out never passes i: the four bytes "a\r\nb" become "a\nb" with out at 3.
  for (std::size_t i = 0; i < used; ++i) {
    if (text[i] == '\r' && i + 1 < used && text[i + 1] == '\n') continue;
    text[out++] = text[i];
  }
  // Clears what the removed CRs left behind and sets the terminator; with used 4 and out 3 these
  // are the bytes 3 and 4.
  std::memset(text + out, 0, used - out + 1);
  if (length) *length = out;
  return text;
}

bool KxXmlWriteTextStream(std::FILE* file, const char* text, std::size_t length) {
  if (!file || !text) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (std::fseek(file, 0, SEEK_SET) != 0) return Fail(errno);
  char chunk[4096];
  std::size_t fill = 0;
  long written = 0;
  // Runs one step past the text, so that the last, partly filled chunk is written by the same
  // branch as the full ones.
  for (std::size_t i = 0; i <= length; ++i) {
    // One character can take two bytes, CR and LF, so a chunk filled to 4095 is written out first.
    if (fill + 2 > sizeof chunk || i == length) {
      if (fill && std::fwrite(chunk, 1, fill, file) != fill) {
        KxWipe(chunk, sizeof chunk);
        return Fail(errno ? errno : EIO);
      }
      written += static_cast<long>(fill);
      fill = 0;
      if (i == length) break;
    }
    if (text[i] == '\n') chunk[fill++] = '\r';
    chunk[fill++] = text[i];
  }
  KxWipe(chunk, sizeof chunk);
  // The order matters: the flush brings the buffered bytes to the descriptor, the cut then removes
  // what a longer old text had after them, and the sync carries both to the disk.
  if (std::fflush(file) != 0) return Fail(errno);
  const int fd = fileno(file);
  if (ftruncate(fd, written) != 0) return Fail(errno);
  if (fsync(fd) != 0) return Fail(errno);
  return true;
}

std::FILE* KxXmlCreateReplacement(const char* path, std::string* temporaryPath,
                                  std::string* targetPath) {
  if (!path || !*path || !temporaryPath || !targetPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Saving through a link replaces the file it points to, not the link.
  std::string target = path;
  struct stat linkInfo {};
  if (lstat(path, &linkInfo) == 0 && S_ISLNK(linkInfo.st_mode)) {
    // If the link cannot be resolved, the target stays the path as given.
    if (char* resolved = realpath(path, nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  struct stat info {};
  const bool exists = stat(target.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    Fail(EISDIR);
    return nullptr;
  }

  const std::string folder = FolderOf(target);
  const std::string name = NameOf(target);
  int fd = -1;
  std::string temporary;
  // O_EXCL refuses a name that is already taken, and only that error is worth another random
  // suffix. Any other error, or 16 taken names, ends with fd below 0 and errno from the last open.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", KxXmlRandom());
    temporary = folder + "/." + name + suffix;
    // 0666 less the umask, as a file the program creates anew gets.
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    Fail(errno);
    return nullptr;
  }
  if (exists) {
    // The replacement keeps who may read the file; the owner only where we may set it.
    if (fchown(fd, info.st_uid, info.st_gid) != 0) {
      // Not our file to give away: ours it stays.
    }
    // Comes after fchown, since a change of owner can clear the set-user-ID and set-group-ID bits
    // that 07777 includes.
    if (fchmod(fd, info.st_mode & 07777) != 0) {
      const int error = errno;
      close(fd);
      unlink(temporary.c_str());
      Fail(error);
      return nullptr;
    }
  }
  // On success the stream owns the descriptor and closes it with itself; on failure it is still
  // ours to close.
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
    const int error = errno;
    close(fd);
    unlink(temporary.c_str());
    Fail(error);
    return nullptr;
  }
  *temporaryPath = temporary;
  *targetPath = target;
  return file;
}

// Both paths lie in one folder and so on one file system, where rename swaps the file in a single
// step: a reader finds the old text or the new one, not a part.
bool KxXmlCommitReplacement(const std::string& temporaryPath, const std::string& targetPath) {
  if (rename(temporaryPath.c_str(), targetPath.c_str()) != 0) {
    const int error = errno;
    unlink(temporaryPath.c_str());
    return Fail(error);
  }
  // The rename itself reaches the disk with the folder; failing that is not worth failing
  // a save whose data already is there.
  const int folder = open(FolderOf(targetPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}
