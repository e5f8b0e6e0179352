// patchpack inspect: reads a built file back through the bootstrap's own
// container code and shows what it holds.
#include <cstdio>
#include <cstring>
#include <vector>

#include "bootstrap_file.h"
#include "commands.h"
#include "layout.h"
#include "payload/container.h"
#include "signing.h"

namespace {

const char kInspectUsage[] =
    "usage: patchpack inspect FILE\n"
    "\n"
    "Reads a built bootstrap file back through the bootstrap's own container code and\n"
    "prints its UNLOAD and BIGFILE markers, the unloader image, the container\n"
    "directory (name, offset, size, volume), which volume files are present and\n"
    "the Authenticode signature of volume 0: its size and place, and whether the\n"
    "stream accounts for it (behind the data, or covered by a filler entry).\n"
    "\n"
    "exit codes: 0 complete file, 1 not a built bootstrap file, unreadable, damaged,\n"
    "with volume files missing or with a signature inside the data, 2 wrong usage\n";

int InspectFailure(const char* format, const char* what) {
  std::fputs("patchpack inspect: ", stderr);
  std::fprintf(stderr, format, what);
  std::fputc('\n', stderr);
  return kExitFailure;
}

void PrintSignature(const SignatureReport& s) {
  if (!s.present) {
    std::printf("signature:       none\n");
    return;
  }
  std::printf("signature:       %llu bytes at offset %llu, %s%s\n", static_cast<unsigned long long>(s.size),
              static_cast<unsigned long long>(s.offset), s.where.c_str(),
              s.accounted ? " (accounted for)" : " (not accounted for)");
}

}  // namespace

int RunInspectCommand(int argc, char** argv) {
  const char* path = nullptr;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kInspectUsage, stdout);
      return kExitOk;
    }
    if (argv[i][0] == '-' && argv[i][1] != 0) {
      std::fprintf(stderr, "patchpack inspect: unknown option '%s' (patchpack inspect --help)\n", argv[i]);
      return kExitUsage;
    }
    if (path) {
      std::fprintf(stderr, "patchpack inspect: one FILE only (patchpack inspect --help)\n");
      return kExitUsage;
    }
    path = argv[i];
  }
  if (!path) {
    std::fprintf(stderr, "patchpack inspect: FILE is missing (patchpack inspect --help)\n");
    return kExitUsage;
  }

  FILE* f = std::fopen(path, "rb");
  if (!f) return InspectFailure("cannot open '%s'", path);
  std::fseek(f, 0, SEEK_END);
  long long fileSize = std::ftell(f);
  FoundField unload = FindInFile(f, kUnloadTag);
  FoundField bigfile = FindInFile(f, kBigfileTag);
  uint8_t head[2] = {0, 0};
  int64_t unloaderOffset = FieldValue(unload.field);
  int64_t containerOffset = FieldValue(bigfile.field);
  int64_t unloaderEnd = containerOffset ? containerOffset : fileSize;
  if (unloaderOffset > 0 && unloaderOffset < fileSize) {
    std::fseek(f, static_cast<long>(unloaderOffset), SEEK_SET);
    if (std::fread(head, 1, 2, f) != 2) head[0] = 0;
  }
  std::fclose(f);

  std::printf("file:            %s (%lld bytes)\n", path, fileSize);
  if (!unload.found) return InspectFailure("'%s' has no UNLOAD marker: not a bootstrap file", path);
  std::printf("UNLOAD field:    \"%s\" at offset %llu -> %lld\n", unload.field.c_str(),
              static_cast<unsigned long long>(unload.at), static_cast<long long>(unloaderOffset));
  if (bigfile.found)
    std::printf("BIGFILE field:   \"%s\" at offset %llu -> %lld\n", bigfile.field.c_str(),
                static_cast<unsigned long long>(bigfile.at), static_cast<long long>(containerOffset));
  else
    std::printf("BIGFILE field:   none\n");
  if (unloaderOffset == 0) return InspectFailure("the UNLOAD field of '%s' is not filled in: not a built bootstrap file", path);
  if (unloaderEnd <= unloaderOffset || unloaderEnd > fileSize)
    return InspectFailure("the markers of '%s' contradict the file: no unloader image between them", path);
  std::printf("unloader image:  %lld bytes at offset %lld%s\n", static_cast<long long>(unloaderEnd - unloaderOffset),
              static_cast<long long>(unloaderOffset), head[0] == 'M' && head[1] == 'Z' ? " (MZ executable)" : " (no MZ header)");
  if (containerOffset == 0) {
    std::printf("mode:            loose (no container; the f0_* archives lie beside the file)\n");
    PrintSignature(DescribeSignature(path, static_cast<uint64_t>(fileSize), false, true, 0, {}));
    return kExitOk;
  }

  VolumeContainer* c = new VolumeContainer;
  bool opened = c->Open(path);
  int rc = kExitOk;
  if (!opened && c->state < kContainerBadRecords) {
    delete c;
    return InspectFailure("the container of '%s' cannot be read (marker, directory or its size)", path);
  }
  std::printf("mode:            big (container directory at %d)\n", c->directoryOffset);
  std::printf("volume size:     %u\n", c->volumeSize);
  std::printf("volumes:         %u%s\n", c->LastVolume() + 1u, c->singleVolume ? " (all in this file)" : "");
  std::printf("header word:     0x%08x\n", c->headerWord);
  std::printf("data start:      %u\n", c->dataStart);
  std::printf("entries:         %u\n", c->entryCount);
  std::printf("  %10s %10s %9s  %s\n", "offset", "size", "volume", "name");
  for (uint32_t i = 0; i < c->entryCount; ++i) {
    const ContainerEntry* e = c->entries[i];
    uint64_t start = static_cast<uint64_t>(c->dataStart) + e->offset;
    uint64_t first = start / c->volumeSize;
    uint64_t last = e->size ? (start + e->size - 1) / c->volumeSize : first;
    char volume[32];
    if (first == last) std::snprintf(volume, sizeof volume, "%llu", static_cast<unsigned long long>(first));
    else std::snprintf(volume, sizeof volume, "%llu-%llu", static_cast<unsigned long long>(first), static_cast<unsigned long long>(last));
    std::printf("  %10u %10u %9s  %s\n", e->offset, e->size, volume, e->name);
  }
  std::printf("volume files:\n");
  if (c->singleVolume) {
    std::printf("  %5u  present  %s\n", 0u, path);
  } else {
    for (uint32_t n = 0; n <= c->LastVolume(); ++n) {
      const char* name = c->VolumeName(static_cast<uint16_t>(n));
      FILE* v = std::fopen(name, "rb");
      if (v) std::fclose(v);
      std::printf("  %5u  %s  %s\n", n, v ? "present" : "missing", name);
    }
  }
  std::vector<StreamEntry> stream;
  for (uint32_t i = 0; i < c->entryCount; ++i) {
    uint64_t start = static_cast<uint64_t>(c->dataStart) + c->entries[i]->offset;
    stream.push_back({start, start + c->entries[i]->size, c->entries[i]->name});
  }
  SignatureReport signature = DescribeSignature(path, static_cast<uint64_t>(fileSize), true, c->singleVolume,
                                                stream.empty() ? c->dataStart : stream.back().end, stream);
  PrintSignature(signature);
  if (!opened) {
    std::fprintf(stderr, "patchpack inspect: the bootstrap would stop with:%s\n", c->missingReport);
    rc = kExitFailure;
  }
  if (signature.present && !signature.accounted) {
    std::fprintf(stderr, "patchpack inspect: the signature of volume 0 lies %s\n", signature.where.c_str());
    rc = kExitFailure;
  }
  delete c;
  return rc;
}
