// patchpack inspect: reads a built file back through the bootstrap's own
// container code and shows what it holds.
#include <cstdio>
#include <cstring>
#include <string>

#include "bootstrap_file.h"
#include "commands.h"
#include "layout.h"
#include "payload/container.h"

namespace {

const char kInspectUsage[] =
    "usage: patchpack inspect FILE\n"
    "\n"
    "Reads a built bootstrap file back through the bootstrap's own container code and\n"
    "prints its UNLOAD and BIGFILE markers, the unloader image, the container\n"
    "directory (name, offset, size, volume) and which volume files are present.\n"
    "\n"
    "exit codes: 0 complete file, 1 not a built bootstrap file, unreadable, damaged\n"
    "or with volume files missing, 2 wrong usage\n";

int InspectFailure(const std::string& text) {
  std::fprintf(stderr, "patchpack inspect: %s\n", text.c_str());
  return kExitFailure;
}

}  // namespace

// argv holds only what follows the command name, so the loop starts at 0. The report is printed
// step by step, and a state that makes the next step meaningless ends it there; a damaged file
// thus still shows what could be read before the failure.
int RunInspectCommand(int argc, char** argv) {
  const char* path = nullptr;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kInspectUsage, stdout);
      return kExitOk;
    }
    // A lone "-" is not an option and is taken as a file name.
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

  BuiltFile b = ReadBuiltFile(path);
  // Checked before the first line of the report, because an unreadable file has no size to show.
  if (b.state == BuiltState::kUnreadable) return InspectFailure(BuiltProblem(b));
  std::printf("file:            %s (%lld bytes)\n", path, b.size);
  if (b.state == BuiltState::kNoMarker) return InspectFailure(BuiltProblem(b));
  std::printf("UNLOAD field:    \"%s\" at offset %llu -> %lld\n", b.unload.field.c_str(),
              static_cast<unsigned long long>(b.unload.at), static_cast<long long>(b.unloaderOffset));
  if (b.bigfile.found)
    std::printf("BIGFILE field:   \"%s\" at offset %llu -> %lld\n", b.bigfile.field.c_str(),
                static_cast<unsigned long long>(b.bigfile.at), static_cast<long long>(b.containerOffset));
  else
    std::printf("BIGFILE field:   none\n");
  // The marker fields are already printed here, so the user can compare their text with the
  // problem reported. Past this line the file is either loose or big.
  if (b.state != BuiltState::kLoose && b.state != BuiltState::kBig) return InspectFailure(BuiltProblem(b));
  std::printf("unloader image:  %lld bytes at offset %lld%s\n", static_cast<long long>(b.unloaderEnd - b.unloaderOffset),
              static_cast<long long>(b.unloaderOffset), b.unloaderIsExecutable ? " (MZ executable)" : " (no MZ header)");
  // A loose file ends with the unloader image, so there is no container to open.
  if (b.state == BuiltState::kLoose) {
    std::printf("mode:            loose (no container; the f0_* archives lie beside the file)\n");
    return kExitOk;
  }

  VolumeContainer* c = new VolumeContainer;
  bool opened = c->Open(path);
  int rc = kExitOk;
  // Open can also fail after it has read the directory, for instance over missing volume files.
  // Only a failure with neither entries nor a report ends here; otherwise the listing goes on and
  // the failure is told at the end.
  if (!opened && c->entryCount == 0 && c->missingReport[0] == 0) {
    delete c;
    return InspectFailure(std::string("the container of '") + path + "' cannot be read (marker, directory or its size)");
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
    // Entry offsets count from the start of the data, but volumes are cut from the whole stream,
    // headers included, so dataStart is added before dividing.
    uint64_t start = static_cast<uint64_t>(c->dataStart) + e->offset;
    uint64_t first = start / c->volumeSize;
    // The last byte decides the last volume. With start 1500, size 600 and volumes of 1000 bytes,
    // the last byte is 2099 and the entry spans "1-2". An empty entry has no last byte and stays
    // in its first volume.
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
    // The counter is wider than 16 bits because the last volume can be 65535; a 16-bit counter
    // would wrap to 0 and the loop would not end.
    for (uint32_t n = 0; n <= c->LastVolume(); ++n) {
      const char* name = c->VolumeName(static_cast<uint16_t>(n));
      // Present means that the file can be opened for reading; its size and contents are not
      // looked at.
      FILE* v = std::fopen(name, "rb");
      if (v) std::fclose(v);
      std::printf("  %5u  %s  %s\n", n, v ? "present" : "missing", name);
    }
  }
  // The full listing has been printed, yet the exit code still has to say that the file is not
  // complete.
  if (!opened) {
    std::fprintf(stderr, "patchpack inspect: the bootstrap would stop with:%s\n", c->missingReport);
    rc = kExitFailure;
  }
  delete c;
  return rc;
}
