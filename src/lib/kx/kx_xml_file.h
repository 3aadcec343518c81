#pragma once
// Document files on disk. They are text with CR LF line ends, as the Windows programs that
// share them write them; in memory every line ends with LF alone.

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/sys/types.h"

// The whole file as a new C-heap text with each CR LF read as LF, terminated; *length is
// its length. Null with the last error set when the file cannot be read.
char* KxXmlReadTextFile(const char* path, std::size_t* length);

// Writes [text, text + length) to an open file from its start with each LF written as
// CR LF, cuts the file after it, flushes and syncs it. False with the last error set.
bool KxXmlWriteTextStream(std::FILE* file, const char* text, std::size_t length);

// A new empty file beside path to write its replacement into ("<folder>/.<name>.<random>"),
// opened for writing; with the mode (and, where allowed, the owner) of the file it will
// replace, or the default mode for new files. The file the replacement is for is the
// target of path when path is a link. Null with the last error set on failure.
std::FILE* KxXmlCreateReplacement(const char* path, std::string* temporaryPath,
                                  std::string* targetPath);

// Renames the written replacement over the target and syncs the folder; on failure the
// replacement is removed. False with the last error set.
bool KxXmlCommitReplacement(const std::string& temporaryPath, const std::string& targetPath);
