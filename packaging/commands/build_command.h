// What patchpack build asks of pack: build's own options, and the pack
// options it fills from the project and the payload it made.
#pragma once
#include "project/project.h"
#include "writer/pack.h"
#include "writer/payload_builder.h"

struct BuildOptions {
  std::string project;
  bool plan = false, force = false, json = false, progress = false, verbose = false, clean = false;
  bool quiet = false;  // no progress and no warnings
  unsigned threads = 0;
  ProjectChoice choice;  // the variant and the --set items
  bool all = false;      // every variant
};

// The pack of build: the project's output, mode, volumes, signing and code
// page, facts.entries in their order under their own names, and build's
// flags; with --json quiet and not verbose, so that build's report is the
// only text on stdout.
PackOptions PackOptionsFor(const Project& p, const BuildOptions& o, const BuildFacts& facts);
