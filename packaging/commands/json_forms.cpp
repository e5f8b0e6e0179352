/*
 * Copies plain records of facts into JSON objects and keeps no state between calls. A builder
 * fills a fresh object key by key and returns it; nested arrays are filled in place through the
 * reference that Set and Add hand back. A marker field, a signature and a checksum list start with
 * a flag, and their details follow only when it is true, so a consumer has to test the flag first.
 * The list of findings is made by running the single form over each element.
 */
#include "commands/json_forms.h"

#include "reader/payload_files.h"

Json FieldJson(const FoundField& f, int64_t value) {
  Json j = Json::Object();
  j.Set("found", f.found);
  // A field that was not found gives just found = false, with no offset or value that could be
  // taken for a real one.
  if (!f.found) return j;
  j.Set("at", static_cast<unsigned long long>(f.at));
  j.Set("field", f.field);
  j.Set("value", static_cast<long long>(value));
  return j;
}

Json RecordJson(const RecordState& r) {
  Json j = Json::Object();
  j.Set("index", r.index);
  j.Set("name", r.name);
  j.Set("start", static_cast<unsigned long long>(r.start));
  j.Set("end", static_cast<unsigned long long>(r.end));
  return j;
}

Json VolumeJson(const VolumeState& v, const std::string& state) {
  Json j = Json::Object();
  j.Set("volume", static_cast<unsigned>(v.volume));
  j.Set("path", v.path);
  j.Set("size", v.size);
  j.Set("expected", v.expected);
  j.Set("state", state);
  return j;
}

Json SignatureJson(const SignatureReport& s) {
  Json j = Json::Object();
  j.Set("present", s.present);
  if (!s.present) return j;
  j.Set("offset", static_cast<unsigned long long>(s.offset));
  j.Set("size", static_cast<unsigned long long>(s.size));
  j.Set("where", s.where);
  j.Set("accounted", s.accounted);
  return j;
}

Json ChecksumJson(const ChecksumCheck& c) {
  Json j = Json::Object();
  j.Set("file", c.list);
  j.Set("present", c.present);
  // Without a list the "files" key is absent, which differs from an empty array: that means a list
  // naming nothing.
  if (!c.present) return j;
  Json& files = j.Set("files", Json::Array());
  for (const ChecksumState& one : c.files) {
    Json& k = files.Add(Json::Object());
    k.Set("name", one.name);
    k.Set("state", one.state);
  }
  return j;
}

Json FindingJson(const Finding& f) {
  Json j = Json::Object();
  j.Set("file", f.file);
  if (!f.entry.empty()) j.Set("entry", f.entry);
  if (!ReleaseFileOf(f).empty()) j.Set("release_file", ReleaseFileOf(f));
  j.Set("severity", f.severity == Severity::kError ? "error" : "warning");
  j.Set("kind", f.kind);
  j.Set("text", f.text);
  // Only errors can refuse a pack, so a warning carries no force_lifts key at all.
  if (f.severity == Severity::kError) j.Set("force_lifts", f.forceLifts);
  return j;
}

Json FindingsJson(const Findings& findings) {
  Json list = Json::Array();
  for (const Finding& f : findings.list) list.Add(FindingJson(f));
  return list;
}

Json DeltaIndexJson(const DeltaIndexRecords& index) {
  Json j = Json::Object();
  Json& targets = j.Set("targets", Json::Array());
  for (const DeltaTargetRecord& t : index.targets) {
    Json& one = targets.Add(Json::Object());
    one.Set("target", t.target);
    one.Set("new_size", t.newSize);
    one.Set("new_crc", CrcText(t.newCrc));
    // The key is left out for a target that has no whole copy.
    if (!t.whole.empty()) one.Set("whole", t.whole);
    Json& sources = one.Set("deltas", Json::Array());
    for (const DeltaSourceRecord& s : t.sources) {
      Json& d = sources.Add(Json::Object());
      d.Set("counterpart", s.counterpart);
      d.Set("old_size", s.oldSize);
      d.Set("old_crc", CrcText(s.oldCrc));
      d.Set("delta", s.delta);
      d.Set("delta_size", s.deltaSize);
    }
  }
  Json& reuse = j.Set("reuse", Json::Array());
  for (const ReuseRecord& r : index.reuse) {
    Json& one = reuse.Add(Json::Object());
    one.Set("name", r.name);
    one.Set("size", r.size);
    one.Set("crc", CrcText(r.crc));
  }
  return j;
}
