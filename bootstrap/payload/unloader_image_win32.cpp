// Writes the carried unloader image into the Windows directory.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "payload/container.h"
#include "payload/unloader_image.h"
#include "run/state.h"

void WriteUnloaderImage() {
  if (gState.unloaderOffset == 0) return;
  FILE* image = std::fopen(gState.modulePath, "rb");
  if (!image) return;
  long fileSize = -1;
  if (std::fseek(image, 0, SEEK_END) == 0) fileSize = std::ftell(image);

  // The unloader lies from unloaderOffset up to the container, or up to the
  // end of the file when there is none. Markers that contradict the file
  // (an empty or negative stretch, or one reaching past the end) mean the
  // file carries no usable unloader: nothing is written or deleted.
  long start = gState.unloaderOffset;
  long end = gState.containerOffset != 0 ? static_cast<long>(gState.containerOffset) : fileSize;
  if (fileSize < 0 || start <= 0 || end <= start || end > fileSize) {
    std::fclose(image);
    return;
  }
  long length = end - start;

  char target[kPathSize + 16];
  UINT directoryLength = GetWindowsDirectoryA(target, kPathSize);
  if (directoryLength == 0 || directoryLength >= kPathSize) {
    std::fclose(image);
    return;
  }
  // The backslash goes in even behind a drive root; the file system takes it.
  std::strcat(target, "\\uinst001.exe");

  char* buffer = static_cast<char*>(std::malloc(kContainerChunkSize));
  if (!buffer) {
    std::fclose(image);
    return;
  }
  FILE* existing = std::fopen(target, "r");
  if (existing) {
    std::fclose(existing);
    DeleteFileA(target);
  }
  FILE* out = std::fopen(target, "wb");
  if (!out) {
    std::free(buffer);
    std::fclose(image);
    return;
  }
  if (std::fseek(image, start, SEEK_SET) == 0) {
    while (length > 0) {
      size_t n = length < kContainerChunkSize ? static_cast<size_t>(length) : static_cast<size_t>(kContainerChunkSize);
      size_t got = std::fread(buffer, 1, n, image);
      // Only what was read is written; a short read ends the copy.
      if (got > 0) std::fwrite(buffer, 1, got, out);
      if (got < n) break;
      length -= static_cast<long>(n);
    }
  }
  std::fclose(out);
  std::fclose(image);
  std::free(buffer);
}
