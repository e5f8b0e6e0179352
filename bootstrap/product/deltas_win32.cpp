// Applying the payload's deltas, or taking its whole copies, into the work
// directory, with the installed files and the payload read in place.
#include <windows.h>

#include <cstring>

#include <zlib.h>

#include "environment/text.h"
#include "payload/delta/apply.h"
#include "payload/payload_file.h"
#include "payload/passes.h"
#include "payload/zip/results.h"
#include "product/deltas.h"
#include "run/report.h"

namespace {

// One target's files, handed to the applier's callbacks.
struct Application {
  PayloadFile payload;  // the delta, or the whole copy
  ZipOutput old;        // the installed file
  // The installed file mapped whole where the system lets it: the applier
  // asks for many small pieces of it all over, and a read call for each costs
  // about as much as the rest of the application.
  HANDLE mapping;
  const unsigned char* view;
  ZipOutput out;        // the new file
  uint32_t written;     // bytes of the new file so far, for the bar
  uint32_t crc;         // a whole copy's CRC-32 so far
};

// The installed file's size and CRC-32 are read through the applier's work
// area, which no application uses at that time.
struct Lookup {
  const char* programDir;
  DeltaWork* work;
  char path[kPathSize];  // the counterpart last looked at
};

bool Matches(void* context, const char* counterpart, uint32_t size, uint32_t crc) {
  Lookup* lookup = static_cast<Lookup*>(context);
  ProgressPump(0);  // a new file for the bar; the window answers while large files are read
  if (!JoinPath(lookup->path, sizeof lookup->path, lookup->programDir, counterpart)) return false;
  ZipOutput file = ZipOpenInput(lookup->path);
  if (file == kNoOutput) return false;
  DWORD high = 0;
  bool same = GetFileSize((HANDLE)file, &high) == size && !high;
  uLong sum = crc32(0, Z_NULL, 0);
  for (uint32_t at = 0; same && at < size;) {
    uint32_t piece = size - at < sizeof lookup->work->block ? size - at : (uint32_t)sizeof lookup->work->block;
    same = ZipReadInput(file, at, lookup->work->block, piece) == piece;
    sum = crc32(sum, lookup->work->block, piece);
    at += piece;
    ProgressPump(0);
  }
  ZipCloseFile(file);
  return same && sum == crc;
}

int32_t ReadDelta(void* context, unsigned char* buffer, uint32_t size) {
  return ReadPayloadFile(&static_cast<Application*>(context)->payload, buffer, size);
}

bool ReadOld(void* context, uint32_t offset, unsigned char* buffer, uint32_t size) {
  Application* a = static_cast<Application*>(context);
  // The applier reads only inside the oldSize bytes, which the view holds.
  if (a->view) {
    memcpy(buffer, a->view + offset, size);
    return true;
  }
  return ZipReadInput(a->old, offset, buffer, size) == size;
}

// Maps the installed file when it has the size the delta was made against
// (a file that changed since it was matched is read piece by piece, and the
// applier's CRC check tells it); a file with a view cannot be cut short.
void MapOld(Application* a, uint32_t size) {
  DWORD high = 0;
  if (!size || GetFileSize((HANDLE)a->old, &high) != size || high) return;
  a->mapping = CreateFileMappingA((HANDLE)a->old, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (a->mapping) a->view = (const unsigned char*)MapViewOfFile(a->mapping, FILE_MAP_READ, 0, 0, 0);
}

bool WriteNew(void* context, const unsigned char* buffer, uint32_t size) {
  Application* a = static_cast<Application*>(context);
  if (!ZipWriteFile(a->out, buffer, size)) return false;
  a->written += size;
  ProgressPump((int32_t)a->written);
  return true;
}

// Makes the folders of path below workDir that are not there yet.
void MakeFolders(const char* workDir, char* path) {
  for (char* p = path + strlen(workDir) + 1; *p; ++p) {
    if (*p != '\\') continue;
    *p = 0;
    CreateDirectoryA(path, nullptr);
    *p = '\\';
  }
}

// The whole copy of a target's new file, its size and CRC-32 checked as it
// passes.
DeltaResult CopyWhole(Application* a, const DeltaTarget& target, DeltaWork* work) {
  a->crc = crc32(0, Z_NULL, 0);
  for (;;) {
    int32_t got = ReadPayloadFile(&a->payload, work->block, sizeof work->block);
    if (got < 0) return kDeltaReadFailed;
    if (got == 0) break;
    a->crc = crc32(a->crc, work->block, (uInt)got);
    if (!WriteNew(a, work->block, (uint32_t)got)) return kDeltaWriteFailed;
  }
  return a->written == target.newSize && a->crc == target.newCrc ? kDeltaApplied : kDeltaNewMismatch;
}

// Makes one target from source (null: from its whole copy) into path.
DeltaResult MakeTarget(VolumeContainer* container, const char* programDir, const DeltaTarget& target,
                       const DeltaSource* source, char* path, const char* workDir, DeltaWork* work) {
  Application a;
  a.old = a.out = kNoOutput;
  a.written = 0;
  a.mapping = nullptr;
  a.view = nullptr;
  char old[kPathSize];
  if (!OpenPayloadFile(container, source ? source->delta : target.whole, &a.payload)) return kDeltaDamaged;
  DeltaResult result = kDeltaReadFailed;
  if (!source || (JoinPath(old, sizeof old, programDir, source->counterpart) &&
                  (a.old = ZipOpenInput(old)) != kNoOutput)) {
    MakeFolders(workDir, path);
    a.out = ZipOpenFile(path, false, nullptr);
    if (a.out == kNoOutput) {
      result = kDeltaWriteFailed;
    } else if (source) {
      MapOld(&a, source->oldSize);
      DeltaIo io = {ReadDelta, ReadOld, WriteNew, &a, source->oldSize};
      result = ApplyDelta(io, work, nullptr);
    } else {
      result = CopyWhole(&a, target, work);
    }
  }
  if (a.view) UnmapViewOfFile(a.view);
  if (a.mapping) CloseHandle(a.mapping);
  if (a.out != kNoOutput) ZipCloseFile(a.out);
  if (a.old != kNoOutput) ZipCloseFile(a.old);
  ClosePayloadFile(&a.payload);
  // What was written of a file that did not come out exact is no copy of it.
  if (result != kDeltaApplied && a.out != kNoOutput) DeleteFileA(path);
  return result;
}

}  // namespace

void ApplyPayloadDeltas(const DeltaIndex& index, VolumeContainer* container, const char* programDir,
                        const char* workDir, DeltaOutcome* outcome) {
  outcome->finding = kDeltasDone;
  outcome->result = 0;
  outcome->file[0] = 0;
  if (index.targetCount == 0) return;
  // One work area for every target: 1.2 MB, more than a stack can be asked for.
  DeltaWork* work = (DeltaWork*)GlobalAlloc(GMEM_FIXED, sizeof(DeltaWork));
  if (!work) {
    outcome->finding = kDeltasNotWritten;
    outcome->result = kZipNoMemory;
    return;
  }
  Lookup lookup;
  lookup.programDir = programDir;
  lookup.work = work;
  DeltaTarget target;
  for (uint32_t i = 0, at = index.firstTarget; i < index.targetCount; ++i, at = target.next) {
    ReadDeltaTarget(index, at, &target);
    char path[kPathSize];
    DeltaSource source;
    bool chosen = ChooseDeltaSource(index, target, Matches, &lookup, &source);
    const char* payloadName = chosen ? source.delta : target.whole;
    if (!chosen && !target.whole) {
      // Named as the first record names it: the file of the release it was made for.
      ReadDeltaSource(index, target.firstSource, &source);
      outcome->finding = kDeltasMismatch;
      JoinPath(outcome->file, kPathSize, programDir, source.counterpart);
      break;
    }
    DeltaResult result = kDeltaWriteFailed;
    if (!DeltaTargetPath(workDir, target.target, path, sizeof path))
      outcome->result = kZipNameTooLong;
    else
      result = MakeTarget(container, programDir, target, chosen ? &source : nullptr, path, workDir, work);
    if (result == kDeltaApplied) continue;
    CopyText(outcome->file, kPathSize, payloadName);
    // The payload's bytes at fault, or the new file's write.
    if (result == kDeltaWriteFailed || result == kDeltaNoMemory) {
      outcome->finding = kDeltasNotWritten;
      if (!outcome->result) outcome->result = result == kDeltaNoMemory ? (int32_t)kZipNoMemory : (int32_t)kResultDeltaNotWritten;
    } else {
      outcome->finding = kDeltasDamaged;
    }
    break;
  }
  GlobalFree(work);
}
