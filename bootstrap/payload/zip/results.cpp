/*
 * Turns a result code into a fixed English text by searching a constant table from top to bottom.
 * The codes run from 0 to 1111 with wide gaps, so each row carries its code instead of using it as
 * an index.
 */
#include "payload/zip/results.h"

namespace {

struct ResultMeaning {
  int32_t code;
  const char* meaning;
};

// Every code of the enum needs a row here; one without it would be reported as unknown. The rows
// may stand in any order, since no code occurs twice.
const ResultMeaning kResults[] = {
    {kZipOk, "no error"},
    {kZipWarning, "warning: entries skipped, a name made safe, or a small fault of the archive"},
    {kZipError, "error in the archive: bad data, missing bytes, no end record, a name that cannot be mapped, or a local "
        "header that contradicts its record"},
    {kZipSevere, "severe error in the archive: no central directory, or a record without its signature"},
    {kZipNoMemory, "not enough memory to inflate or explode an entry"},
    {kZipCannotOpen, "the archive exists but cannot be opened"},
    {kZipMultiDisk, "the archive is part of a multi-disk set"},
    {kZipDiskFull, "the disk is full"},
    {kZipUnexpectedEnd, "unexpected end of the archive"},
    {kZipBadCrc, "an entry's CRC does not match"},
    {kZipCannotCreate, "an output file cannot be created"},
    {kZipRawMode, "an output file cannot be put into raw mode"},
    {kZipWriteFailed, "a write failed while an entry was being decompressed; the extraction stopped"},
    {kZipLastWriteFailed, "the last write of an entry failed; the extraction stopped"},
    {kZipNotFound, "the archive was found neither under its path nor with \".zip\" appended"},
    {kZipNoBuffers, "the working buffers cannot be allocated"},
    {kZipNameTooLong, "an entry's name, or its path below the current directory, is longer than 259 characters"},
    {kZipNothingSelected, "no error; no entry was selected by the pattern (the usual end of a listing)"},
};

}  // namespace

// The returned text is a string literal: it stays valid for the whole run and must not be freed.
const char* ZipResultMeaning(int32_t result) {
  for (const ResultMeaning& r : kResults) {
    if (r.code == result) return r.meaning;
  }
  return "unknown result code";
}
