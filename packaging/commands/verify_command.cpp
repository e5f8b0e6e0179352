// patchpack verify: checks a built bootstrap file whole, reading it the way
// the bootstrap does: both markers, the unloader image, the container's
// volumes and records (with the bootstrap's own container code), every
// entry read out whole, each payload archive tested by the bootstrap's own
// ZIP reader (every member's CRC), and the checksum file when there is one.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "prediction/archive_verdict.h"
#include "reader/bootstrap_file.h"
#include "commands/cli.h"
#include "commands/code_pages.h"
#include "commands/commands.h"
#include "host/host_files.h"
#include "commands/json_forms.h"
#include "support/json.h"
#include "support/messages.h"
#include "support/layout.h"
#include "writer/pack.h"
#include "support/paths.h"
#include "payload/container.h"
#include "payload/delta/index.h"
#include "payload/zip/results.h"
#include "prediction/payload_check.h"
#include "project/project.h"
#include "project/release_files.h"
#include "reader/payload_files.h"
#include "rebuild/release_compare.h"
#include "rebuild/work_directory.h"
#include "support/sha256.h"
#include "writer/signing.h"

namespace {

// The code page options come from a macro joined in by the compiler, so it has to stay a string
// literal; RunVerifyCommand declares those options through DeclareCodePageOptions.
const char kVerifyUsage[] =
    "usage: patchpack verify [--json] [--codepage N] [--oem-codepage N] FILE\n"
    "       patchpack verify [--json] --installed DIR...\n"
    "                        (--release FOLDER... | --project FILE [--variant NAME]) FILE\n"
    "\n"
    "Checks the built bootstrap file FILE whole, as the bootstrap reads it: the\n"
    "UNLOAD and BIGFILE markers, the unloader image (an executable, not a\n"
    "bootstrap), and in big mode the container: every volume file present and of\n"
    "the right size (each but the last exactly the size of volume 0, the last\n"
    "reaching the end of the data), every directory record inside the stream,\n"
    "every entry read out whole. Each payload archive (the f0_* container entries,\n"
    "or in loose mode the f0_* files beside FILE) is tested with the bootstrap's\n"
    "own ZIP reader, every member's CRC included. The deltas' index (~deltas.idx)\n"
    "is read and checked, and so is every delta and whole copy it names: there, of\n"
    "its size, its header and its own CRC-32 sound, made for the sizes and CRCs of\n"
    "its record. When FILE.sha256 is there (pack writes it), every file it lists\n"
    "is checked against it.\n"
    "\n"
    "--installed DIR (once for each installed release; DIR is its program\n"
    "directory) then rebuilds, for each DIR in turn, the work directory that setup\n"
    "would find on a machine with that release installed (the deltas applied, the\n"
    "patch.inf copies made, the archives unpacked as the bootstrap does) and\n"
    "compares it file by file with the release: the folders given by --release\n"
    "(repeatable; a later folder's file over an earlier one's of the same name),\n"
    "or the 'from' folders of the project file's archives (with their include and\n"
    "exclude globs), plus the files the patch.inf lines take from DIR where the\n"
    "release has none of that name. setup.ini and zel.ini are left out, and\n"
    "patch.inf where the release has none. Each differing, missing or extra file\n"
    "is named.\n"
    "\n"
    "One line per check on stdout; --json gives the same facts as one JSON\n"
    "document. Names are read in the code pages FILE.sha256 records (pack writes\n"
    "them there; 1252 and 850 for a file without them) unless named:\n"
    KES_CODE_PAGE_USAGE
    "  --installed DIR       an installed release's program directory (repeatable)\n"
    "  --release FOLDER      a folder of the release (repeatable)\n"
    "  --project FILE        the project file whose archives' folders are the release\n"
    "  --variant NAME        with --project: the variant that FILE was built from\n"
    "\n"
    "exit codes: 0 sound (and each rebuilt work directory as the release),\n"
    "1 damaged, incomplete or not a built bootstrap file, or a work directory that\n"
    "differs from the release or that the bootstrap would not finish, 2 wrong usage\n";

// One line of the text form: what was checked and how it went (a note
// only says what was found).
struct CheckLine {
  // Only kFailed counts as a problem. A note never changes the verdict, whatever its text says.
  enum State { kOk, kFailed, kNote } state;
  std::string what, text;
};

// The outcome for one payload archive: the reader's result code, the number of entries it was
// judged on, and whether that code counts as clean.
struct ArchiveFacts {
  std::string label;
  int32_t result = 0;
  size_t entries = 0;
  bool ok = false;
};

struct EntryFacts {
  std::string name;
  uint32_t offset = 0, size = 0;
  bool readsWhole = false;
  // crcMatches says something only when crcChecked is true; the JSON form leaves it out otherwise.
  bool crcChecked = false, crcMatches = false;  // against the integrity record
};

struct VolumeFacts {
  VolumeState volume;
  std::string state;  // "present" when as built
};

// One installed release: the work directory rebuilt for it and compared.
struct InstalledFacts {
  std::string dir;
  RebuildOutcome outcome;
  // False also when the folders for the rebuild could not be made; outcome.problem then says so.
  bool rebuilt = false;  // the bootstrap would reach setup
  size_t compared = 0;   // files of the release and the copies
  std::vector<WorkDifference> differences;
};

// Everything verify finds, and the verdict of each check; rendered once as
// text (the check lines) and once as JSON (the facts and the problems).
struct VerifyReport {
  std::string path;
  BuiltFile built;
  // The flags named Known, Tried, Tested or Read tell whether a step was reached at all. PrintJson
  // goes by them, so a section of a check that never ran is left out and its default values are
  // not printed as findings.
  bool markersKnown = false, unloadOk = false, bigfileOk = false;
  bool unloaderKnown = false, unloaderExecutable = false, unloaderCarriesMarkers = false;
  std::string mode;
  // Big mode: the container.
  bool containerTried = false, opened = false, directoryRead = false, singleVolume = false;
  std::string report;  // the container's report on one line
  int32_t directoryOffset = 0;
  uint32_t dataStart = 0, volumeSize = 0, volumes = 0;
  uint64_t dataEnd = 0;
  SignatureReport signature;
  std::vector<RecordState> recordsOutside;
  std::vector<VolumeFacts> volumeFiles;
  bool integrityKnown = false, integrityPresent = false;
  uint32_t integrityEntries = 0, integrityVolumes = 0;
  bool entriesRead = false;
  std::vector<EntryFacts> entries;
  // The payload archives, tested.
  bool archivesTested = false;
  std::vector<ArchiveFacts> archives;
  bool checksumsKnown = false;
  ChecksumCheck checksums;
  std::vector<std::string> strays;  // loose mode: f0_* beside the file that the checksum list does not name
  // The deltas' index and what it names.
  bool deltasKnown = false, indexPresent = false;
  DeltaIndexRecords index;
  std::vector<std::string> deltaProblems;
  std::vector<InstalledFacts> installed;
  // The verdict rests on these lines alone. A check that stores a bad fact in the members above
  // without adding a failed line leaves the file "sound", in the text, in the JSON form and in the
  // exit code.
  std::vector<CheckLine> lines;

  void Line(const char* what, bool ok, const std::string& text) {
    lines.push_back(CheckLine{ok ? CheckLine::kOk : CheckLine::kFailed, what, text});
  }
  void Note(const char* what, const std::string& text) { lines.push_back(CheckLine{CheckLine::kNote, what, text}); }
  // Worked out anew from the lines at each call, so the answer covers the checks run so far.
  // VerifyWithOptions relies on that: it asks once before the installed releases are rebuilt and
  // again afterwards.
  std::vector<std::string> Problems() const {
    std::vector<std::string> out;
    for (const CheckLine& l : lines) {
      if (l.state == CheckLine::kFailed) out.push_back(l.what + ": " + l.text);
    }
    return out;
  }
};

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Reads the bytes from "from" up to but not including "to": 1000 to 1500 gives 500 bytes. An empty
// range succeeds with an empty vector, so callers must test the size before they index.
bool ReadRange(const std::string& path, int64_t from, int64_t to, std::vector<uint8_t>* out) {
  // A range from a damaged field may lie far outside the file (a negative
  // UNLOAD value, say): it is refused before anything is allocated for it.
  HostFileStatus st;
  // The signs and the order are tested before the cast to unsigned, where a negative end would
  // turn into a huge number.
  if (from < 0 || to < from || !GetHostFileStatus(path.c_str(), &st) || static_cast<uint64_t>(to) > st.size)
    return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->resize(static_cast<size_t>(to - from));
  // A short read counts as failure; the vector then already has its full size, so its content is
  // of use only after true.
  bool ok = std::fseek(f, static_cast<long>(from), SEEK_SET) == 0 &&
            std::fread(out->data(), 1, out->size(), f) == out->size();
  std::fclose(f);
  return ok;
}

// Runs only once ReadBuiltFile has given a usable state. Both markers share one line, which fails
// when either field is not as built. A missing BIGFILE marker is spelled out in the text, but the
// verdict on it is left to BigfileFieldAsBuilt.
void VerifyMarkers(const BuiltFile& b, VerifyReport& v) {
  bool unloadOk = UnloadFieldAsBuilt(b);
  bool bigfileOk = BigfileFieldAsBuilt(b);
  v.markersKnown = true;
  v.unloadOk = unloadOk;
  v.bigfileOk = bigfileOk;
  // Shows each field as found, the place of the marker and the offset read from it. The remarks
  // added below start with "; ", the separator at which PrintText breaks a long line.
  std::string text = "UNLOAD \"" + b.unload.field + "\" at " + std::to_string(b.unload.at) + " -> " +
                     std::to_string(b.unloaderOffset) + ", BIGFILE " +
                     (b.bigfile.found ? "\"" + b.bigfile.field + "\" at " + std::to_string(b.bigfile.at) + " -> " +
                                            std::to_string(b.containerOffset)
                                      : std::string("missing"));
  if (!unloadOk) text += "; the UNLOAD field is not as a build writes it";
  if (!bigfileOk) text += "; the BIGFILE field is not as a build writes it";
  v.Line("markers", unloadOk && bigfileOk, text);
}

// Stores the facts separately for the JSON form, while the text names only the first that fails:
// unreadable, then no MZ header, then the bootstrap's markers. All must be right for the line to
// pass.
void VerifyUnloader(const BuiltFile& b, VerifyReport& v) {
  std::vector<uint8_t> image;
  bool read = ReadRange(b.path, b.unloaderOffset, b.unloaderEnd, &image);
  // The size test guards the two bytes looked at, since an empty range reads successfully.
  bool executable = read && image.size() >= 2 && image[0] == 'M' && image[1] == 'Z';
  bool markers = read && (CarriesMarker(image, kUnloadTag, kUnloadFiller) ||
                          CarriesMarker(image, kBigfileTag, kBigfileFiller));
  v.unloaderKnown = true;
  v.unloaderExecutable = executable;
  v.unloaderCarriesMarkers = markers;
  std::string text = std::to_string(b.unloaderEnd - b.unloaderOffset) + " bytes at " +
                     std::to_string(b.unloaderOffset);
  if (!read) text += ", cannot be read";
  else if (!executable) text += ", not an executable (no MZ header)";
  else if (markers) text += ", carries the bootstrap's markers: a bootstrap, not the unloader";
  else text += ", an executable";
  v.Line("unloader", read && executable && !markers, text);
}

// Tests each payload archive with the reader, as the bootstrap's passes meet it.
void VerifyArchives(const Payload& payload, VerifyReport& v) {
  v.archivesTested = true;
  int count = 0;
  for (size_t i = 0; i < payload.items.size(); ++i) {
    const PayloadItem& item = payload.items[i];
    // The two modes pick their archives by different rules, so the test has to follow the mode:
    // the container pass in big mode, the search for files beside the output in loose mode.
    bool archive = payload.big ? BigPassTakes(item.name) : LooseSearchFinds(item.name);
    // An item that could not be read is passed over before it is counted. In big mode
    // VerifyEntries has already given it a failed line.
    if (!archive || !item.readable) continue;
    ++count;
    ArchiveVerdict a = JudgeArchive(ReadablePath(payload, item, i), item.label);
    // The result code alone decides. What the reader said, for the archive or for single entries,
    // only adds to the text.
    bool ok = ZipResultIsClean(a.testResult);
    std::string said = a.ownSaid;
    std::string entrySaid;
    for (const EntryVerdict& e : a.entries) {
      if (!e.failed) continue;
      if (!entrySaid.empty()) entrySaid += "; ";
      // An entry that failed without a message of the reader is shown with its bare result number,
      // so that no failure goes unnamed.
      entrySaid += e.name + ": " + (e.said.empty() ? "result " + std::to_string(e.testResult) : e.said);
    }
    v.archives.push_back(ArchiveFacts{item.label, a.testResult, a.entries.size(), ok});
    std::string text = item.label + ": result " + std::to_string(a.testResult) + " (" +
                       ZipResultMeaning(a.testResult) + "), " + std::to_string(a.entries.size()) + " entries";
    if (!said.empty()) text += "; the reader says \"" + said + "\"";
    if (!entrySaid.empty()) text += "; " + entrySaid;
    v.Line("archive", ok, text);
  }
  // No archive at all is a failure and not a note: the bootstrap would have nothing to unpack.
  if (count == 0) v.Line("archives", false, "no payload archive (f0_*) to unpack");
}

// The deltas' index, when the payload has one, and every delta and whole
// copy it names.
void VerifyDeltas(PayloadFiles& files, VerifyReport& v) {
  v.deltasKnown = true;
  std::string why;
  // When the index cannot be read, the reason is the only problem listed and no delta is tried,
  // because the records that would say what to check are missing.
  if (!ReadPayloadDeltaIndex(files, &v.indexPresent, &v.index, &why)) {
    v.deltaProblems.push_back(why);
    v.Line("deltas", false, why);
    return;
  }
  // A payload without an index is normal. It gets no line in the text, and the JSON form says
  // index_present = false.
  if (!v.indexPresent) return;
  size_t deltas = 0;
  // Counts the deltas over all targets for the line below: two targets with three and one sources
  // give 4.
  for (const DeltaTargetRecord& t : v.index.targets) deltas += t.sources.size();
  v.deltaProblems = CheckPayloadDeltas(files, v.index);
  // One failed line for each problem, so each counts by itself in the result; the single good line
  // comes only when there is none.
  for (const std::string& p : v.deltaProblems) v.Line("deltas", false, p);
  if (v.deltaProblems.empty())
    v.Line("deltas", true, files.Label(kDeltaIndexName) + ": " + std::to_string(v.index.targets.size()) +
                               " targets, " + std::to_string(deltas) + " deltas sound, " +
                               std::to_string(v.index.reuse.size()) + " planned reuse files");
}

void VerifyChecksums(const std::string& file, const Payload& payload, VerifyReport& v) {
  v.checksums = CheckChecksumFile(file);
  v.checksumsKnown = true;
  const ChecksumCheck& c = v.checksums;
  // A missing list is only a note, so a file can be sound without one. A list that is there but
  // has failures is a failed check.
  if (!c.present) v.Note("checksums", "none (no " + c.list + ")");
  else if (!c.failures.empty()) v.Line("checksums", false, c.failures + " (" + c.list + ")");
  else v.Line("checksums", true, std::to_string(c.matching) + " files match " + c.list);
  if (payload.big) return;
  // Loose mode: the bootstrap unpacks every f0_* beside it, also one that
  // an earlier pack left there and this pack's list does not name.
  for (const std::string& name : StrayArchives(file, c)) {
    v.strays.push_back(name);
    v.Line("beside", false, Quote(DirectoryOf(file) + name) + " lies beside the file and the bootstrap unpacks it, "
                            "but " + c.list + " does not name it (left by an earlier pack?)");
  }
}

// The integrity record as the container read it at its opening.
void VerifyIntegrity(const VolumeContainer& c, VerifyReport& v) {
  // The branches go from the most certain to the least: a damaged record, a container refused
  // before its record was reached, a container without a record, and last a good one. Without the
  // second, a container that failed early would be reported as made without a record.
  v.integrityKnown = true;
  v.integrityPresent = c.Integrity() != nullptr;
  if (c.state == kContainerBadIntegrity) {
    v.Line("integrity", false, "the integrity record is damaged: out of place, of the wrong size, or its CRCs "
                               "disagree with the record or the directory");
    return;
  }
  // Relies on the order of the state values: those below kContainerBadIntegrity stand for a
  // refusal before the record. kContainerUsable is excluded by name because it refuses nothing.
  if (!c.Integrity() && c.state != kContainerUsable && c.state < kContainerBadIntegrity) {
    v.Note("integrity", "not read: the container is refused before it");
    return;
  }
  if (!c.Integrity()) {
    v.Note("integrity", "none: a file made without an integrity record; only sizes and ZIP CRCs can be checked");
    return;
  }
  v.integrityEntries = c.entryCount;
  // LastVolume gives an index counted from 0, so a last volume of 2 means three volumes.
  v.integrityVolumes = c.LastVolume() + 1u;
  v.Line("integrity", true, "a record of " + std::to_string(c.entryCount) + " entries and " +
                                std::to_string(c.LastVolume() + 1u) + " volumes, matching the directory");
  // Only a record with a second part covers the two images; for one without it no "images" line is
  // printed, neither good nor bad.
  if (c.Guards())
    v.Line("images", c.state != kContainerBadImages,
           c.state != kContainerBadImages
               ? "the bootstrap and unloader images match the record's second part"
               : "the bootstrap image or the unloader image fails its CRC in the record's second part (damaged)");
}

// Opens the container with the bootstrap's own code and says what its
// directory holds. Returns false when not even the directory was read.
bool VerifyDirectory(const std::string& path, VolumeContainer& c, VerifyReport& v) {
  // Opening is what makes the container read and check itself. The later steps use the state and
  // the report it leaves behind.
  bool opened = c.Open(path.c_str());
  v.containerTried = true;
  v.opened = opened;
  v.report = ReportOnOneLine(c.missingReport);
  // A failed opening ends the check only for states below kContainerBadRecords. From that state on
  // the directory has been read, so its facts are still reported and true is returned beside a
  // failed line. True therefore does not mean that the container opened; VerifyContainer looks at
  // v.opened for that.
  if (!opened && c.state < kContainerBadRecords) {
    v.Line("container", false, "the bootstrap cannot open it: " + ReportOnOneLine(c.missingReport));
    return false;
  }
  v.directoryRead = true;
  v.directoryOffset = c.directoryOffset;
  v.dataStart = c.dataStart;
  v.dataEnd = c.DataEnd();
  v.volumeSize = c.volumeSize;
  v.volumes = c.LastVolume() + 1u;
  // The text is the same for a container that opened and for one that stopped after its directory;
  // in the second case the reason is added at the end and the line fails.
  std::string text = std::to_string(c.entryCount) + " entries, directory at " + std::to_string(c.directoryOffset) +
                     ", data from " + std::to_string(c.dataStart) + " to " + std::to_string(c.DataEnd()) + ", " +
                     std::to_string(c.LastVolume() + 1u) +
                     (c.singleVolume ? " volume (all in this file)"
                                     : " volumes of " + std::to_string(c.volumeSize) + " bytes");
  if (!opened) text += "; the bootstrap stops with: " + ReportOnOneLine(c.missingReport);
  v.Line("container", opened, text);
  return true;
}

// The signature behind volume 0's data, when there is one.
void VerifySignature(const std::string& path, const VolumeContainer& c, VerifyReport& v) {
  HostFileStatus first;
  // A file whose status cannot be read counts as empty here.
  uint64_t size = GetHostFileStatus(path.c_str(), &first) ? first.size : 0;
  // Has to be stored before VerifyVolumes runs, which hands it to VolumeAsBuilt to judge the
  // length of volume 0.
  v.signature = DescribeContainerSignature(path, size, c);
  const SignatureReport& signature = v.signature;
  // An unsigned file gets no line. For a signed one the verdict is whether the signature's bytes
  // are accounted for, not whether the signature itself is valid.
  if (signature.present) {
    v.Line("signature", signature.accounted, std::to_string(signature.size) + " bytes at " +
                                                  std::to_string(signature.offset) + ", " + signature.where);
  }
}

void VerifyRecords(const ContainerChecks& checks, VerifyReport& v) {
  // The list holds only the records that lie outside the stream, so an empty one is the good case
  // and gets a single line for them all.
  v.recordsOutside = checks.records;
  for (const RecordState& r : checks.records) {
    v.Line("records", false, "record " + std::to_string(r.index) + " " + Quote(r.name) + ": its data (" +
                                 std::to_string(r.start) + " to " + std::to_string(r.end) +
                                 " in the stream) lie outside the volume stream");
  }
  if (checks.records.empty()) v.Line("records", true, "every record lies inside the volume stream");
}

// Each volume file as built; volume 0 may be longer by the signature that
// VerifySignature found.
void VerifyVolumes(const ContainerChecks& checks, VerifyReport& v) {
  for (const VolumeState& vol : checks.volumes) {
    // A sound volume is "present" in the JSON form and shown with its size in the text; for any
    // other, both carry the wording of VolumeStateText.
    bool sound = VolumeAsBuilt(vol, v.signature);
    std::string state = sound ? std::string("present") : VolumeStateText(vol);
    v.volumeFiles.push_back(VolumeFacts{vol, state});
    v.Line("volume", sound, std::to_string(vol.volume) + " " + vol.path + ": " +
                                (sound ? std::to_string(vol.size) + " bytes" : state));
  }
}

// Every entry read out into scratch as the bootstrap's extract-only mode
// reads it; payload receives them for the archives' test.
void VerifyEntries(const std::string& path, const std::string& scratch, VolumeContainer& c, VerifyReport& v,
                   Payload* payload) {
  // Each entry is copied out, its size compared, and the result sorted into one of three groups:
  // whole, damaged (the CRC of the integrity record fails) or broken (anything else). The payload
  // is set up on the way, so VerifyArchives can go on with the copies in scratch and need not read
  // the container again.
  v.entriesRead = true;
  payload->big = true;
  payload->output = path;
  payload->scratch = scratch;
  uint32_t whole = 0;
  std::string broken, damaged;
  for (uint32_t i = 0; i < c.entryCount; ++i) {
    const ContainerEntry* e = c.entries[i];
    // The record was read and checked as the container opened.
    if (i == c.integrityIndex) continue;
    // The container keeps one running count of damaged copies. Comparing it before and after ties
    // a failure to this entry: 2 before and 3 after means that this copy failed its CRC.
    uint32_t damagedBefore = c.damagedCopies;
    PayloadItem item;
    item.name = e->name;
    item.label = path + ":" + e->name;
    // An entry that another of the same name hides is never read out by the bootstrap.
    bool ok = c.FindEntry(e->name) == e && ReadOutEntry(c, *e, i, scratch, &item);
    HostFileStatus st;
    // The copy's size on disk is compared with the directory's, so a copy that came out short is
    // not taken as whole.
    ok = ok && GetHostFileStatus(item.path.c_str(), &st) && st.size == e->size;
    // VerifyArchives skips items that are not readable, so a damaged archive is reported once here
    // and not tested from a partial copy.
    item.readable = ok;
    bool crcFailed = c.damagedCopies != damagedBefore;
    v.entries.push_back(EntryFacts{e->name, e->offset, e->size, ok, c.EntryChecked(i), !crcFailed});
    if (ok) {
      // Quoted names are gathered for the two kinds of failure, so that a container with many bad
      // entries gives at most two failed lines.
      ++whole;
    } else if (crcFailed) {
      damaged += (damaged.empty() ? "" : ", ") + Quote(e->name) + " (" + ReportOnOneLine(c.ReportDamagedEntry(e)) + ")";
    } else {
      broken += (broken.empty() ? "" : ", ") + Quote(e->name);
    }
    // Added whether or not it could be read; item.readable carries the difference.
    payload->items.push_back(item);
  }
  // Both failure lines below may appear together, when some entries are damaged and others broken.
  if (broken.empty() && damaged.empty())
    v.Line("entries", true, "all " + std::to_string(whole) + " read out whole" +
                                (c.Integrity() ? ", each matching its CRC" : ""));
  if (!broken.empty())
    v.Line("entries", false, broken + " cannot be read out whole (refused name, data cut short, or a volume missing)");
  if (!damaged.empty()) v.Line("entries", false, damaged + ": the bytes read fail the CRC of the integrity record");
}

// The container through the bootstrap's own code: its directory, its
// records and volumes as the container checks them, then every entry
// copied out whole and each payload archive among them tested.
void VerifyContainer(const std::string& path, const std::string& scratch, VerifyReport& v, Payload* payload) {
  // Must outlive the PayloadFiles object below, which is given the bare pointer; being declared
  // later, that object is destroyed first.
  std::unique_ptr<VolumeContainer> c(new VolumeContainer);
  if (!VerifyDirectory(path, *c, v)) return;
  VerifySignature(path, *c, v);
  // Done even when the opening failed, as long as the directory was read: records and volumes can
  // still be judged from it, and they often show why the container was refused.
  ContainerChecks checks = CheckContainer(*c);
  VerifyRecords(checks, v);
  VerifyVolumes(checks, v);
  VerifyIntegrity(*c, v);
  // Entries can be read only through a container that opened. Everything up to here has been
  // reported all the same.
  if (!v.opened) return;
  VerifyEntries(path, scratch, *c, v, payload);
  // Has to follow VerifyEntries, which fills the payload with the copies to test.
  VerifyArchives(*payload, v);
  // The deltas work in a folder of their own below scratch, apart from the entries copied out
  // above.
  PayloadFiles files(path, c.get(), scratch + "/deltas");
  if (MakeHostDirectory((scratch + "/deltas").c_str())) VerifyDeltas(files, v);
}

// A report line longer than this is broken at its parts.
const size_t kLongLine = 100;

// Writes one line for each check, with the label padded to 11 characters so that the texts line
// up, and then the result. Notes carry no verdict word.
void PrintText(const VerifyReport& v) {
  for (const CheckLine& l : v.lines) {
    const char* verdict = l.state == CheckLine::kOk ? "ok: " : l.state == CheckLine::kFailed ? "FAILED: " : "";
    // A long report (one part per file or entry, "; " between them) goes
    // on one line per part, below the first.
    std::string first = l.text, rest;
    size_t cut = l.text.find("; ");
    // Both conditions are needed: a text of up to 100 characters stays on one line even with
    // several parts, and a longer one without a separator cannot be broken. A long "a; b; c"
    // prints a beside the label and b and c below it, indented.
    if (l.text.size() > kLongLine && cut != std::string::npos) {
      first = l.text.substr(0, cut);
      rest = l.text.substr(cut + 2);
    }
    std::printf("%-11s %s%s\n", (l.what + ":").c_str(), verdict, first.c_str());
    while (!rest.empty()) {
      // On the last part find gives npos. substr then takes all that is left, and rest becomes
      // empty, which ends the loop.
      size_t next = rest.find("; ");
      std::printf("%-11s   %s\n", "", rest.substr(0, next).c_str());
      rest = next == std::string::npos ? std::string() : rest.substr(next + 2);
    }
  }
  std::vector<std::string> problems = v.Problems();
  if (problems.empty())
    std::printf("result:     sound\n");
  else
    std::printf("result:     DAMAGED: %zu problem%s\n", problems.size(), problems.size() == 1 ? "" : "s");
}

Json MarkerJson(const FoundField& f, int64_t value, bool ok) {
  Json j = FieldJson(f, value);
  // Set after FieldJson, which stops early for a field that was not found, so "ok" is there in
  // either case.
  j.Set("ok", ok);
  return j;
}

// Grows in the stages that VerifyContainer reaches. A container that could not be read has only
// "opened" and "report"; one whose directory was read but which did not open has its records and
// volumes too, but no "entries" key.
Json ContainerJson(const VerifyReport& v) {
  Json j = Json::Object();
  j.Set("opened", v.opened);
  j.Set("report", v.report);
  if (!v.directoryRead) return j;
  j.Set("directory_offset", v.directoryOffset);
  j.Set("data_start", v.dataStart);
  j.Set("data_end", static_cast<unsigned long long>(v.dataEnd));
  j.Set("volume_size", v.volumeSize);
  j.Set("volumes", v.volumes);
  Json& outside = j.Set("records_outside", Json::Array());
  for (const RecordState& r : v.recordsOutside) outside.Add(RecordJson(r));
  Json& volumes = j.Set("volume_files", Json::Array());
  for (const VolumeFacts& vol : v.volumeFiles) volumes.Add(VolumeJson(vol.volume, vol.state));
  if (!v.entriesRead) return j;
  Json& entries = j.Set("entries", Json::Array());
  for (const EntryFacts& e : v.entries) {
    Json& one = entries.Add(Json::Object());
    one.Set("name", e.name);
    one.Set("offset", e.offset);
    one.Set("size", e.size);
    one.Set("reads_whole", e.readsWhole);
    // Left out for an entry that the integrity record did not check, so that a missing key is not
    // read as a match.
    if (e.crcChecked) one.Set("crc_matches", e.crcMatches);
  }
  return j;
}

// Writes the facts in the order of the checks and leaves out the sections whose step was not
// reached. A consumer must therefore treat a missing key as "not checked" and go by "sound" for
// the verdict.
void PrintJson(const VerifyReport& v) {
  const BuiltFile& b = v.built;
  Json doc = Json::Object();
  doc.Set("file", v.path);
  doc.Set("size", b.size);
  if (v.markersKnown) {
    Json& markers = doc.Set("markers", Json::Object());
    markers.Set("unload", MarkerJson(b.unload, b.unloaderOffset, v.unloadOk));
    markers.Set("bigfile", MarkerJson(b.bigfile, b.containerOffset, v.bigfileOk));
  }
  if (v.unloaderKnown) {
    Json& j = doc.Set("unloader", Json::Object());
    j.Set("offset", static_cast<long long>(b.unloaderOffset));
    j.Set("size", static_cast<long long>(b.unloaderEnd - b.unloaderOffset));
    j.Set("executable", v.unloaderExecutable);
    j.Set("carries_markers", v.unloaderCarriesMarkers);
  }
  if (!v.mode.empty()) doc.Set("mode", v.mode);
  if (v.containerTried) doc.Set("container", ContainerJson(v));
  // Tied to the directory because VerifySignature runs only after it was read. An unsigned
  // container still gets the section, with present = false.
  if (v.directoryRead) doc.Set("signature", SignatureJson(v.signature));
  if (v.integrityKnown) {
    Json& j = doc.Set("integrity", Json::Object());
    j.Set("present", v.integrityPresent);
    // The counts are set only for a record that was accepted, but a damaged one may still be
    // marked present here; its failure is then found under "problems".
    if (v.integrityPresent) {
      j.Set("entries", v.integrityEntries);
      j.Set("volumes", v.integrityVolumes);
    }
  }
  if (v.archivesTested) {
    Json& list = doc.Set("archives", Json::Array());
    for (const ArchiveFacts& a : v.archives) {
      Json& j = list.Add(Json::Object());
      j.Set("file", a.label);
      Json& r = j.Set("result", Json::Object());
      r.Set("code", a.result);
      r.Set("meaning", ZipResultMeaning(a.result));
      j.Set("entries", a.entries);
      j.Set("ok", a.ok);
    }
  }
  if (v.checksumsKnown) doc.Set("checksums", ChecksumJson(v.checksums));
  // A stray is an archive that the list does not name, so the array is given only when there is a
  // list, and only in loose mode.
  if (v.checksumsKnown && v.checksums.present && v.mode == "loose") {
    Json& strays = doc.Set("strays", Json::Array());
    for (const std::string& name : v.strays) strays.Add(name);
  }
  if (v.deltasKnown) {
    // Without an index the object starts empty, and the two keys below are added to it in either
    // case, so a consumer finds index_present and problems wherever the section exists.
    Json& d = doc.Set("deltas", v.indexPresent ? DeltaIndexJson(v.index) : Json::Object());
    d.Set("index_present", v.indexPresent);
    Json& list = d.Set("problems", Json::Array());
    for (const std::string& p : v.deltaProblems) list.Add(p);
  }
  if (!v.installed.empty()) {
    Json& list = doc.Set("installed", Json::Array());
    for (const InstalledFacts& f : v.installed) {
      Json& j = list.Add(Json::Object());
      j.Set("dir", f.dir);
      j.Set("reaches_setup", f.rebuilt);
      // The reason is given only when the rebuild stopped; the arrays after it are written in any
      // case and may be empty.
      if (!f.rebuilt) j.Set("stops", f.outcome.problem);
      Json& made = j.Set("made_by_deltas", Json::Array());
      for (const DeltaMade& m : f.outcome.deltas) {
        Json& one = made.Add(Json::Object());
        one.Set("target", m.target);
        one.Set("how", m.how);
      }
      Json& copies = j.Set("copied", Json::Array());
      for (const ReuseCopy& c : f.outcome.copies) {
        Json& one = copies.Add(Json::Object());
        one.Set("name", c.name);
        one.Set("source", c.source);
        one.Set("line", c.line);
      }
      Json& differences = j.Set("differences", Json::Array());
      for (const WorkDifference& d : f.differences) {
        Json& one = differences.Add(Json::Object());
        one.Set("name", d.name);
        one.Set("kind", d.kind == WorkDifference::kDiffers ? "differs"
                        : d.kind == WorkDifference::kMissing ? "missing" : "extra");
        one.Set("text", d.text);
      }
      // An empty list of differences is not enough, since nothing is compared either when the
      // rebuild stopped. Both conditions together make the release's copy exact.
      j.Set("as_release", f.rebuilt && f.differences.empty());
    }
  }
  std::vector<std::string> problems = v.Problems();
  // Comes from the same failed lines as the text form's result and the exit code, so the three
  // cannot disagree.
  doc.Set("sound", problems.empty());
  Json& list = doc.Set("problems", Json::Array());
  for (const std::string& p : problems) list.Add(p);
  doc.Write(stdout);
}

// Checks the file at v.path whole; the scratch directory receives the
// entries read out.
void Verify(VerifyReport& v, const std::string& scratch) {
  const char* path = v.path.c_str();
  // A reference into the report, so what ReadBuiltFile returns is kept there for PrintJson after
  // this function ends.
  BuiltFile& b = v.built;
  b = ReadBuiltFile(path);
  // With an unreadable file or unusable markers there are no offsets to go by, so each of the two
  // early returns leaves one failed line and skips all later checks, the checksum list among them.
  if (b.state == BuiltState::kUnreadable) {
    v.Line("file", false, BuiltProblem(b));
    return;
  }
  v.Note("file", v.path + " (" + std::to_string(b.size) + " bytes)");
  if (b.state == BuiltState::kNoMarker || b.state == BuiltState::kUnpatched || b.state == BuiltState::kContradicts) {
    v.Line("markers", false, BuiltProblem(b));
    return;
  }
  VerifyMarkers(b, v);
  VerifyUnloader(b, v);
  Payload payload;
  v.mode = b.state == BuiltState::kBig ? "big" : "loose";
  if (b.state == BuiltState::kLoose) {
    v.Note("mode", "loose (the f0_* archives lie beside the file)");
    // Collects what the bootstrap would find beside the file. The archives are tested where the
    // payload says they are; scratch is set afterwards for the reader's captured messages.
    CollectLoosePayload(path, &payload);
    payload.scratch = scratch;
    VerifyArchives(payload, v);
    // Loose mode has no container, hence the null pointer: the index and the deltas are looked for
    // as files.
    PayloadFiles files(path, nullptr, scratch);
    VerifyDeltas(files, v);
  } else {
    v.Note("mode", "big");
    VerifyContainer(path, scratch, v, &payload);
  }
  // Runs last and for both modes, after the payload has been gathered.
  VerifyChecksums(path, payload, v);
}

}  // namespace

// Runs the checks on the file without printing a report and without rebuilding any installed
// release. An empty vector means sound. The scratch directory belongs to the caller: it is neither
// made nor removed here.
std::vector<std::string> VerifyProblems(const char* path, const std::string& scratch) {
  VerifyReport v;
  v.path = path;
  Verify(v, scratch);
  return v.Problems();
}

namespace {

// The files of the release: each --release folder, or the folders of the
// project's archives with their globs. False after the message.
bool CollectRelease(const VerifyOptions& o, std::vector<ExpectedFile>* out) {
  // The folders are gathered in the order given, and the rule that a later folder's file goes over
  // an earlier one's of the same name depends on that order being kept in the list.
  for (const std::string& folder : o.releases) {
    std::string why;
    if (!CollectFolderFiles(folder, out, &why)) return Fail("the release folder '%s': %s", folder.c_str(), why.c_str());
  }
  // Files of a project, when one is named, are added behind those of the release folders.
  if (o.project.empty()) return true;
  Project project;
  std::string error;
  ProjectChoice choice;
  choice.variant = o.variant;
  if (!ReadProject(o.project, &project, &error, choice)) return Fail("%s", error.c_str());
  for (const ProjectArchive& a : project.archives) {
    // A fresh list for each archive, so that its files are appended to the release once.
    std::vector<ReleaseFile> files;
    if (!CollectReleaseFiles(a.from, a.include, a.exclude, &files, &error))
      return Fail("the folder of %s, '%s': %s", a.name.c_str(), a.from.c_str(), error.c_str());
    for (const ReleaseFile& f : files) out->push_back(ExpectedFile{f.name, f.path});
  }
  return true;
}

// Rebuilds the work directory for each installed release in turn, in
// folders of its own below scratch, and compares it with the release.
void VerifyInstalled(const VerifyOptions& o, const std::vector<ExpectedFile>& release, const std::string& scratch,
                     VerifyReport& v) {
  // A release that fails does not end the loop: each directory gets its own lines and its own
  // entry in the JSON form.
  for (size_t i = 0; i < o.installed.size(); ++i) {
    InstalledFacts facts;
    facts.dir = o.installed[i];
    // The index keeps the rebuilds apart: the first release uses work-0 and copies-0, the second
    // work-1 and copies-1. In a shared folder, files left by one rebuild would show up as extra
    // files in the next.
    std::string work = scratch + "/work-" + std::to_string(i), entries = scratch + "/copies-" + std::to_string(i);
    // Both folders are noted before they are made, so there is no moment at which one exists
    // without being known.
    NoteLiveDirectory(work);
    NoteLiveDirectory(entries);
    RebuildRequest request;
    request.file = o.path;
    request.installed = facts.dir;
    request.workDir = work;
    request.scratch = entries;
    // A folder that cannot be made leaves facts.rebuilt false and so takes the same way as a
    // rebuild that stopped, with the reason in outcome.problem.
    if (!MakeHostDirectory(work.c_str()) || !MakeHostDirectory(entries.c_str())) {
      facts.outcome.problem = "a folder for the work directory cannot be made in " + scratch;
    } else {
      facts.rebuilt = RebuildWorkDirectory(request, &facts.outcome);
    }
    if (!facts.rebuilt) {
      v.Line("installed", false, facts.dir + ": the bootstrap would stop before setup: " + facts.outcome.problem);
    } else {
      // The outcome goes in as well as the release, because files copied from the installed
      // release belong in the work directory even where the release has none of that name.
      facts.differences = CompareWorkDirectory(work, release, facts.outcome);
      facts.compared = release.size() + facts.outcome.copies.size();
      // Each difference is a problem of its own; the good line with the counts is written only
      // when there is none.
      for (const WorkDifference& d : facts.differences) v.Line("installed", false, facts.dir + ": " + d.text);
      if (facts.differences.empty())
        v.Line("installed", true,
               facts.dir + ": the work directory is the release (" + std::to_string(facts.outcome.deltas.size()) +
                   " files made by deltas, " + std::to_string(facts.outcome.copies.size()) +
                   " copied from the installed release, " + std::to_string(facts.outcome.archives.size()) +
                   " archives unpacked)");
    }
    v.installed.push_back(facts);
  }
}

}  // namespace

int VerifyWithOptions(const VerifyOptions& o) {
  SetCommandName("verify");
  // Done before any name is read, since the names in the file and beside it are read in these code
  // pages.
  UseCodePagesFor(o.path, o.codePages);
  VerifyReport v;
  v.path = o.path;
  std::vector<ExpectedFile> release;
  // The release is gathered before the long checks, so a wrong folder or project file ends the
  // command before the bootstrap file is read. Without --installed it is not needed and not looked
  // at.
  if (!o.installed.empty() && !CollectRelease(o, &release)) return kExitFailure;
  // Every entry is read out into it, and the reader's messages are
  // captured beside it; an interrupt removes it.
  WatchInterrupts();
  // Lives to the end of the function, because the checks, the rebuilds and the comparison all work
  // below it.
  ScratchDirectory scratch;
  if (scratch.Path().empty()) {
    Fail("%s", scratch.Problem().c_str());
    return kExitFailure;
  }
  Verify(v, scratch.Path());
  // At this point Problems() covers only the file itself. A rebuild from a damaged file would add
  // differences that merely follow from the damage, so it is replaced by a note.
  if (!o.installed.empty() && v.Problems().empty())
    VerifyInstalled(o, release, scratch.Path(), v);
  else if (!o.installed.empty())
    v.Note("installed", "no work directory rebuilt: the file itself is not sound");
  if (o.json)
    PrintJson(v);
  else
    PrintText(v);
  // Asked again, since the rebuilds may have added failed lines after the first look.
  std::vector<std::string> problems = v.Problems();
  // Names only the first problem; the report already printed on stdout holds them all.
  if (!problems.empty()) Fail("'%s' is not sound: %s", v.path.c_str(), problems[0].c_str());
  return problems.empty() ? kExitOk : kExitFailure;
}

int RunVerifyCommand(int argc, char** argv) {
  VerifyOptions o;
  CommandLine line("verify", kVerifyUsage);
  std::vector<std::string> files;
  line.Flag("--json", &o.json);
  DeclareCodePageOptions(line, &o.codePages);
  // Each use appends, so the releases are rebuilt in the order given. The empty string returned
  // accepts the value.
  line.Value("--installed", "DIR", [&o](const std::string& dir) {
    o.installed.push_back(dir);
    return std::string();
  });
  line.Value("--release", "FOLDER", [&o](const std::string& folder) {
    o.releases.push_back(folder);
    return std::string();
  });
  line.Value("--project", "FILE", &o.project);
  line.Value("--variant", "NAME", &o.variant);
  // Exactly one FILE is asked for, so files[0] below exists whenever Parse has returned kParsed.
  line.Arguments("FILE", 1, 1, &files);
  int rc = line.Parse(argc, argv);
  if (rc != kParsed) return rc;
  o.path = files[0];
  // These checks wait until all options are read. The first two make --installed and a source for
  // the release depend on each other: either one without the other is a usage error, reported
  // before any file is opened.
  if (o.installed.empty() && (!o.releases.empty() || !o.project.empty()))
    return line.UsageError("--release and --project need --installed DIR");
  if (!o.installed.empty() && o.releases.empty() && o.project.empty())
    return line.UsageError("--installed needs the release: --release FOLDER or --project FILE");
  if (!o.variant.empty() && o.project.empty()) return line.UsageError("--variant needs --project FILE");
  return VerifyWithOptions(o);
}
