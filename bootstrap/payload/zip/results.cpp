#include "payload/zip/results.h"

namespace {

struct ResultMeaning {
  int32_t code;
  const char* meaning;
};

const ResultMeaning kResults[] = {
    {0, "no error"},
    {1, "warning: entries skipped, a name made safe, or a small fault of the archive"},
    {2, "error in the archive: bad data, missing bytes, no end record, a name that cannot be mapped, or a local "
        "header that contradicts its record"},
    {3, "severe error in the archive: no central directory, or a record without its signature"},
    {5, "not enough memory to inflate or explode an entry"},
    {9, "the archive exists but cannot be opened"},
    {11, "the archive is part of a multi-disk set"},
    {50, "the disk is full"},
    {51, "unexpected end of the archive"},
    {103, "an entry's CRC does not match"},
    {502, "an output file cannot be created"},
    {503, "an output file cannot be put into raw mode"},
    {504, "a write failed while an entry was being decompressed; the extraction stopped"},
    {505, "the last write of an entry failed; the extraction stopped"},
    {1001, "the archive was found neither under its path nor with \".zip\" appended"},
    {1002, "the working buffers cannot be allocated"},
    {1111, "no error; no entry was selected by the pattern (the usual end of a listing)"},
};

}  // namespace

const char* ZipResultMeaning(int32_t result) {
  for (const ResultMeaning& r : kResults) {
    if (r.code == result) return r.meaning;
  }
  return "unknown result code";
}
