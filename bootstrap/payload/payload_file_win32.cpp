// The payload's deltas, its whole copies and its index, read in place.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "environment/text.h"
#include "environment/workdir.h"
#include "payload/container.h"
#include "payload/payload_file.h"

static const char* LooseFileName(void* context, uint32_t) { return static_cast<PayloadFile*>(context)->path; }

bool OpenPayloadFile(VolumeContainer* container, const char* name, PayloadFile* out) {
  memset((void*)out, 0, sizeof *out);
  out->file = kNoOutput;
  if (container) {
    ContainerEntry* entry = container->FindEntry(name);
    if (!entry) return false;
    container->EntrySpan(entry, &out->span);
    return true;
  }
  if (!JoinPath(out->path, sizeof out->path, gState.moduleDir, name)) return false;
  out->file = ZipOpenInput(out->path);
  if (out->file == kNoOutput) return false;
  DWORD high = 0;
  DWORD size = GetFileSize((HANDLE)out->file, &high);
  // The format's sizes lie below 2^31: a larger file is none of its files.
  if (size == INVALID_FILE_SIZE || high || size > 0x7FFFFFFFu) {
    ClosePayloadFile(out);
    return false;
  }
  out->span.size = size;
  out->span.volumeName = LooseFileName;
  out->span.context = out;
  return true;
}

int32_t ReadPayloadFile(PayloadFile* file, unsigned char* buffer, uint32_t size) {
  const ZipSpan& span = file->span;
  if (size > span.size - file->position) size = span.size - file->position;
  uint32_t got = 0;
  while (got < size) {
    // Span positions lie below 2^31: the sum takes 32 bits.
    uint32_t at = span.start + file->position, volume = span.volumeSize ? at / span.volumeSize : 0;
    at -= volume * span.volumeSize;
    uint32_t take = size - got;
    if (span.volumeSize && take > span.volumeSize - at) take = span.volumeSize - at;
    if (file->file == kNoOutput || file->volume != volume) {
      if (file->file != kNoOutput) ZipCloseFile(file->file);
      file->file = ZipOpenInput(span.volumeName(span.context, volume));
      file->volume = volume;
      if (file->file == kNoOutput) return -1;
    }
    uint32_t part = ZipReadInput(file->file, at, buffer + got, take);
    got += part;
    file->position += part;
    if (part < take) return -1;  // a volume that ends or fails before the entry does
  }
  return (int32_t)got;
}

void ClosePayloadFile(PayloadFile* file) {
  if (file->file != kNoOutput) ZipCloseFile(file->file);
  file->file = kNoOutput;
}

IndexFinding LoadDeltaIndex(VolumeContainer* container, DeltaIndex* out) {
  PayloadFile file;
  if (!OpenPayloadFile(container, kDeltaIndexName, &file)) {
    // A loose index that is there but cannot be opened is no missing one.
    return !container && PathExists(file.path) ? kDeltaIndexDamaged : kNoDeltaIndex;
  }
  uint32_t size = file.span.size;
  unsigned char* bytes = size <= kDeltaIndexSizeLimit ? (unsigned char*)malloc(size ? size : 1) : nullptr;
  bool sound = bytes && ReadPayloadFile(&file, bytes, size) == (int32_t)size &&
               ReadDeltaIndex(bytes, size, out) == kIndexSound;
  ClosePayloadFile(&file);
  if (!sound) free(bytes);
  return sound ? kDeltaIndexRead : kDeltaIndexDamaged;
}
