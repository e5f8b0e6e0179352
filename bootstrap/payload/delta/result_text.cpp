// The meanings of the applier's results, for patchpack and the tests; a
// file of its own, so that the bootstrap, which never prints them, does not
// carry the texts.
#include "payload/delta/apply.h"

const char* DeltaResultText(DeltaResult result) {
  switch (result) {
    case kDeltaApplied: return "applied";
    case kDeltaDamaged: return "the delta is damaged";
    case kDeltaOldMismatch: return "the old file is not the one the delta was made against";
    case kDeltaReadFailed: return "a read failed";
    case kDeltaWriteFailed: return "the new file could not be written";
    case kDeltaNewMismatch: return "the new file did not come out exact";
    case kDeltaNoMemory: return "out of memory";
  }
  return "unknown result";
}
