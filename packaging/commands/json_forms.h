// The JSON forms of the facts that the commands report (--json): one
// function per kind of fact, so that every command writes a fact alike.
#pragma once
#include <cstdint>
#include <string>

#include "delta/delta_index_writer.h"
#include "prediction/findings.h"
#include "reader/bootstrap_file.h"
#include "support/json.h"

// A marker field and the offset it gives; a record outside the stream; a
// volume file in the given state.
Json FieldJson(const FoundField& f, int64_t value);
Json RecordJson(const RecordState& r);
Json VolumeJson(const VolumeState& v, const std::string& state);

// The "signature" fact.
Json SignatureJson(const SignatureReport& s);

// The "checksums" fact.
Json ChecksumJson(const ChecksumCheck& c);

// The deltas' index: each target with its deltas (counterpart, sizes,
// CRCs) and its whole copy, and the planned reuse files.
Json DeltaIndexJson(const DeltaIndexRecords& index);

// A finding, and a list of them.
Json FindingJson(const Finding& f);
Json FindingsJson(const Findings& findings);
