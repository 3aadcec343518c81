#pragma once
// The folders of the phonebook tree: which subfolders of a phonebook folder the tree
// lists, and whether a folder gets an expand button before its subfolders are listed.
//
// Only real folders count: "." and "..", files, and links (also links to folders) are
// left out, so that the tree, and what is made, renamed or deleted through it, stays
// inside the phonebook.

#include <string>
#include <string_view>
#include <vector>

// The names of the folder's subfolders, sorted without regard to case; empty when the
// folder is missing or cannot be read.
std::vector<std::u16string> ListPhonebookSubfolders(std::u16string_view folder);

// Whether the folder has at least one subfolder.
bool HasPhonebookSubfolder(std::u16string_view folder);
