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
#include "commands/commands.h"
#include "host/host_files.h"
#include "support/json.h"
#include "support/messages.h"
#include "support/layout.h"
#include "writer/pack.h"
#include "support/paths.h"
#include "payload/container.h"
#include "payload/zip/results.h"
#include "prediction/payload_check.h"
#include "support/sha256.h"
#include "writer/signing.h"

namespace {

const char kVerifyUsage[] =
    "usage: patchpack verify [--json] FILE\n"
    "\n"
    "Checks the built bootstrap file FILE whole, as the bootstrap reads it: the\n"
    "UNLOAD and BIGFILE markers, the unloader image (an executable, not a\n"
    "bootstrap), and in big mode the container: every volume file present and of\n"
    "the right size (each but the last exactly the size of volume 0, the last\n"
    "reaching the end of the data), every directory record inside the stream,\n"
    "every entry read out whole. Each payload archive (the f0_* container entries,\n"
    "or in loose mode the f0_* files beside FILE) is tested with the bootstrap's\n"
    "own ZIP reader, every member's CRC included. When FILE.sha256 is there (pack\n"
    "writes it), every file it lists is checked against it.\n"
    "\n"
    "One line per check on stdout; --json gives the same facts as one JSON\n"
    "document.\n"
    "\n"
    "exit codes: 0 sound, 1 damaged, incomplete or not a built bootstrap file,\n"
    "2 wrong usage\n";

struct Verification {
  bool json = false;
  std::vector<std::string> problems;
  Json doc = Json::Object();

  // One line of the text form: what was checked and how it went.
  void Line(const char* what, bool ok, const std::string& text) {
    if (!ok) problems.push_back(std::string(what) + ": " + text);
    if (!json) std::printf("%-11s %s%s\n", (std::string(what) + ":").c_str(), ok ? "ok: " : "FAILED: ", text.c_str());
  }
  void Note(const char* what, const std::string& text) {
    if (!json) std::printf("%-11s %s\n", (std::string(what) + ":").c_str(), text.c_str());
  }
};

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// A field as a build writes it: decimal digits over the start of the filler,
// the rest of the filler untouched.
bool FieldWellFormed(const std::string& field, const char* filler, int64_t value) {
  std::string digits = value > 0 ? std::to_string(value) : std::string();
  return field == digits + std::string(filler).substr(digits.size());
}

Json MarkerJson(const FoundField& f, int64_t value, bool ok) {
  Json j = FieldJson(f, value);
  j.Set("ok", ok);
  return j;
}

bool ReadRange(const std::string& path, int64_t from, int64_t to, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->resize(static_cast<size_t>(to - from));
  bool ok = std::fseek(f, static_cast<long>(from), SEEK_SET) == 0 &&
            std::fread(out->data(), 1, out->size(), f) == out->size();
  std::fclose(f);
  return ok;
}

void VerifyMarkers(const BuiltFile& b, Verification& v) {
  bool unloadOk = FieldWellFormed(b.unload.field, kUnloadFiller, b.unloaderOffset) &&
                  b.unloaderOffset >= static_cast<int64_t>(b.unload.at + std::strlen(kUnloadTag) + kFieldSize + 1);
  bool big = b.state == BuiltState::kBig;
  bool bigfileOk = b.bigfile.found && FieldWellFormed(b.bigfile.field, kBigfileFiller, b.containerOffset) &&
                   (!big || b.containerOffset > b.unloaderOffset);
  Json& markers = v.doc.Set("markers", Json::Object());
  markers.Set("unload", MarkerJson(b.unload, b.unloaderOffset, unloadOk));
  markers.Set("bigfile", MarkerJson(b.bigfile, b.containerOffset, bigfileOk));
  std::string text = "UNLOAD \"" + b.unload.field + "\" at " + std::to_string(b.unload.at) + " -> " +
                     std::to_string(b.unloaderOffset) + ", BIGFILE " +
                     (b.bigfile.found ? "\"" + b.bigfile.field + "\" at " + std::to_string(b.bigfile.at) + " -> " +
                                            std::to_string(b.containerOffset)
                                      : std::string("missing"));
  if (!unloadOk) text += "; the UNLOAD field is not as a build writes it";
  if (!bigfileOk) text += "; the BIGFILE field is not as a build writes it";
  v.Line("markers", unloadOk && bigfileOk, text);
}

void VerifyUnloader(const BuiltFile& b, Verification& v) {
  std::vector<uint8_t> image;
  bool read = ReadRange(b.path, b.unloaderOffset, b.unloaderEnd, &image);
  bool executable = read && image.size() >= 2 && image[0] == 'M' && image[1] == 'Z';
  bool markers = read && (CarriesMarker(image, kUnloadTag, kUnloadFiller) ||
                          CarriesMarker(image, kBigfileTag, kBigfileFiller));
  Json& j = v.doc.Set("unloader", Json::Object());
  j.Set("offset", static_cast<long long>(b.unloaderOffset));
  j.Set("size", static_cast<long long>(b.unloaderEnd - b.unloaderOffset));
  j.Set("executable", executable);
  j.Set("carries_markers", markers);
  std::string text = std::to_string(b.unloaderEnd - b.unloaderOffset) + " bytes at " +
                     std::to_string(b.unloaderOffset);
  if (!read) text += ", cannot be read";
  else if (!executable) text += ", not an executable (no MZ header)";
  else if (markers) text += ", carries the bootstrap's markers: a bootstrap, not the unloader";
  else text += ", an executable";
  v.Line("unloader", read && executable && !markers, text);
}

// Tests each payload archive with the reader, as the bootstrap's passes meet it.
void VerifyArchives(const Payload& payload, Verification& v) {
  Json& list = v.doc.Set("archives", Json::Array());
  int count = 0;
  for (size_t i = 0; i < payload.items.size(); ++i) {
    const PayloadItem& item = payload.items[i];
    bool archive = payload.big ? BigPassTakes(item.name) : LooseSearchFinds(item.name);
    if (!archive || !item.readable) continue;
    ++count;
    ArchiveVerdict a = JudgeArchive(ReadablePath(payload, item, i), item.label);
    bool ok = ZipResultIsClean(a.testResult);
    std::string said = a.ownSaid;
    std::string entrySaid;
    for (const EntryVerdict& e : a.entries) {
      if (!e.failed) continue;
      if (!entrySaid.empty()) entrySaid += "; ";
      entrySaid += e.name + ": " + (e.said.empty() ? "result " + std::to_string(e.testResult) : e.said);
    }
    Json& j = list.Add(Json::Object());
    j.Set("file", item.label);
    Json& r = j.Set("result", Json::Object());
    r.Set("code", a.testResult);
    r.Set("meaning", ZipResultMeaning(a.testResult));
    j.Set("entries", a.entries.size());
    j.Set("ok", ok);
    std::string text = item.label + ": result " + std::to_string(a.testResult) + " (" +
                       ZipResultMeaning(a.testResult) + "), " + std::to_string(a.entries.size()) + " entries";
    if (!said.empty()) text += "; the reader says \"" + said + "\"";
    if (!entrySaid.empty()) text += "; " + entrySaid;
    v.Line("archive", ok, text);
  }
  if (count == 0) v.Line("archives", false, "no payload archive (f0_*) to unpack");
}

void VerifyChecksums(const std::string& file, Verification& v) {
  ChecksumCheck c = CheckChecksumFile(file);
  v.doc.Set("checksums", ChecksumJson(c));
  if (!c.present) v.Note("checksums", "none (no " + c.list + ")");
  else if (!c.failures.empty()) v.Line("checksums", false, c.failures + " (" + c.list + ")");
  else v.Line("checksums", true, std::to_string(c.matching) + " files match " + c.list);
}

// The container through the bootstrap's own code: its directory, its
// records and volumes as the container checks them, then every entry
// copied out whole.
void VerifyContainer(const std::string& path, const std::string& scratch, Verification& v, Payload* payload) {
  std::unique_ptr<VolumeContainer> c(new VolumeContainer);
  bool opened = c->Open(path.c_str());
  Json& j = v.doc.Set("container", Json::Object());
  j.Set("opened", opened);
  j.Set("report", ReportOnOneLine(c->missingReport));
  if (!opened && c->state < kContainerBadRecords) {
    v.Line("container", false, "the bootstrap cannot open it: " + ReportOnOneLine(c->missingReport));
    return;
  }
  j.Set("directory_offset", c->directoryOffset);
  j.Set("data_start", c->dataStart);
  j.Set("data_end", static_cast<unsigned long long>(c->DataEnd()));
  j.Set("volume_size", c->volumeSize);
  j.Set("volumes", c->LastVolume() + 1u);
  std::string text = std::to_string(c->entryCount) + " entries, directory at " + std::to_string(c->directoryOffset) +
                     ", data from " + std::to_string(c->dataStart) + " to " + std::to_string(c->DataEnd()) + ", " +
                     std::to_string(c->LastVolume() + 1u) +
                     (c->singleVolume ? " volume (all in this file)"
                                      : " volumes of " + std::to_string(c->volumeSize) + " bytes");
  if (!opened) text += "; the bootstrap stops with: " + ReportOnOneLine(c->missingReport);
  v.Line("container", opened, text);

  HostFileStatus first;
  uint64_t size = GetHostFileStatus(path.c_str(), &first) ? first.size : 0;
  SignatureReport signature = DescribeContainerSignature(path, size, *c);
  v.doc.Set("signature", SignatureJson(signature));
  if (signature.present) {
    v.Line("signature", signature.accounted, std::to_string(signature.size) + " bytes at " +
                                                  std::to_string(signature.offset) + ", " + signature.where);
  }

  ContainerChecks checks = CheckContainer(*c);
  Json& outside = j.Set("records_outside", Json::Array());
  for (const RecordState& r : checks.records) {
    outside.Add(RecordJson(r));
    v.Line("records", false, "record " + std::to_string(r.index) + " " + Quote(r.name) + ": its data (" +
                                 std::to_string(r.start) + " to " + std::to_string(r.end) +
                                 " in the stream) lie outside the volume stream");
  }
  if (checks.records.empty()) v.Line("records", true, "every record lies inside the volume stream");
  Json& volumes = j.Set("volume_files", Json::Array());
  for (const VolumeState& vol : checks.volumes) {
    bool sound = VolumeAsBuilt(vol, signature);
    std::string state = sound ? std::string("present") : VolumeStateText(vol);
    volumes.Add(VolumeJson(vol, state));
    v.Line("volume", sound, std::to_string(vol.volume) + " " + vol.path + ": " +
                                (sound ? std::to_string(vol.size) + " bytes" : state));
  }
  if (!opened) return;

  // Every entry read out as the bootstrap's extract-only mode reads it.
  Json& entries = j.Set("entries", Json::Array());
  payload->big = true;
  payload->output = path;
  payload->scratch = scratch;
  uint32_t whole = 0;
  std::string broken;
  for (uint32_t i = 0; i < c->entryCount; ++i) {
    const ContainerEntry* e = c->entries[i];
    PayloadItem item;
    item.name = e->name;
    item.label = path + ":" + e->name;
    // An entry that another of the same name hides is never read out by the bootstrap.
    bool ok = c->FindEntry(e->name) == e && ReadOutEntry(*c, *e, i, scratch, &item);
    HostFileStatus st;
    ok = ok && GetHostFileStatus(item.path.c_str(), &st) && st.size == e->size;
    item.readable = ok;
    Json& one = entries.Add(Json::Object());
    one.Set("name", e->name);
    one.Set("offset", e->offset);
    one.Set("size", e->size);
    one.Set("reads_whole", ok);
    if (ok) {
      ++whole;
    } else {
      broken += (broken.empty() ? "" : ", ") + Quote(e->name);
    }
    payload->items.push_back(item);
  }
  if (broken.empty())
    v.Line("entries", true, "all " + std::to_string(whole) + " read out whole");
  else
    v.Line("entries", false, broken + " cannot be read out whole (refused name, data cut short, or a volume missing)");
  VerifyArchives(*payload, v);
}

}  // namespace

int RunVerifyCommand(int argc, char** argv) {
  Verification v;
  std::string file;
  int rc = ReadFileArguments("verify", kVerifyUsage, argc, argv, &v.json, &file);
  if (rc != kParsed) return rc;
  const char* path = file.c_str();

  // Every entry is read out into it, and the reader's messages are
  // captured beside it; an interrupt removes it.
  WatchInterrupts();
  ScratchDirectory scratch;
  if (scratch.Path().empty()) {
    Fail("%s", scratch.Problem().c_str());
    return kExitFailure;
  }
  BuiltFile b = ReadBuiltFile(path);
  v.doc.Set("file", path);
  v.doc.Set("size", b.size);
  if (b.state == BuiltState::kUnreadable) {
    v.Line("file", false, BuiltProblem(b));
  } else if (b.state == BuiltState::kNoMarker || b.state == BuiltState::kUnpatched ||
             b.state == BuiltState::kContradicts) {
    v.Note("file", std::string(path) + " (" + std::to_string(b.size) + " bytes)");
    v.Line("markers", false, BuiltProblem(b));
  } else {
    v.Note("file", std::string(path) + " (" + std::to_string(b.size) + " bytes)");
    VerifyMarkers(b, v);
    VerifyUnloader(b, v);
    Payload payload;
    v.doc.Set("mode", b.state == BuiltState::kBig ? "big" : "loose");
    if (b.state == BuiltState::kLoose) {
      v.Note("mode", "loose (the f0_* archives lie beside the file)");
      CollectLoosePayload(path, &payload);
      payload.scratch = scratch.Path();
      VerifyArchives(payload, v);
    } else {
      v.Note("mode", "big");
      VerifyContainer(path, scratch.Path(), v, &payload);
    }
    VerifyChecksums(path, v);
  }
  bool sound = v.problems.empty();
  v.doc.Set("sound", sound);
  Json problems = Json::Array();
  for (const std::string& p : v.problems) problems.Add(p);
  v.doc.Set("problems", problems);
  if (v.json) {
    v.doc.Write(stdout);
  } else if (sound) {
    std::printf("result:     sound\n");
  } else {
    std::printf("result:     DAMAGED: %zu problem%s\n", v.problems.size(), v.problems.size() == 1 ? "" : "s");
  }
  if (!sound) Fail("'%s' is not sound: %s", path, v.problems[0].c_str());
  return sound ? kExitOk : kExitFailure;
}
