// patchpack inspect: reads a built file back through the bootstrap's own
// container code and shows what it holds.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "reader/bootstrap_file.h"
#include "commands/cli.h"
#include "commands/code_pages.h"
#include "commands/commands.h"
#include "commands/json_forms.h"
#include "support/json.h"
#include "support/messages.h"
#include "host/host_files.h"
#include "payload/container.h"
#include "payload/delta/index.h"
#include "reader/payload_files.h"
#include "writer/signing.h"

namespace {

const char kInspectUsage[] =
    "usage: patchpack inspect [--json] [--codepage N] [--oem-codepage N] FILE\n"
    "\n"
    "Reads a built bootstrap file back through the bootstrap's own container code and\n"
    "prints its UNLOAD and BIGFILE markers, the unloader image, the container\n"
    "directory (name, offset, size, volume), which volume files are present and\n"
    "the Authenticode signature of volume 0: its size and place, and whether the\n"
    "stream accounts for it (behind the data, or covered by a filler entry).\n"
    "When the payload has a deltas' index (~deltas.idx, an entry or a file beside\n"
    "FILE), each target it names: its new size and CRC-32, each delta with its\n"
    "counterpart (the installed file), the counterpart's size and CRC-32 and the\n"
    "delta's size, and its whole copy; then the planned reuse files.\n"
    "When FILE.sha256 is there (pack writes it), every file it lists is compared\n"
    "with it: volumes of the right sizes that were swapped or changed show there.\n"
    "--json: the same facts as one JSON document on stdout. Names are read in the\n"
    "code pages FILE.sha256 records (1252 and 850 without them) unless named:\n"
    KES_CODE_PAGE_USAGE
    "\n"
    "exit codes: 0 complete file, 1 not a built bootstrap file, unreadable, damaged,\n"
    "with volume files missing or of the wrong size, with a signature inside the\n"
    "data, with a damaged deltas' index, or with a file that differs from\n"
    "FILE.sha256, 2 wrong usage\n";

// Everything inspect finds, each fact filled in as far as the reading got; the
// text and the JSON form are both rendered from it.
struct ContainerEntryFacts {
  std::string name;
  uint32_t offset = 0, size = 0;
  // Volume numbers counted from 0, both inclusive. They are 64 bits wide because they come from a
  // stream position that is the sum of two 32-bit values.
  uint64_t firstVolume = 0, lastVolume = 0;
};

struct VolumeFacts {
  VolumeState volume;
  std::string state;  // "present" when as built, else what is wrong
};

// The integrity record as the container read it.
struct IntegrityFacts {
  // kNotRead and kNone differ: the first says that reading stopped too early to tell whether there
  // is a record, the second that there is none. The fields below are filled only for kPresent.
  enum State { kNotRead, kNone, kDamaged, kPresent } state = kNotRead;
  std::string name;
  uint32_t size = 0, directoryCrc = 0;
  struct Entry {
    std::string name;
    bool checked = false;  // false: the record itself, or the signature's place
    bool isRecord = false;
    uint32_t crc = 0;
  };
  std::vector<Entry> entries;
  struct Window {
    uint32_t volume = 0, start = 0, end = 0, crc = 0;
  };
  std::vector<Window> volumes;
  // Version 2: the second part's images' CRCs and each payload archive's guarded tail.
  struct Guards {
    // imagesSound means something only while present is true; its default of true is no finding.
    bool present = false, imagesSound = true;
    uint32_t imageCrc = 0, unloaderCrc = 0;
    struct Tail {
      std::string name;
      uint32_t start = 0, crc = 0;
    };
    std::vector<Tail> tails;
  } guards;
};

// The flags containerRead, signatureKnown, checksumsKnown and deltasKnown say which parts Inspect
// reached. Both renderers test them before they use the matching fields, so a new fact that can go
// unread needs a flag of its own, or its default would be shown as a finding.
struct InspectReport {
  std::string path;
  BuiltFile built;
  std::string mode;                 // "loose", "big", or empty when the markers stop the reading
  bool containerRead = false;       // big mode: the container's directory was read
  int32_t directoryOffset = 0;
  uint32_t volumeSize = 0, volumes = 0, headerWord = 0, dataStart = 0;
  bool singleVolume = false;
  std::vector<ContainerEntryFacts> entries;
  std::vector<RecordState> recordsOutside;
  std::vector<VolumeFacts> volumeFiles;
  IntegrityFacts integrity;
  std::string containerReport;      // when the bootstrap would stop: its report on one line
  bool signatureKnown = false;
  SignatureReport signature;
  bool checksumsKnown = false;
  ChecksumCheck checksums;
  std::vector<std::string> strays;  // loose mode: f0_* beside the file that the checksum list does not name
  bool deltasKnown = false, indexPresent = false;
  std::string indexLabel;           // where the index lies
  DeltaIndexRecords index;
  std::string problem;              // why the file could not be read to its end
  bool complete = false;
};

// The markers and the unloader image; false, with r.problem, when the file
// is no built file.
bool ReadMarkers(InspectReport& r) {
  // The built file is kept even when this returns false, so the renderers can still show its size
  // and whatever markers were found.
  r.built = ReadBuiltFile(r.path);
  if (r.built.state != BuiltState::kLoose && r.built.state != BuiltState::kBig) {
    r.problem = BuiltProblem(r.built);
    return false;
  }
  // mode is set only for these two states, and the renderers take an empty mode to mean that
  // nothing past the markers may be shown.
  r.mode = r.built.state == BuiltState::kLoose ? "loose" : "big";
  return true;
}

// The first volume an entry's data touch, and the last.
void PlaceEntry(const VolumeContainer& c, const ContainerEntry& e, ContainerEntryFacts* out) {
  // Offsets count from dataStart, not from the start of the stream. The cast comes before the
  // addition so that the sum cannot wrap at 32 bits.
  uint64_t start = static_cast<uint64_t>(c.dataStart) + e.offset;
  out->name = e.name;
  out->offset = e.offset;
  out->size = e.size;
  // With volumeSize 1000, dataStart 100, offset 950 and size 1000, start is 1050, so the entry
  // begins in volume 1 and ends in 2049 / 1000 = volume 2. volumeSize must not be 0 here.
  out->firstVolume = start / c.volumeSize;
  // The last byte is at start + size - 1. Without the - 1, an entry of 1000 bytes at 1000 would
  // seem to reach volume 2 though it ends at byte 1999 in volume 1. An empty entry has no last
  // byte, so it stays in its first volume.
  out->lastVolume = e.size ? (start + e.size - 1) / c.volumeSize : out->firstVolume;
}

void ReadIntegrity(const VolumeContainer& c, IntegrityFacts* out) {
  // Damage is tested first, since a damaged record must be reported as such and not fall into the
  // test for a record that is not there.
  if (c.state == kContainerBadIntegrity) {
    out->state = IntegrityFacts::kDamaged;
    return;
  }
  if (!c.Integrity()) {
    // This relies on the order of the container states. A usable container, or one refused at a
    // state after kContainerBadIntegrity, got past the integrity step, so no record there means
    // the file has none. An earlier refusal proves nothing about the record.
    bool read = c.state == kContainerUsable || c.state >= kContainerBadIntegrity;
    out->state = read ? IntegrityFacts::kNone : IntegrityFacts::kNotRead;
    return;
  }
  out->state = IntegrityFacts::kPresent;
  const ContainerEntry* record = c.entries[c.integrityIndex];
  out->name = record->name;
  out->size = record->size;
  out->directoryCrc = c.directoryCrc;
  for (uint32_t i = 0; i < c.entryCount; ++i) {
    IntegrityFacts::Entry e;
    e.name = c.entries[i]->name;
    e.checked = c.EntryChecked(i);
    e.isRecord = i == c.integrityIndex;
    // The CRC is asked for only when the entry is checked. Otherwise crc stays 0, which is not a
    // value to show: the text prints a dash and the JSON leaves the key out.
    if (e.checked) e.crc = c.EntryCrc(i);
    out->entries.push_back(e);
  }
  // LastVolume is a volume number and not a count, hence <=: when it is 2, the windows of volumes
  // 0, 1 and 2 are listed.
  for (uint32_t n = 0; n <= c.LastVolume(); ++n) {
    StreamSpan w = IntegrityWindow(n, c.volumeSize, static_cast<uint32_t>(c.directoryOffset),
                                   static_cast<uint32_t>(c.DataEnd()));
    out->volumes.push_back(IntegrityFacts::Window{n, w.start, w.end, c.VolumeCrc(n)});
  }
  // A record without the second part ends here with guards.present false, which the JSON form
  // reports as version 1.
  if (!c.Guards()) return;
  IntegrityFacts::Guards& g = out->guards;
  g.present = true;
  // A failed image check does not stop the facts from being gathered: the CRCs and tails are still
  // copied, and the renderers add that the images fail them.
  g.imagesSound = c.state != kContainerBadImages;
  g.imageCrc = LittleWord(c.Guards() + 20);
  g.unloaderCrc = LittleWord(c.Guards() + 24);
  for (uint32_t i = 0; i < c.entryCount; ++i) {
    // Only names that begin with exactly "f0_" get a tail; other entries are passed over, so tails
    // can be shorter than the entry list.
    if (std::strncmp(c.entries[i]->name, "f0_", 3) == 0)
      g.tails.push_back(IntegrityFacts::Guards::Tail{c.entries[i]->name, c.TailStart(i), c.TailCrc(i)});
  }
}

std::string Hex(uint32_t v) {
  // The text needs 11 bytes with its terminator, as two for the prefix and eight digits are always
  // written: 255 gives 0x000000ff.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

// The container: its directory, the records and volume files its own checks
// find wrong, the signature of volume 0. Returns the first thing that is not
// as built (empty when all is), or sets r.problem when the directory cannot
// be read.
std::string ReadContainer(InspectReport& r, VolumeContainer& c) {
  bool opened = c.Open(r.path.c_str());
  // The order of the states matters here too. Below kContainerBadRecords the directory was not
  // read, so there is nothing to list. From that state on the directory is usable even though the
  // bootstrap would refuse the file, and reading goes on to show what is wrong.
  if (!opened && c.state < kContainerBadRecords) {
    // The empty string returned here does not mean that all is as built, so the caller has to look
    // at r.problem before it looks at the result.
    r.problem = "the container of '" + r.path + "' cannot be read (marker, directory or its size)";
    return std::string();
  }
  r.containerRead = true;
  r.directoryOffset = c.directoryOffset;
  r.volumeSize = c.volumeSize;
  r.volumes = c.LastVolume() + 1u;
  r.singleVolume = c.singleVolume;
  r.headerWord = c.headerWord;
  r.dataStart = c.dataStart;
  for (uint32_t i = 0; i < c.entryCount; ++i) {
    r.entries.emplace_back();
    PlaceEntry(c, *c.entries[i], &r.entries.back());
  }
  ReadIntegrity(c, &r.integrity);
  // The signature has to be described before the volumes are judged, because VolumeAsBuilt weighs
  // each volume against r.signature.
  r.signature = DescribeContainerSignature(r.path, static_cast<uint64_t>(r.built.size), c);
  r.signatureKnown = true;
  ContainerChecks checks = CheckContainer(c);
  std::string wrong;
  r.recordsOutside = checks.records;
  // Only the first fault goes into the returned text, and a record outside the stream comes before
  // a volume fault. The full lists stay in recordsOutside and volumeFiles.
  if (!checks.records.empty())
    wrong = "the data of record " + std::to_string(checks.records[0].index) + " lie outside the volume stream";
  for (const VolumeState& v : checks.volumes) {
    bool sound = VolumeAsBuilt(v, r.signature);
    std::string state = sound ? std::string("present") : VolumeStateText(v);
    if (!sound && wrong.empty()) wrong = v.path + " is " + state;
    r.volumeFiles.push_back(VolumeFacts{v, state});
  }
  // Inspect takes a filled containerReport to mean that the bootstrap would stop, so it is copied
  // only when Open failed.
  if (!opened) r.containerReport = c.missingReport;
  return wrong;
}

// The deltas' index of the payload, when it has one; false after the
// message when it is damaged or cannot be read.
bool ReadDeltas(InspectReport& r, VolumeContainer* c) {
  ScratchDirectory scratch;
  // The scratch folder is required only with a container. For a loose file c is null, and a
  // scratch folder that could not be made does not end the reading here.
  if (c && scratch.Path().empty()) return Fail("%s", scratch.Problem().c_str());
  PayloadFiles files(r.path, c, scratch.Path());
  std::string why;
  r.indexLabel = files.Label(kDeltaIndexName);
  bool read = ReadPayloadDeltaIndex(files, &r.indexPresent, &r.index, &why);
  // After a failed read deltasKnown stays false, so that a partly filled index is never rendered.
  // A payload that simply has no index is a good read with indexPresent false.
  r.deltasKnown = read;
  if (!read) Fail("%s", why.c_str());
  return read;
}

// Reads everything there is to know of the file at r.path; returns the exit
// code. The failures are said on stderr as they are found.
int Inspect(InspectReport& r) {
  // Without markers there is no layout to follow, so this ends the run. Most later faults only set
  // rc and let the reading go on, so that one run reports as much as it can; the other early
  // return is for a container whose directory cannot be read.
  if (!ReadMarkers(r)) {
    Fail("%s", r.problem.c_str());
    return kExitFailure;
  }
  int rc = kExitOk;
  if (r.mode == "loose") {
    r.signature = DescribeSignature(r.path.c_str(), static_cast<uint64_t>(r.built.size), false, true, 0, {});
    r.signatureKnown = true;
  } else {
    std::unique_ptr<VolumeContainer> c(new VolumeContainer);
    std::string wrong = ReadContainer(r, *c);
    // This comes before the use of wrong, which is also empty when the directory could not be
    // read.
    if (!r.problem.empty()) {
      Fail("%s", r.problem.c_str());
      return kExitFailure;
    }
    // When the bootstrap would stop, its own report is the message and wrong is not printed as
    // well. wrong matters for a file that opens but still differs from what was built.
    if (!r.containerReport.empty()) {
      Fail("the bootstrap would stop with:%s", r.containerReport.c_str());
      rc = kExitFailure;
    } else if (!wrong.empty()) {
      // The bootstrap would go on, but the file is not as it was built.
      Fail("'%s' is not as built: %s", r.path.c_str(), wrong.c_str());
      rc = kExitFailure;
    }
    // This is tested apart from the chain above, so a misplaced signature is reported even when a
    // container fault has been said already.
    if (r.signature.present && !r.signature.accounted) {
      Fail("the signature of volume 0 lies %s", r.signature.where.c_str());
      rc = kExitFailure;
    }
    // The index is read out of the container only when the container opened without a report.
    // Otherwise deltasKnown stays false and the output has no deltas part, rather than claiming
    // that there are none.
    if (r.containerReport.empty() && !ReadDeltas(r, c.get())) rc = kExitFailure;
  }
  // A loose file has no container to read entries from, hence the null pointer.
  if (r.mode == "loose" && !ReadDeltas(r, nullptr)) rc = kExitFailure;
  // The files of the build compared with the checksum file pack wrote beside it.
  r.checksums = CheckChecksumFile(r.path);
  r.checksumsKnown = true;
  // A checksum file that is not there is no failure: the exit code is left alone and the text
  // output says that the contents were not compared.
  if (r.checksums.present && !r.checksums.failures.empty()) {
    Fail("'%s' is not as built: %s (%s)", r.path.c_str(), r.checksums.failures.c_str(), r.checksums.list.c_str());
    rc = kExitFailure;
  }
  // StrayArchives takes the checksum result, so it has to run after CheckChecksumFile. In big mode
  // strays stays empty and the loop below does nothing.
  if (r.mode == "loose") r.strays = StrayArchives(r.path, r.checksums);
  for (const std::string& name : r.strays) {
    Fail("'%s' lies beside '%s' and the bootstrap unpacks it, but %s does not name it", name.c_str(), r.path.c_str(),
         r.checksums.list.c_str());
    rc = kExitFailure;
  }
  // complete mirrors the exit code. The early returns above never get here and leave it at its
  // default of false.
  r.complete = rc == kExitOk;
  return rc;
}

bool MarkersKnown(const InspectReport& r) {
  // This is wider than a filled mode: a file can have markers and still be refused, and then its
  // marker fields are shown while everything after them is left out.
  return r.built.state != BuiltState::kUnreadable && r.built.state != BuiltState::kNoMarker;
}

void PrintIntegrity(const IntegrityFacts& f) {
  // The first three states return from within the switch, so the code after it can rely on a
  // record that was read.
  switch (f.state) {
    case IntegrityFacts::kNotRead:
      std::printf("integrity:       not read (the container is refused before it)\n");
      return;
    case IntegrityFacts::kNone:
      std::printf("integrity:       none (a file made without an integrity record)\n");
      return;
    case IntegrityFacts::kDamaged:
      std::printf("integrity:       damaged (out of place, of the wrong size, or its CRCs disagree with it or the "
                  "directory)\n");
      return;
    case IntegrityFacts::kPresent:
      break;
  }
  std::printf("integrity:       '%s', %u bytes; directory CRC-32 %s\n", f.name.c_str(), f.size,
              Hex(f.directoryCrc).c_str());
  std::printf("  %10s  %s\n", "crc-32", "entry");
  for (const IntegrityFacts::Entry& e : f.entries) {
    if (e.checked)
      std::printf("  %10s  %s\n", Hex(e.crc).c_str(), e.name.c_str());
    else
      std::printf("  %10s  %s (%s)\n", "-", e.name.c_str(),
                  e.isRecord ? "the record itself" : "the signature's place, written by the signer");
  }
  std::printf("  %10s  %s\n", "crc-32", "volume: its first bytes in the stream");
  for (const IntegrityFacts::Window& w : f.volumes)
    std::printf("  %10s  %u: %u to %u\n", Hex(w.crc).c_str(), w.volume, w.start, w.end);
  // Records without a second part stop here, before guard fields that still hold their defaults.
  if (!f.guards.present) return;
  std::printf("second part:     '%s'; bootstrap image CRC-32 %s, unloader image %s%s\n", kGuardsEntryName,
              Hex(f.guards.imageCrc).c_str(), Hex(f.guards.unloaderCrc).c_str(),
              f.guards.imagesSound ? "" : " (the images fail them: damaged)");
  std::printf("  %10s  %s\n", "crc-32", "archive: its central directory and end record, from");
  for (const IntegrityFacts::Guards::Tail& t : f.guards.tails)
    std::printf("  %10s  %s: %u\n", Hex(t.crc).c_str(), t.name.c_str(), t.start);
}

void PrintDeltas(const InspectReport& r) {
  // The caller has already tested deltasKnown, so a false indexPresent here really means that the
  // payload has no index.
  if (!r.indexPresent) {
    std::printf("deltas:          none (no %s)\n", kDeltaIndexName);
    return;
  }
  std::printf("deltas:          %s: %u targets, %u planned reuse files\n", r.indexLabel.c_str(),
              static_cast<unsigned>(r.index.targets.size()), static_cast<unsigned>(r.index.reuse.size()));
  for (const DeltaTargetRecord& t : r.index.targets) {
    // The last two %s belong together: with a whole copy they print its label and name, and
    // without one both are empty and the line ends after the CRC.
    std::printf("  target %s: %u bytes, CRC-32 %s%s%s\n", t.target.c_str(), t.newSize, Hex(t.newCrc).c_str(),
                t.whole.empty() ? "" : ", whole copy ", t.whole.c_str());
    for (const DeltaSourceRecord& s : t.sources)
      std::printf("    %10u  %s against %s (%u bytes, CRC-32 %s)\n", s.deltaSize, s.delta.c_str(),
                  s.counterpart.c_str(), s.oldSize, Hex(s.oldCrc).c_str());
  }
  for (const ReuseRecord& u : r.index.reuse)
    std::printf("  reuse  %s: %u bytes, CRC-32 %s\n", u.name.c_str(), u.size, Hex(u.crc).c_str());
}

void PrintText(const InspectReport& r) {
  const BuiltFile& b = r.built;
  // Output stops in steps, as far as the reading got: nothing for an unreadable file, only the
  // size when no marker was found, and only the markers when mode is empty. Inspect has already
  // put the reason on stderr.
  if (b.state == BuiltState::kUnreadable) return;
  std::printf("file:            %s (%lld bytes)\n", r.path.c_str(), b.size);
  if (!MarkersKnown(r)) return;
  std::printf("UNLOAD field:    \"%s\" at offset %llu -> %lld\n", b.unload.field.c_str(),
              static_cast<unsigned long long>(b.unload.at), static_cast<long long>(b.unloaderOffset));
  if (b.bigfile.found)
    std::printf("BIGFILE field:   \"%s\" at offset %llu -> %lld\n", b.bigfile.field.c_str(),
                static_cast<unsigned long long>(b.bigfile.at), static_cast<long long>(b.containerOffset));
  else
    std::printf("BIGFILE field:   none\n");
  if (r.mode.empty()) return;
  std::printf("unloader image:  %lld bytes at offset %lld%s\n", static_cast<long long>(b.unloaderEnd - b.unloaderOffset),
              static_cast<long long>(b.unloaderOffset), b.unloaderIsExecutable ? " (MZ executable)" : " (no MZ header)");
  if (r.mode == "loose") {
    // A big file whose directory could not be read matches neither branch, so no container lines
    // with default values are printed.
    std::printf("mode:            loose (no container; the f0_* archives lie beside the file)\n");
  } else if (r.containerRead) {
    std::printf("mode:            big (container directory at %d)\n", r.directoryOffset);
    std::printf("volume size:     %u\n", r.volumeSize);
    std::printf("volumes:         %u%s\n", r.volumes, r.singleVolume ? " (all in this file)" : "");
    std::printf("header word:     0x%08x\n", r.headerWord);
    std::printf("data start:      %u\n", r.dataStart);
    std::printf("entries:         %u\n", static_cast<unsigned>(r.entries.size()));
    std::printf("  %10s %10s %9s  %s\n", "offset", "size", "volume", "name");
    for (const ContainerEntryFacts& e : r.entries) {
      std::string volume = std::to_string(e.firstVolume);
      // An entry within one volume shows a single number and one that crosses a boundary shows a
      // range: volumes 1 to 2 print as 1-2.
      if (e.lastVolume != e.firstVolume) volume += "-" + std::to_string(e.lastVolume);
      std::printf("  %10u %10u %9s  %s\n", e.offset, e.size, volume.c_str(), e.name.c_str());
    }
    PrintIntegrity(r.integrity);
    for (const RecordState& rec : r.recordsOutside)
      std::printf("record %u '%s': its data (%llu to %llu in the stream) lie outside the volume stream\n", rec.index,
                  rec.name.c_str(), static_cast<unsigned long long>(rec.start),
                  static_cast<unsigned long long>(rec.end));
    std::printf("volume files:\n");
    for (const VolumeFacts& v : r.volumeFiles)
      std::printf("  %5u  %s  %s\n", static_cast<unsigned>(v.volume.volume), v.state.c_str(), v.volume.path.c_str());
  }
  // The parts from here on apply to both modes, each behind its own flag.
  if (r.deltasKnown) PrintDeltas(r);
  if (r.signatureKnown) {
    const SignatureReport& s = r.signature;
    if (!s.present)
      std::printf("signature:       none\n");
    else
      std::printf("signature:       %llu bytes at offset %llu, %s%s\n", static_cast<unsigned long long>(s.size),
                  static_cast<unsigned long long>(s.offset), s.where.c_str(),
                  s.accounted ? " (accounted for)" : " (not accounted for)");
  }
  if (r.checksumsKnown) {
    const ChecksumCheck& c = r.checksums;
    if (!c.present)
      std::printf("checksums:       none (no %s): the files' contents are not compared\n", c.list.c_str());
    else if (c.failures.empty())
      std::printf("checksums:       %d files match %s\n", c.matching, c.list.c_str());
    else
      std::printf("checksums:       %s (%s)\n", c.failures.c_str(), c.list.c_str());
    for (const std::string& name : r.strays)
      std::printf("beside:          %s: not in %s, but the bootstrap unpacks it\n", name.c_str(), c.list.c_str());
  }
}

Json ContainerJson(const InspectReport& r) {
  Json container = Json::Object();
  container.Set("directory_offset", r.directoryOffset);
  container.Set("volume_size", r.volumeSize);
  container.Set("volumes", r.volumes);
  container.Set("single_volume", r.singleVolume);
  container.Set("header_word", r.headerWord);
  container.Set("data_start", r.dataStart);
  // Set and Add return the value where it lies in the document, so it can be filled in place. Each
  // such reference is finished with before its parent gets another member; keep to that order when
  // adding keys.
  Json& entries = container.Set("entries", Json::Array());
  for (const ContainerEntryFacts& e : r.entries) {
    Json& j = entries.Add(Json::Object());
    j.Set("name", e.name);
    j.Set("offset", e.offset);
    j.Set("size", e.size);
    j.Set("first_volume", static_cast<unsigned long long>(e.firstVolume));
    j.Set("last_volume", static_cast<unsigned long long>(e.lastVolume));
  }
  Json& outside = container.Set("records_outside", Json::Array());
  for (const RecordState& rec : r.recordsOutside) outside.Add(RecordJson(rec));
  Json& files = container.Set("volume_files", Json::Array());
  // present only says that the volume is there. A volume with another fault has present true, and
  // its state text tells what is wrong with it.
  for (const VolumeFacts& v : r.volumeFiles)
    files.Add(VolumeJson(v.volume, v.state)).Set("present", v.volume.fault != kVolumeMissing);
  if (!r.containerReport.empty()) container.Set("report", ReportOnOneLine(r.containerReport.c_str()));
  const IntegrityFacts& f = r.integrity;
  // This object is written in every case. A record that was not read and a file without one look
  // the same here, with present false and nothing more; a damaged record also gets damaged true.
  Json& integrity = container.Set("integrity", Json::Object());
  integrity.Set("present", f.state == IntegrityFacts::kPresent);
  if (f.state == IntegrityFacts::kDamaged) integrity.Set("damaged", true);
  if (f.state == IntegrityFacts::kPresent) {
    integrity.Set("name", f.name);
    integrity.Set("size", f.size);
    integrity.Set("directory_crc", Hex(f.directoryCrc));
    Json& list = integrity.Set("entries", Json::Array());
    for (const IntegrityFacts::Entry& e : f.entries) {
      Json& j = list.Add(Json::Object());
      j.Set("name", e.name);
      // An entry without a crc key is one the record does not check. Readers of the JSON have to
      // allow for the missing key.
      if (e.checked) j.Set("crc", Hex(e.crc));
    }
    Json& windows = integrity.Set("volumes", Json::Array());
    for (const IntegrityFacts::Window& w : f.volumes) {
      Json& j = windows.Add(Json::Object());
      j.Set("volume", w.volume);
      j.Set("start", w.start);
      j.Set("end", w.end);
      j.Set("crc", Hex(w.crc));
    }
    // The version is worked out from whether the second part was read: 2 with it, 1 without.
    integrity.Set("version", f.guards.present ? 2 : 1);
    if (f.guards.present) {
      Json& g = integrity.Set("second_part", Json::Object());
      g.Set("bootstrap_image_crc", Hex(f.guards.imageCrc));
      g.Set("unloader_image_crc", Hex(f.guards.unloaderCrc));
      g.Set("images_sound", f.guards.imagesSound);
      Json& tails = g.Set("archive_tails", Json::Array());
      for (const IntegrityFacts::Guards::Tail& t : f.guards.tails) {
        Json& j = tails.Add(Json::Object());
        j.Set("name", t.name);
        j.Set("start", t.start);
        j.Set("crc", Hex(t.crc));
      }
    }
  }
  return container;
}

void PrintJson(const InspectReport& r) {
  const BuiltFile& b = r.built;
  Json doc = Json::Object();
  doc.Set("file", r.path);
  // Keys are left out, not written as zero or null, when their fact is unknown. An unreadable file
  // therefore has no size, markers, mode or container.
  if (b.state != BuiltState::kUnreadable) doc.Set("size", b.size);
  if (MarkersKnown(r)) {
    Json& markers = doc.Set("markers", Json::Object());
    markers.Set("unload", FieldJson(b.unload, b.unloaderOffset));
    markers.Set("bigfile", FieldJson(b.bigfile, b.containerOffset));
  }
  if (!r.mode.empty()) {
    Json& unloader = doc.Set("unloader", Json::Object());
    unloader.Set("offset", static_cast<long long>(b.unloaderOffset));
    unloader.Set("size", static_cast<long long>(b.unloaderEnd - b.unloaderOffset));
    unloader.Set("executable", b.unloaderIsExecutable);
    doc.Set("mode", r.mode);
  }
  if (r.containerRead) doc.Set("container", ContainerJson(r));
  if (r.signatureKnown) doc.Set("signature", SignatureJson(r.signature));
  if (r.checksumsKnown) doc.Set("checksums", ChecksumJson(r.checksums));
  if (r.deltasKnown) {
    // No deltas key means that the index was not read. A payload without an index gets an object
    // holding only index_present false, and one with an index gets its records, index_present true
    // and where it lies.
    Json& d = doc.Set("deltas", r.indexPresent ? DeltaIndexJson(r.index) : Json::Object());
    d.Set("index_present", r.indexPresent);
    if (r.indexPresent) d.Set("index", r.indexLabel);
  }
  doc.Set("complete", r.complete);
  // problem is set only when reading had to stop. Other faults leave complete false and are
  // spelled out on stderr or in their own parts.
  if (!r.problem.empty()) doc.Set("problem", r.problem);
  doc.Write(stdout);
}

}  // namespace

int RunInspectCommand(int argc, char** argv) {
  InspectReport report;
  bool json = false;
  TargetCodePages codePages;
  int rc = ReadFileArguments("inspect", kInspectUsage, argc, argv, &json, &report.path, &codePages);
  if (rc != kParsed) return rc;
  // The code pages have to be set before Inspect, because names are read in them. The path must be
  // known first, as the pages may come from its checksum file.
  UseCodePagesFor(report.path, codePages);
  // The report is printed after a failure too, with whatever was read, and the exit code stays the
  // one Inspect gave.
  rc = Inspect(report);
  if (json)
    PrintJson(report);
  else
    PrintText(report);
  return rc;
}
