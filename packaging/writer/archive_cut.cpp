// Planning the cut of the archive that meets volume 0's signature.
#include "writer/archive_cut.h"

#include <cstring>

#include "writer/signing.h"

std::string PieceName(const std::string& name, unsigned n) {
  // A name with no dot, or with its only dot in front, gets the number at its end: ".zip" gives
  // ".zip-2".
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

namespace {

// Offset and size take four bytes each, then come the name and its zero byte: 20 bytes for
// "f0_main.zip".
uint64_t RecordSize(const std::string& name) { return 8 + name.size() + 1; }

}  // namespace

CutPlan PlanCut(const std::vector<CutEntry>& entries, uint64_t containerOffset, uint64_t volumeSize,
                uint64_t reserve) {
  CutPlan plan;
  if (volumeSize == 0 || reserve == 0 || reserve >= volumeSize) return plan;
  const uint64_t signatureAt = volumeSize - reserve;
  const uint64_t tolerated = volumeSize * kFillerPercent / 100;
  // The directory holds every entry, the filler and, once cut, the second piece.
  uint64_t dir = 8 + RecordSize(kSignatureEntryName);
  for (const CutEntry& e : entries) dir += RecordSize(e.name);
  uint64_t at = containerOffset + dir;
  for (size_t i = 0; i < entries.size(); ++i) {
    const CutEntry& e = entries[i];
    if (at + e.size <= signatureAt) {
      at += e.size;
      continue;
    }
    if (at + RecordSize(PieceName(e.name, 2)) > signatureAt) return plan;
    // With the signature at 900, at = 600 and "f0_main-2.zip" as the second piece, the filler
    // would be 300 and room is 278: the second piece's directory record (22 bytes) also has to go
    // in front.
    uint64_t room = signatureAt - at - RecordSize(PieceName(e.name, 2));
    plan.filler = signatureAt - at;
    if (plan.filler <= tolerated || !e.records || e.records->size() < 2) return plan;
    size_t best = 0;
    // k stops below the member count, so the second piece keeps at least one member.
    for (size_t k = 1; k < e.records->size(); ++k) {
      if (ZipPartSize(*e.records, 0, k) > room) break;
      best = k;
    }
    if (best == 0) return plan;
    plan.cut = true;
    plan.entry = i;
    plan.members = best;
    plan.filler = room - ZipPartSize(*e.records, 0, best);
    return plan;
  }
  plan.filler = 0;  // everything fits before the signature
  return plan;
}
