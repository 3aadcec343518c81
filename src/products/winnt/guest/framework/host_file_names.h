#pragma once
// File names made from names that a peer sends (a hosted-service domain or Host name, a
// directory's domain or computer name): such a name must never lead out of the folder it
// is put in, nor name a folder entry the system refuses.
//
// A name that already makes a good file name is kept as it is, so the files written
// under it before stay found. Any other name is spelled with "#XX" for each character
// that may not stand (the hexadecimal value of the UTF-16 unit, two or four digits), and
// since a kept name never holds '#', no spelled name can meet a kept one.

#include <string>
#include <string_view>

// Whether the name is kept as it is: not empty, not "." or "..", none of
// " * / : < > ? \ | # and no control character, and short enough for a folder entry with
// room for an extension.
bool IsSafeFileTitle(std::u16string_view name);

// The name itself when IsSafeFileTitle, else its spelled form; a spelled form too long
// for a folder entry is cut and ends in "#" and a hash of the whole name.
std::u16string MakeSafeFileTitle(std::u16string_view name);

// The file of a Host's own connection properties in `folder` (a local path; a trailing
// '/' is added when missing): the Host name with the markup characters replaced by
// entities, as these files have always been named, made a safe file title, and ".xml".
std::u16string HostPropertiesPath(std::u16string_view folder, std::u16string_view hostName);
