// The delta encoder and applier on files, for scripts/bench/delta.sh and for
// the fuzz target's seeds:
//   delta_tool encode OLD NEW DELTA [THREADS]
//   delta_tool apply OLD DELTA NEW
//   delta_tool fuzz-seeds DIR   (deltas against the fuzz target's old file)
//   delta_tool index RECORDS INDEX (the deltas' index of the records listed)
// RECORDS holds one record a line, its fields apart by tabs, sizes decimal and
// CRCs hexadecimal; a source line belongs to the target line before it:
//   target TARGET NEWSIZE NEWCRC [WHOLE]
//   source COUNTERPART OLDSIZE OLDCRC DELTASIZE DELTA
//   reuse NAME SIZE CRC
// Exit 0 on success, 1 with a line on standard error otherwise.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "delta/delta_encoder.h"
#include "delta/delta_index_writer.h"
#include "delta_files.h"

namespace {

bool ReadAll(const char* path, Bytes* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buffer[1 << 16];
  size_t n;
  out->clear();
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->insert(out->end(), buffer, buffer + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool WriteAll(const std::string& path, const Bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "delta_tool: %s\n", why.c_str());
  return 1;
}

int Seeds(const std::string& dir) {
  Bytes old = FuzzOldFile();
  struct Seed {
    const char* name;
    Bytes neu;
  };
  Bytes edited = old;
  for (size_t i = 100; i < edited.size(); i += 97) edited[i] ^= 0x21;
  Bytes moved(old.begin() + 3000, old.end());
  moved.insert(moved.end(), old.begin(), old.begin() + 3000);
  Bytes shifted = old;  // code moved by an insertion: its operands keep their targets
  shifted.insert(shifted.begin() + 4500, 37, 0x90);
  Bytes grown = old;
  Bytes inserted = RandomBytes(700, 61);
  grown.insert(grown.begin() + 2000, inserted.begin(), inserted.end());
  const Seed seeds[] = {{"identical", old}, {"edited", edited}, {"moved", moved},
                        {"grown", grown},   {"shifted", shifted}, {"empty", {}},      {"unrelated", RandomBytes(3000, 62)}};
  for (const Seed& s : seeds) {
    // Each as the encoder chooses and with the branch operands converted.
    for (DeltaBranches branches : {DeltaBranches::kSmaller, DeltaBranches::kAlways}) {
      Bytes delta;
      std::string error;
      DeltaEncoderOptions options;
      options.branches = branches;
      if (!EncodeDelta(old.data(), old.size(), s.neu.data(), s.neu.size(), options, &delta, &error)) return Fail(error);
      std::string name = dir + "/" + s.name + (branches == DeltaBranches::kAlways ? "-branches" : "");
      if (!WriteAll(name, delta)) return Fail("cannot write " + name);
    }
  }
  return 0;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

uint32_t Number(const std::string& text, int base) { return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, base)); }

int Index(const char* listPath, const char* indexPath) {
  std::ifstream list(listPath);
  if (!list) return Fail(std::string("cannot read ") + listPath);
  DeltaIndexRecords records;
  std::string line;
  while (std::getline(list, line)) {
    std::vector<std::string> f = Fields(line);
    if (f.empty() || f[0].empty()) continue;
    if (f[0] == "target" && (f.size() == 4 || f.size() == 5)) {
      DeltaTargetRecord t;
      t.target = f[1];
      t.newSize = Number(f[2], 10);
      t.newCrc = Number(f[3], 16);
      if (f.size() == 5) t.whole = f[4];
      records.targets.push_back(t);
    } else if (f[0] == "source" && f.size() == 6 && !records.targets.empty()) {
      records.targets.back().sources.push_back({Number(f[2], 10), Number(f[3], 16), Number(f[4], 10), f[1], f[5]});
    } else if (f[0] == "reuse" && f.size() == 4) {
      records.reuse.push_back({Number(f[2], 10), Number(f[3], 16), f[1]});
    } else {
      return Fail("cannot read the line '" + line + "'");
    }
  }
  Bytes bytes;
  std::string error;
  if (!WriteDeltaIndex(records, &bytes, &error)) return Fail(error);
  if (!WriteAll(indexPath, bytes)) return Fail(std::string("cannot write ") + indexPath);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "fuzz-seeds" && argc == 3) return Seeds(argv[2]);
  if (command == "index" && argc == 4) return Index(argv[2], argv[3]);
  if (command == "encode" && (argc == 5 || argc == 6)) {
    Bytes old, neu, delta;
    if (!ReadAll(argv[2], &old)) return Fail(std::string("cannot read ") + argv[2]);
    if (!ReadAll(argv[3], &neu)) return Fail(std::string("cannot read ") + argv[3]);
    DeltaEncoderOptions options;
    if (argc == 6) options.threads = static_cast<unsigned>(std::atoi(argv[5]));
    std::string error;
    if (!EncodeDelta(old.data(), old.size(), neu.data(), neu.size(), options, &delta, &error)) return Fail(error);
    if (!WriteAll(argv[4], delta)) return Fail(std::string("cannot write ") + argv[4]);
    return 0;
  }
  if (command == "apply" && argc == 5) {
    Bytes old, delta, out;
    if (!ReadAll(argv[2], &old)) return Fail(std::string("cannot read ") + argv[2]);
    if (!ReadAll(argv[3], &delta)) return Fail(std::string("cannot read ") + argv[3]);
    DeltaResult r = ApplyInMemory(old, delta, &out);
    if (r != kDeltaApplied) return Fail(DeltaResultText(r));
    if (!WriteAll(argv[4], out)) return Fail(std::string("cannot write ") + argv[4]);
    return 0;
  }
  return Fail("usage: delta_tool encode OLD NEW DELTA [THREADS] | apply OLD DELTA NEW | fuzz-seeds DIR | index RECORDS INDEX");
}
