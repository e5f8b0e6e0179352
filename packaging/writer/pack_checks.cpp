// The checks of patchpack pack that refuse what would make a broken file:
// the bootstrap image and its markers, the unloader image, the entry names
// and the input files.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/host_files.h"
#include "support/layout.h"
#include "support/messages.h"
#include "writer/pack.h"
#include "support/paths.h"
#include "payload/container.h"
#include "support/codepage.h"

namespace {

// Collects the offsets in ascending order, overlapping matches included; FindMarker relies on that
// order when it takes the first element as the earliest. Data shorter than the text gives an empty
// list, because the loop condition fails at once.
std::vector<size_t> FindAll(const Bytes& data, const char* text) {
  std::vector<size_t> at;
  size_t length = std::strlen(text);
  for (size_t i = 0; i + length <= data.size(); ++i) {
    if (data[i] == static_cast<uint8_t>(text[0]) && std::memcmp(&data[i], text, length) == 0) at.push_back(i);
  }
  return at;
}

// Makes the field fit for an error message: at most kFieldSize bytes, fewer when the data ends
// first, with each byte outside 32 to 126 shown as '?'.
std::string FieldText(const Bytes& data, size_t at) {
  std::string field;
  for (size_t i = at; i < data.size() && i < at + kFieldSize; ++i) {
    char c = static_cast<char>(data[i]);
    field += (c >= 32 && c < 127) ? c : '?';
  }
  return field;
}

// Finds the one marker tag + filler + NUL in the bootstrap image.
bool FindMarker(const Bytes& image, const char* tag, const char* filler, const char* name, size_t* markerAt) {
  // Works with two lists: tags holds each place where the bare tag text stands, markers only those
  // followed by the whole filler and a zero byte. Comparing the two tells a missing marker, a
  // filled one, a repeated one and a stray tag apart. markerAt is written only on success.
  size_t tagLength = std::strlen(tag);
  std::vector<size_t> tags = FindAll(image, tag);
  std::vector<size_t> markers;
  for (size_t at : tags) {
    size_t field = at + tagLength;
    // Strictly less, because the byte behind the filler is read as well: a filler ending exactly
    // at the end of the image has no room for its zero byte and does not count.
    if (field + kFieldSize < image.size() && std::memcmp(&image[field], filler, kFieldSize) == 0 &&
        image[field + kFieldSize] == 0)
      markers.push_back(at);
  }
  if (markers.empty()) {
    // A digit behind the first tag means that a value already stands where the filler was, which
    // deserves a clearer message than a missing marker.
    if (!tags.empty() && tags[0] + tagLength < image.size() && image[tags[0] + tagLength] >= '0' &&
        image[tags[0] + tagLength] <= '9')
      return Fail("the %s marker of the bootstrap image is already filled in (\"%s\"): give the bootstrap as linked",
                  name, FieldText(image, tags[0] + tagLength).c_str());
    return Fail("the bootstrap image has no %s marker (\"%s%s\" and a zero byte)", name, tag, filler);
  }
  if (markers.size() > 1)
    return Fail("the %s marker stands %zu times in the bootstrap image (first at offset %zu, then at %zu); it must "
                "stand exactly once",
                name, markers.size(), markers[0], markers[1]);
  // Exactly one marker is left here, so a tag at any other offset is a bare text without the
  // filler and zero byte. The marker's own offset passes both tests.
  for (size_t at : tags) {
    if (at < markers[0])
      return Fail("a \"%s\" text at offset %zu of the bootstrap image stands before the %s marker at offset %zu; the "
                  "bootstrap would take its value from there",
                  tag, at, name, markers[0]);
    if (at > markers[0])
      return Fail("a second \"%s\" text stands at offset %zu of the bootstrap image, behind the %s marker at offset "
                  "%zu; the marker text must stand exactly once",
                  tag, at, name, markers[0]);
  }
  *markerAt = markers[0];
  return true;
}

}  // namespace

// Looser than FindMarker on purpose: one digit behind the tag is enough, and no zero byte is asked
// for after the filler. It therefore recognises a packed file as well as a linked one.
bool CarriesMarker(const Bytes& data, const char* tag, const char* filler) {
  size_t tagLength = std::strlen(tag);
  for (size_t at : FindAll(data, tag)) {
    size_t field = at + tagLength;
    if (field < data.size() && data[field] >= '0' && data[field] <= '9') return true;
    if (field + kFieldSize <= data.size() && std::memcmp(&data[field], filler, kFieldSize) == 0) return true;
  }
  return false;
}

// When the file cannot be opened, out keeps its old content; after a read error it holds the bytes
// read so far, so callers must not use it on false.
bool ReadWhole(const std::string& path, Bytes& out, const char* what) {
  if (const char* why = WhyNotPlainFile(path.c_str()))
    return Fail("cannot open the %s '%s': %s", what, path.c_str(), why);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Fail("cannot open the %s '%s': %s", what, path.c_str(), std::strerror(errno));
  out.clear();
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart, and
  // it must be asked before the stream is closed.
  bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) return Fail("cannot read the %s '%s'", what, path.c_str());
  return true;
}

// Stops at the first problem. unloadAt may already be set when a later check on BIGFILE fails, so
// both offsets count only when the result is true.
bool CheckImages(const PackOptions& o, const Bytes& image, const Bytes& unloader, size_t* unloadAt,
                 size_t* bigfileAt) {
  if (image.size() < 2 || image[0] != 'M' || image[1] != 'Z')
    return Fail("the bootstrap image '%s' is not an executable (no MZ header)", o.bootstrap.c_str());
  if (unloader.size() < 2 || unloader[0] != 'M' || unloader[1] != 'Z')
    return Fail("the unloader image '%s' is not an executable (no MZ header)", o.unloader.c_str());
  // Every run writes the unloader image into the Windows directory as
  // uinst001.exe, where other programs start it: a bootstrap there would run
  // a whole installation.
  bool unload = CarriesMarker(unloader, kUnloadTag, kUnloadFiller);
  bool bigfile = CarriesMarker(unloader, kBigfileTag, kBigfileFiller);
  if (unload || bigfile)
    return Fail("the unloader image '%s' carries the bootstrap's %s marker: it is a bootstrap or an already packed "
                "file, not the unloader",
                o.unloader.c_str(), unload ? "UNLOAD" : "BIGFILE");
  if (!FindMarker(image, kUnloadTag, kUnloadFiller, "UNLOAD", unloadAt)) return false;
  if (!FindMarker(image, kBigfileTag, kBigfileFiller, "BIGFILE", bigfileAt)) return false;
  // The first and last byte of the tag must have the same chunk number. With chunks of C bytes, a
  // tag starting at C - 1 spans chunks 0 and 1 and is refused, while one starting at C lies wholly
  // in chunk 1.
  if (o.big && *bigfileAt / kContainerChunkSize != (*bigfileAt + kBigfileTagLength - 1) / kContainerChunkSize)
    return Fail("the BIGFILE marker at offset %zu of the bootstrap image straddles a boundary of the bootstrap's "
                "%d-byte search chunks, so the bootstrap would not find it; relink the bootstrap",
                *bigfileAt, static_cast<int>(kContainerChunkSize));
  return true;
}

// Fills in o as it goes: on failure, the inputs before the refused one already have their stored
// name and size.
bool CheckInputs(PackOptions& o) {
  // The payload check that follows predicts for the same machines. (The
  // command line and PackOptionsProblem take no page without its partner;
  // this only keeps an ANSI page without one from reaching the reader.)
  std::string refused = AnsiCodePageProblem(o.codePages.ansi);
  if (!refused.empty()) return Fail("code page %u %s", o.codePages.ansi, refused.c_str());
  SetTargetCodePages(o.codePages.ansi, OemCodePageOf(o.codePages));
  const unsigned codepage = o.codePages.ansi;
  // One entry of a container is its integrity record.
  if (o.big && o.integrity && o.inputs.size() > kMaxContainerEntries - 1)
    return Fail("%zu files given; a container holds at most %d entries besides its integrity record", o.inputs.size(),
                static_cast<int>(kMaxContainerEntries - 1));
  // Matters only with the integrity record off, since the stricter limit above has already caught
  // the rest. Outside big mode the number of inputs is not limited here.
  if (o.big && o.inputs.size() > kMaxContainerEntries)
    return Fail("%zu files given; a container holds at most %d entries", o.inputs.size(),
                static_cast<int>(kMaxContainerEntries));
  for (size_t i = 0; i < o.inputs.size(); ++i) {
    Input& in = o.inputs[i];
    // The container keeps a name's bytes, which "-extract" writes as a
    // name of the system's code page.
    if (!HostNameToCodePage(codepage, in.name, &in.stored))
      return Fail("the name '%s' cannot be written in code page %u (--codepage): \"-extract\" could not write it as "
                  "it is meant",
                  in.name.c_str(), codepage);
    if (!IsPlainEntryName(in.stored.c_str()))
      return Fail("'%s' is not a plain file name (no separator, drive, \".\", \"..\" or device name): the bootstrap would refuse it",
                  in.name.c_str());
    // Counts the converted bytes, not those of the UTF-8 name: an "é" takes two bytes in UTF-8 but
    // one in code page 1252.
    if (in.stored.size() > kContainerNameSize - 1)
      return Fail("the name '%s' has %zu bytes in code page %u; at most %d are allowed", in.name.c_str(),
                  in.stored.size(), codepage, static_cast<int>(kContainerNameSize - 1));
    if (o.big && EqualIgnoringCase(in.name, kIntegrityEntryName))
      return Fail("the entry name '%s' is the one the container's integrity record takes", in.name.c_str());
    // Compares with the earlier inputs only, which still covers each pair once; "a.zip" and
    // "A.ZIP" count as the same name.
    for (size_t k = 0; k < i; ++k) {
      if (EqualIgnoringCase(o.inputs[k].name, in.name))
        return Fail("the name '%s' is given twice ('%s'); names are looked up without regard to case", in.name.c_str(),
                    o.inputs[k].name.c_str());
    }
    HostFileStatus st;
    if (!GetHostFileStatus(in.path.c_str(), &st))
      return Fail("cannot open '%s': %s", in.path.c_str(), std::strerror(errno));
    if (!st.regular) return Fail("'%s' is not a regular file", in.path.c_str());
    // The payload check reads it next; a file it cannot open would read as
    // an archive that the bootstrap cannot open.
    FILE* f = std::fopen(in.path.c_str(), "rb");
    if (!f) return Fail("cannot open '%s': %s", in.path.c_str(), std::strerror(errno));
    std::fclose(f);
    // Set only after the file has passed each check; PlanBig lays out the container from these
    // sizes. An empty file is accepted with size 0.
    in.size = st.size;
  }
  return true;
}
