// The result codes of UnzipArchive and ListArchive, each with its meaning.
// Host tools print a code with its meaning from here; the bootstrap itself
// only compares codes and never links this table.
#pragma once
#include <cstdint>

// The meaning of result, or "unknown result code" for a code the reader
// never returns.
const char* ZipResultMeaning(int32_t result);
