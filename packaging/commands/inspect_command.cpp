// patchpack inspect: reads a built file back through the bootstrap's own
// container code and shows what it holds.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "reader/bootstrap_file.h"
#include "commands/cli.h"
#include "commands/commands.h"
#include "support/json.h"
#include "support/messages.h"
#include "payload/container.h"
#include "writer/signing.h"

namespace {

const char kInspectUsage[] =
    "usage: patchpack inspect [--json] FILE\n"
    "\n"
    "Reads a built bootstrap file back through the bootstrap's own container code and\n"
    "prints its UNLOAD and BIGFILE markers, the unloader image, the container\n"
    "directory (name, offset, size, volume), which volume files are present and\n"
    "the Authenticode signature of volume 0: its size and place, and whether the\n"
    "stream accounts for it (behind the data, or covered by a filler entry).\n"
    "When FILE.sha256 is there (pack writes it), every file it lists is compared\n"
    "with it: volumes of the right sizes that were swapped or changed show there.\n"
    "--json: the same facts as one JSON document on stdout.\n"
    "\n"
    "exit codes: 0 complete file, 1 not a built bootstrap file, unreadable, damaged,\n"
    "with volume files missing or of the wrong size, with a signature inside the\n"
    "data, or with a file that differs from FILE.sha256, 2 wrong usage\n";

// The text form is printed as the facts are found; the JSON form collects
// them and is written at the end, whatever the outcome.
struct Inspection {
  bool json = false;
  Json doc = Json::Object();

  void Print(const char* format, ...) PATCHPACK_PRINTF(2, 3);
  int Failure(const std::string& text) {
    doc.Set("complete", false);
    doc.Set("problem", text);
    Fail("%s", text.c_str());
    return Finish(kExitFailure);
  }
  // The signature of volume 0, as a line and as the "signature" fact.
  void Signature(const SignatureReport& s) {
    doc.Set("signature", SignatureJson(s));
    if (!s.present) {
      Print("signature:       none\n");
      return;
    }
    Print("signature:       %llu bytes at offset %llu, %s%s\n", static_cast<unsigned long long>(s.size),
          static_cast<unsigned long long>(s.offset), s.where.c_str(),
          s.accounted ? " (accounted for)" : " (not accounted for)");
  }
  // The files of the build compared with the checksum file pack wrote beside
  // it; false when one differs or is missing.
  bool Checksums(const std::string& path) {
    ChecksumCheck c = CheckChecksumFile(path);
    doc.Set("checksums", ChecksumJson(c));
    if (!c.present) {
      Print("checksums:       none (no %s): the files' contents are not compared\n", c.list.c_str());
      return true;
    }
    if (c.failures.empty()) {
      Print("checksums:       %d files match %s\n", c.matching, c.list.c_str());
      return true;
    }
    Print("checksums:       %s (%s)\n", c.failures.c_str(), c.list.c_str());
    Fail("'%s' is not as built: %s (%s)", path.c_str(), c.failures.c_str(),
                 c.list.c_str());
    return false;
  }
  int Finish(int rc) {
    if (rc == kExitOk) doc.Set("complete", true);
    if (json) doc.Write(stdout);
    return rc;
  }
};

void Inspection::Print(const char* format, ...) {
  if (json) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

}  // namespace

int RunInspectCommand(int argc, char** argv) {
  Inspection in;
  std::string file;
  int rc = ReadFileArguments("inspect", kInspectUsage, argc, argv, &in.json, &file);
  if (rc != kParsed) return rc;
  const char* path = file.c_str();

  BuiltFile b = ReadBuiltFile(path);
  in.doc.Set("file", path);
  if (b.state == BuiltState::kUnreadable) return in.Failure(BuiltProblem(b));
  in.doc.Set("size", b.size);
  in.Print("file:            %s (%lld bytes)\n", path, b.size);
  if (b.state == BuiltState::kNoMarker) return in.Failure(BuiltProblem(b));
  Json& markers = in.doc.Set("markers", Json::Object());
  markers.Set("unload", FieldJson(b.unload, b.unloaderOffset));
  markers.Set("bigfile", FieldJson(b.bigfile, b.containerOffset));
  in.Print("UNLOAD field:    \"%s\" at offset %llu -> %lld\n", b.unload.field.c_str(),
           static_cast<unsigned long long>(b.unload.at), static_cast<long long>(b.unloaderOffset));
  if (b.bigfile.found)
    in.Print("BIGFILE field:   \"%s\" at offset %llu -> %lld\n", b.bigfile.field.c_str(),
             static_cast<unsigned long long>(b.bigfile.at), static_cast<long long>(b.containerOffset));
  else
    in.Print("BIGFILE field:   none\n");
  if (b.state != BuiltState::kLoose && b.state != BuiltState::kBig) return in.Failure(BuiltProblem(b));
  Json& unloader = in.doc.Set("unloader", Json::Object());
  unloader.Set("offset", static_cast<long long>(b.unloaderOffset));
  unloader.Set("size", static_cast<long long>(b.unloaderEnd - b.unloaderOffset));
  unloader.Set("executable", b.unloaderIsExecutable);
  in.Print("unloader image:  %lld bytes at offset %lld%s\n", static_cast<long long>(b.unloaderEnd - b.unloaderOffset),
           static_cast<long long>(b.unloaderOffset), b.unloaderIsExecutable ? " (MZ executable)" : " (no MZ header)");
  if (b.state == BuiltState::kLoose) {
    in.doc.Set("mode", "loose");
    in.Print("mode:            loose (no container; the f0_* archives lie beside the file)\n");
    in.Signature(DescribeSignature(path, static_cast<uint64_t>(b.size), false, true, 0, {}));
    rc = in.Checksums(path) ? kExitOk : kExitFailure;
    if (rc != kExitOk) in.doc.Set("complete", false);
    return in.Finish(rc);
  }

  in.doc.Set("mode", "big");
  std::unique_ptr<VolumeContainer> c(new VolumeContainer);
  bool opened = c->Open(path);
  if (!opened && c->state < kContainerBadRecords)
    return in.Failure(std::string("the container of '") + path + "' cannot be read (marker, directory or its size)");
  Json& container = in.doc.Set("container", Json::Object());
  container.Set("directory_offset", c->directoryOffset);
  container.Set("volume_size", c->volumeSize);
  container.Set("volumes", c->LastVolume() + 1u);
  container.Set("single_volume", c->singleVolume);
  container.Set("header_word", c->headerWord);
  container.Set("data_start", c->dataStart);
  in.Print("mode:            big (container directory at %d)\n", c->directoryOffset);
  in.Print("volume size:     %u\n", c->volumeSize);
  in.Print("volumes:         %u%s\n", c->LastVolume() + 1u, c->singleVolume ? " (all in this file)" : "");
  in.Print("header word:     0x%08x\n", c->headerWord);
  in.Print("data start:      %u\n", c->dataStart);
  in.Print("entries:         %u\n", c->entryCount);
  in.Print("  %10s %10s %9s  %s\n", "offset", "size", "volume", "name");
  Json& entries = container.Set("entries", Json::Array());
  for (uint32_t i = 0; i < c->entryCount; ++i) {
    const ContainerEntry* e = c->entries[i];
    uint64_t start = static_cast<uint64_t>(c->dataStart) + e->offset;
    uint64_t first = start / c->volumeSize;
    uint64_t last = e->size ? (start + e->size - 1) / c->volumeSize : first;
    char volume[32];
    if (first == last)
      std::snprintf(volume, sizeof volume, "%llu", static_cast<unsigned long long>(first));
    else
      std::snprintf(volume, sizeof volume, "%llu-%llu", static_cast<unsigned long long>(first),
                    static_cast<unsigned long long>(last));
    in.Print("  %10u %10u %9s  %s\n", e->offset, e->size, volume, e->name);
    Json& j = entries.Add(Json::Object());
    j.Set("name", e->name);
    j.Set("offset", e->offset);
    j.Set("size", e->size);
    j.Set("first_volume", static_cast<unsigned long long>(first));
    j.Set("last_volume", static_cast<unsigned long long>(last));
  }
  SignatureReport signature = DescribeContainerSignature(path, static_cast<uint64_t>(b.size), *c);

  // The container's own checks of its records and volume files.
  ContainerChecks checks = CheckContainer(*c);
  std::string wrong;  // the first thing the checks find wrong
  Json& outside = container.Set("records_outside", Json::Array());
  for (const RecordState& r : checks.records) {
    if (wrong.empty()) wrong = "the data of record " + std::to_string(r.index) + " lie outside the volume stream";
    in.Print("record %u '%s': its data (%llu to %llu in the stream) lie outside the volume stream\n", r.index,
             r.name.c_str(), static_cast<unsigned long long>(r.start), static_cast<unsigned long long>(r.end));
    outside.Add(RecordJson(r));
  }
  in.Print("volume files:\n");
  Json& files = container.Set("volume_files", Json::Array());
  for (const VolumeState& v : checks.volumes) {
    bool sound = VolumeAsBuilt(v, signature);
    std::string state = sound ? std::string("present") : VolumeStateText(v);
    if (!sound && wrong.empty()) wrong = v.path + " is " + state;
    in.Print("  %5u  %s  %s\n", static_cast<unsigned>(v.volume), state.c_str(), v.path.c_str());
    files.Add(VolumeJson(v, state)).Set("present", v.fault != kVolumeMissing);
  }
  in.Signature(signature);
  rc = kExitOk;
  if (!opened) {
    container.Set("report", ReportOnOneLine(c->missingReport));
    Fail("the bootstrap would stop with:%s", c->missingReport);
    rc = kExitFailure;
  } else if (!wrong.empty()) {
    // The bootstrap would go on, but the file is not as it was built.
    Fail("'%s' is not as built: %s", path, wrong.c_str());
    rc = kExitFailure;
  }
  if (signature.present && !signature.accounted) {
    Fail("the signature of volume 0 lies %s", signature.where.c_str());
    rc = kExitFailure;
  }
  if (!in.Checksums(path)) rc = kExitFailure;
  if (rc != kExitOk) in.doc.Set("complete", false);
  return in.Finish(rc);
}
