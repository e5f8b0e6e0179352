// Finding the installed product: the version keys of the manifest, the
// per-user version registry kestrava.ini, the file URL it holds converted
// by the payload's runtime library, and the product's kesinfo.inf.
#pragma once
#include "product/deltas.h"
#include "run/state.h"

class VolumeContainer;

// What a product check found.
enum ProductFinding {
  kProductNotLookedFor = 0,  // no manifest, or a payload entry not copied whole: nothing looked for
  kProductFound,             // the program directory, whose files were sized or copied
  kProductMissing,           // no product (message 116)
  kProductUnreadable,        // its kesinfo.inf gives no usable source path (message 119)
  kProductNotForPatch,       // a delta's target, or a planned reuse copy, could not be made: deltas says why
};
struct ProductCheck {
  ProductFinding finding;
  char infPath[kPathSize];  // kesinfo.inf, for kProductUnreadable; otherwise empty
  DeltaOutcome deltas;      // for kProductNotForPatch
};

// Brings patch.inf into the work directory, finds the product and sizes
// (copyPass off) or copies (copyPass on) the manifest's files; sets
// productFound when it finds the product. The copy pass makes the targets
// of the deltas' index first, and checks the planned reuse copies. Fills in
// found, when given, and returns 0 to go on, 1 when the product is missing,
// its source path cannot be read or the patch's files cannot be made: the
// caller shows the box of that finding.
int CheckInstalledProduct(VolumeContainer* container, bool copyPass, ProductCheck* found = nullptr);

// The product's root directory for the first of the ";"-separated keys that
// the version registry knows, as a system path in out (260 bytes).
bool FindProductPath(const char* keys, char* out, const char* workDir);

// Converts a file URL to an ANSI system path (out, 260 bytes) through the
// runtime library workDir\runtimeName.
bool FileUrlToSystemPath(const char* workDir, const char* url, char* out);

// Reading the list of keys and kesinfo.inf is portable (lookup.cpp); the
// registry's place, the runtime library and the product check are the
// platform's (lookup_win32.cpp).

// Copies the next key of a ";"-separated key list, from *cursor on, into key
// (keySize bytes) and moves *cursor behind it. Keys stand exactly as they are
// between the separators, blanks included; empty ones, and ones too long for
// key, are passed over. Returns false, with key empty, when no key is left.
// Inline: its one caller in the bootstrap takes it in.
inline bool NextVersionKey(const char** cursor, char* key, int keySize) {
  for (const char* p = *cursor; *p; p = *cursor) {
    int length = 0;
    while (p[length] && p[length] != ';') ++length;
    *cursor = p + length + (p[length] == ';');
    if (length > 0 && length < keySize) {
      for (int i = 0; i < length; ++i) key[i] = p[i];
      key[length] = 0;
      return true;
    }
  }
  key[0] = 0;
  return false;
}


// The text between the double quotes of the first "SourcePath" line of
// infPath, into out (260 bytes). False, with out empty, when there is none:
// no such line, no quote on it, or no closing quote.
bool ReadSourcePath(const char* infPath, char* out);

// The per-user application-data folder (260 bytes); the Windows directory
// when the shell cannot tell.
void GetAppDataFolder(char* out);
