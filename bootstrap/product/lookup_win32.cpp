// The installed-product lookup.
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>

#include "environment/text.h"
#include "environment/workdir.h"
#include "payload/container.h"
#include "product/lookup.h"
#include "product/manifest.h"
#include "run/state.h"

// The runtime library's exports; both are called with the C convention.
// A runtime string holds its UTF-16 text 8 bytes into its record.
typedef void (*NewStringFromAscii)(void** string, const char* ascii);
typedef int32_t (*SystemPathFromFileUrl)(void* url, void** path);
enum { kRuntimeTextOffset = 8, kIniLineSize = 1024 };

// The check itself; infPath takes kesinfo.inf's path when that is what
// stops the run.
static ProductFinding LookForProduct(VolumeContainer* container, bool copyPass, char* infPath,
                                     DeltaOutcome* deltas) {
  if (container) {
    // Copied once, in the first check, and counted with what the run writes
    // to the work drive; the second check reads that copy.
    if (!copyPass) {
      ExtractNamedEntries(container, "patch.inf");
      ContainerEntry* manifest = container->FindEntry("patch.inf");
      if (manifest) gTotals.kilobytesNeeded += manifest->size / 1024 + 1;
    }
    // With a payload entry that could not be copied whole nothing is looked
    // for: the run is to stop with that failure (the extraction pass reports
    // it), not with a missing product.
    if (container->failedCopies) return kProductNotLookedFor;
  } else {
    CopyMatchingFiles(gState.moduleDir, gState.workDir, "patch.inf", true);
  }
  char keys[kPathSize];
  // Files that deltas make need the product: without the manifest's keys
  // it cannot be looked for.
  if (!ReadManifestKeys(gState.workDir, keys))
    return gState.deltaIndex && gState.deltaIndex->targetCount ? kProductMissing : kProductNotLookedFor;

  char root[kPathSize], programDir[kPathSize];
  if (FindProductPath(keys, root, gState.workDir)) {
    char inf[kPathSize];
    bool found = false;
    if (!JoinPath(inf, sizeof inf, root, "kesinfo.inf")) {
      found = false;  // a root this long has no room for its files
    } else if (PathExists(inf)) {
      char source[kPathSize];
      if (!ReadSourcePath(inf, source)) {
        CopyText(infPath, kPathSize, inf);
        return kProductUnreadable;
      }
      found = JoinPath(programDir, sizeof programDir, source, "program");
    } else {
      found = JoinPath(programDir, sizeof programDir, root, "program") && IsDirectory(programDir);
    }
    if (found) {
      gState.productFound = true;
      // Before the copies: they never overwrite, so no flat copy takes a
      // delta's place.
      if (copyPass && gState.deltaIndex) {
        ApplyPayloadDeltas(*gState.deltaIndex, container, programDir, gState.workDir, deltas);
        if (deltas->finding != kDeltasDone) return kProductNotForPatch;
      }
      ProcessPatchManifest(programDir, gState.workDir, gState.workDir, "patch.inf", copyPass);
      if (gState.mismatchedFile[0]) {
        deltas->finding = kDeltasMismatch;
        CopyText(deltas->file, kPathSize, gState.mismatchedFile);
        return kProductNotForPatch;
      }
      return kProductFound;
    }
  }
  return kProductMissing;
}

int CheckInstalledProduct(VolumeContainer* container, bool copyPass, ProductCheck* found) {
  static ProductCheck unasked;
  if (!found) found = &unasked;
  found->infPath[0] = 0;
  found->deltas.finding = kDeltasDone;
  found->finding = LookForProduct(container, copyPass, found->infPath, &found->deltas);
  return found->finding >= kProductMissing;
}

bool FindProductPath(const char* keys, char* out, const char* workDir) {
  char folder[kPathSize], registry[kPathSize];
  GetAppDataFolder(folder);
  if (!JoinPath(registry, sizeof registry, folder, "kestrava.ini")) return false;
  // As long as the longest registry line, so that no URL is ever cut short.
  char value[kIniLineSize];
  char key[kPathSize];
  for (const char* p = keys; NextVersionKey(&p, key, sizeof key);) {
    if (IniLookup(registry, "Versions", key, value, sizeof value))
      return FileUrlToSystemPath(workDir, value, out);
  }
  return false;
}

bool FileUrlToSystemPath(const char* workDir, const char* url, char* out) {
  out[0] = 0;
  char library[kPathSize];
  // Only the work directory's own copy, by its full path.
  if (!gState.runtimeName[0] || !JoinPath(library, sizeof library, workDir, gState.runtimeName))
    return false;
  // Its own dependencies are looked for beside it first: the payload's
  // copies, never same-named ones beside the bootstrap.
  HMODULE module = LoadLibraryExA(library, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return false;
  bool ok = false;
  NewStringFromAscii newString = (NewStringFromAscii)(void*)GetProcAddress(module, "korNewStringFromAscii");
  SystemPathFromFileUrl toPath =
      (SystemPathFromFileUrl)(void*)GetProcAddress(module, "korSystemPathFromFileUrl");
  if (newString && toPath) {
    void* urlString = nullptr;
    void* pathString = nullptr;
    newString(&urlString, url);
    if (urlString) toPath(urlString, &pathString);
    if (pathString) {
      const WCHAR* text = (const WCHAR*)((const char*)pathString + kRuntimeTextOffset);
      int needed = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
      ok = needed > 0 && needed <= kPathSize &&
           WideCharToMultiByte(CP_ACP, 0, text, -1, out, needed, nullptr, nullptr) == needed;
      if (!ok) out[0] = 0;
    }
  }
  FreeLibrary(module);
  return ok;
}

void GetAppDataFolder(char* out) {
  LPITEMIDLIST item = nullptr;
  out[0] = 0;
  if (SHGetSpecialFolderLocation(nullptr, CSIDL_APPDATA, &item) != NOERROR || !item) {
    if (!GetWindowsDirectoryA(out, kPathSize)) out[0] = 0;
    return;
  }
  if (!SHGetPathFromIDListA(item, out) && !GetWindowsDirectoryA(out, kPathSize)) out[0] = 0;
  IMalloc* allocator = nullptr;
  if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator) {
    allocator->Free(item);
    allocator->Release();
  }
}
