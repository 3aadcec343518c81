#pragma once
// The program's activation manifest: "<program>.manifest" beside the executable names the
// in-process server libraries the program uses and their classes, so that the program
// creates them without their being registered. CoGetClassObject, CoCreateInstance and
// CLSIDFromProgID look there first and go to the registry for what it does not name.
//
// The file is the XML of an application manifest, of which these parts are read:
//
//   <assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
//     <file name="libsabrel.so">
//       <comClass clsid="{...}" progid="Vendor.Class.1" threadingModel="Apartment"/>
//     </file>
//   </assembly>
//
// A file's name is a path relative to the manifest's folder. A class has its class id,
// and may have a program id and a threading model ("Apartment", "Free", "Both" or
// "Neutral", any case; none: a single-threaded class, created on the apartment thread).
// Other elements (type libraries, interfaces, dependencies, ...) are allowed and skipped.
// A manifest with a document type declaration, a class id given twice, a program id
// given twice, or any element above that is not as described, is refused as a whole:
// the reason (with its line) goes to the trace sink once, and activation uses the
// registry alone.

#include <string>
#include <vector>

#include "platform/com/com_base.h"

namespace pgr::com {

struct ManifestClass {
  CLSID clsid = CLSID_NULL;
  std::u16string progId;          // empty: none
  std::u16string threadingModel;  // empty: none
};

struct ManifestFile {
  std::u16string name;
  std::vector<ManifestClass> classes;
};

struct ActivationManifest {
  std::vector<ManifestFile> files;
};

// Reads manifest text (UTF-8). False with `error` saying why and where ("line N: ...");
// `out` is then empty.
PGR_COM_API bool ReadActivationManifest(const std::string& text, ActivationManifest* out,
                                        std::string* error);
// Writes a manifest that ReadActivationManifest reads back the same. False with `error`
// for what a manifest cannot hold or the reader would refuse (an empty or absolute file
// name, control characters, a class id or program id given twice, an unknown threading
// model).
PGR_COM_API bool WriteActivationManifest(const ActivationManifest& manifest, std::string* text,
                                         std::string* error);

// The path of this program's manifest: the executable's path with ".manifest" after it.
PGR_COM_API std::string ProgramManifestPath();
// Why this program's manifest is not used (empty when it was read, or there is none).
PGR_COM_API std::string ProgramManifestError();
// Tests: reads the manifest from `path` from now on (empty: the program's own again); the
// manifest is read again at the next activation.
PGR_COM_API void SetProgramManifestForTest(const std::string& path);

namespace detail {
// Activation's part: the class's server as the manifest names it (its file's path made
// absolute from the manifest's folder), or false when the manifest does not name it.
bool ManifestServer(REFCLSID clsid, std::u16string* path, std::u16string* threadingModel);
// The class id of a program id the manifest names (any case), or false.
bool ManifestProgId(const std::u16string& progId, CLSID* clsid);
}  // namespace detail

}  // namespace pgr::com
