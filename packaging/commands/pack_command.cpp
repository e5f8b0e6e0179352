// patchpack pack: makes the distributed bootstrap file (bootstrap image,
// unloader image and, in big mode, the volume container cut into volumes).
// The command line is read here; the checks are in pack_checks.cpp, the
// writing in layout_writer.cpp.
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "commands/cli.h"
#include "commands/code_pages.h"
#include "commands/commands.h"
#include "host/host_files.h"
#include "support/messages.h"
#include "writer/output_guard.h"
#include "writer/pack.h"
#include "support/paths.h"
#include "prediction/payload_check.h"
#include "writer/signing.h"

namespace {

// ParsePack declares the same options one by one, so an option added or changed there has to be
// changed in this text too.
const char kPackUsage[] =
    "usage: patchpack pack --bootstrap FILE --unloader FILE --output FILE [options] [ARCHIVE...]\n"
    "\n"
    "Makes the distributed bootstrap file: the bootstrap image as linked, the\n"
    "unloader image behind it, and the decimal offsets written into the markers.\n"
    "\n"
    "Loose mode (default): OUTPUT is the bootstrap and the unloader; every ARCHIVE\n"
    "  is copied beside OUTPUT under its own name (the bootstrap takes f0_*).\n"
    "Big mode (--big): the ARCHIVEs become the entries of a volume container\n"
    "  behind the unloader image, in the order given. Without --volume-size the\n"
    "  whole container stays in OUTPUT. With --volume-size the stream is cut into\n"
    "  volumes of that size: OUTPUT, which must be named NAME-000.exe, is volume 0\n"
    "  (both images included) and NAME-001.bin, NAME-002.bin ... follow beside it.\n"
    "\n"
    "options:\n"
    "  --bootstrap FILE      the bootstrap executable as linked (unpatched markers)\n"
    "  --unloader FILE       the unloader executable\n"
    "  -o, --output FILE     the file to make (volume 0 in big mode)\n"
    "  --big                 big mode: put the archives into a volume container\n"
    "  --volume-size SIZE    big mode, cut into volumes of SIZE bytes (suffix k, m or g\n"
    "                        for KiB, MiB or GiB, decimals allowed: 1.5m); implies\n"
    "                        --big\n"
    "  --entry NAME FILE     take FILE under the entry name NAME (may repeat; keeps\n"
    "                        its place among the ARCHIVEs)\n"
    "  --codepage N          the ANSI code page of the machines the patch is for\n"
    "                        (default 1252): the payload check predicts for it, and\n"
    "                        big mode stores the entry names in it, so that\n"
    "                        -extract writes them as they are meant\n"
    "  --oem-codepage N      the OEM code page there (default the partner of\n"
    "                        --codepage: 1252 850, 1250 852, 1251 866, 932 932 ...)\n"
    "  --no-integrity        big mode: write no integrity record (~integrity.bin, the\n"
    "                        header word \"KIR1\") into the container, for a setup\n"
    "                        that reads the container itself and cannot take it;\n"
    "                        the bootstrap and verify then check sizes and ZIP\n"
    "                        CRCs only, as for a file of an older pack\n"
    "  --force               pack even when the payload check finds errors\n"
    "  --sign-command CMD    big mode: sign volume 0 with CMD, the engineer's own\n"
    "                        Authenticode signing command, in which {in} and {out}\n"
    "                        stand for the file to sign and the signed file to make\n"
    "                        (patchpack quotes both). Several volumes are laid out\n"
    "                        for the signed size of volume 0: a trial signing tells\n"
    "                        the signature's size, an entry named ~signature.bin\n"
    "                        covers its place in the stream\n"
    "  --progress            show progress on stderr even when it is not a terminal\n"
    "  -q, --quiet           no progress and no warnings (errors are still shown)\n"
    "  -v, --verbose         list the files written on stdout\n"
    "  -h, --help            show this text\n"
    "\n"
    "Before anything is written the payload is checked as 'patchpack check' does\n"
    "(findings on stderr): errors, with which the patch fails on every machine,\n"
    "refuse the pack unless --force. The unloader image must be the unloader: a\n"
    "bootstrap or a packed file, which carry the markers, is refused.\n"
    "\n"
    "Beside OUTPUT, OUTPUT.sha256 lists the SHA-256 of every file made, in the form\n"
    "'sha256sum -c' reads; 'patchpack verify' checks it. Identical inputs give\n"
    "byte-identical output. All files are renamed into place only once the last is\n"
    "complete: nothing is left behind on failure.\n"
    "\n"
    "exit codes: 0 done, 1 refused or failed (message on stderr), 2 wrong usage\n";

// ParsePack and PackOptionsProblem both take their message from here, so the command line and a
// filled-in record are refused in the same words.
std::string SignCommandWithoutFiles(const std::string& command) {
  return "the signing command '" + command + "' must name the file to sign as {in} and the signed file as {out}";
}

// In loose mode the bootstrap takes everything behind its own image as the
// unloader image, so a signature would end up inside uinst001.exe.
const char kSignsBigOnly[] = "--sign-command signs big-mode files only (--big or --volume-size)";
// Only a container carries the record.
const char kIntegrityBigOnly[] = "--no-integrity applies to big-mode files only (--big or --volume-size)";

// Reads the command line into o. Returns kParsed, or the exit code to
// return (--help printed, or a usage error).
int ParsePack(CommandLine& line, int argc, char** argv, PackOptions& o) {
  // A plain archive is entered under its base name: data/f0_a.zip becomes the entry f0_a.zip. The
  // empty string returned means that the argument is accepted; any other string would be the
  // complaint, as with --sign-command below.
  auto archive = [&o](const std::string& path) {
    o.inputs.push_back(Input{BaseName(path), path, 0});
    return std::string();
  };
  line.Value("--bootstrap", "FILE", &o.bootstrap);
  line.Value("--unloader", "FILE", &o.unloader);
  line.Value("-o,--output", "FILE", &o.output);
  line.Flag("--big", &o.big);
  // A volume size turns big mode on by itself, so the later checks that need o.big hold without
  // --big on the command line.
  line.Value("--volume-size", "SIZE", [&o](const std::string& v) {
    o.big = true;
    return CheckVolumeSize(v, &o.volumeSize);
  });
  // Pushes onto the same vector as the plain archives, which is what keeps a named entry in its
  // place among them. No base name is taken here: NAME is used as given.
  line.Pair("--entry", "NAME", "FILE", [&o](const std::string& name, const std::string& path) {
    o.inputs.push_back(Input{name, path, 0});
    return std::string();
  });
  DeclareCodePageOptions(line, &o.codePages);
  // The option is negative and the record's field positive, so the flag is read into a local and
  // turned round once parsing is done.
  bool noIntegrity = false;
  line.Flag("--no-integrity", &noIntegrity);
  line.Flag("--force", &o.force);
  line.Value("--sign-command", "a command", [&o](const std::string& v) {
    o.signCommand = v;
    return SignCommandNamesBothFiles(v) ? std::string() : SignCommandWithoutFiles(v);
  });
  line.Flag("--progress", &o.progress);
  line.Flag("-q,--quiet", &o.quiet);
  line.Flag("-v,--verbose", &o.verbose);
  line.Arguments("ARCHIVE", 0, SIZE_MAX, archive);
  // The checks that compare options with each other stand behind Parse because options may come in
  // any order: --sign-command ahead of --big is valid and could not be judged while it is being
  // read.
  int rc = line.Parse(argc, argv);
  if (rc != kParsed) return rc;
  if (o.bootstrap.empty()) return line.UsageError("--bootstrap FILE is missing");
  if (o.unloader.empty()) return line.UsageError("--unloader FILE is missing");
  if (o.output.empty()) return line.UsageError("--output FILE is missing");
  if (!o.signCommand.empty() && !o.big) return line.UsageError(kSignsBigOnly);
  o.integrity = !noIntegrity;
  if (!o.integrity && !o.big) return line.UsageError(kIntegrityBigOnly);
  return kParsed;
}

// Goes through all checks before the first output byte: folder, guard, images, inputs, signing,
// then the payload check, and WriteBootstrapFile last. A false return means the pack was refused
// or failed. The names of the files made come back in *written, which is also what the verbose
// list and the summary are built from.
bool Pack(PackOptions& o, std::vector<std::string>* written) {
  // Said before the temporary files would name it.
  std::string folder = DirectoryOf(o.output), bare = folder;
  // Windows finds no status of a folder named with its separator at the end.
  while (bare.size() > 1 && (bare.back() == '/' || bare.back() == '\\') && bare[bare.size() - 2] != ':')
    bare.pop_back();
  // By now "out//" has become "out", while "C:\" keeps its separator, because "C:" alone means the
  // current folder of that drive. An output named without a folder leaves the string empty and
  // skips the test.
  HostFileStatus folderStatus;
  if (!folder.empty() && (!GetHostFileStatus(bare.c_str(), &folderStatus) || !folderStatus.directory))
    return Fail("the output folder '%s' does not exist; nothing was written", folder.c_str());
  // Taken before the images are read and settled only after the write has succeeded; on every
  // earlier return it goes out of scope unsettled.
  OutputGuard guard;
  if (!guard.Take(o.output)) return false;
  Bytes image, unloader;
  if (!ReadWhole(o.bootstrap, image, "bootstrap image") || !ReadWhole(o.unloader, unloader, "unloader image"))
    return false;
  // CheckImages is handed the addresses of both offsets, and WriteBootstrapFile takes their values
  // later, so the check cannot be moved behind the write or dropped.
  size_t unloadAt = 0, bigfileAt = 0;
  if (!CheckImages(o, image, unloader, &unloadAt, &bigfileAt) || !CheckInputs(o)) return false;
  if (!o.signCommand.empty()) {
    if (!CheckSignableImage(image, o.bootstrap)) return false;
    for (const Input& in : o.inputs) {
      // Compared without regard to case, so the reserved name is refused in another spelling of
      // upper and lower case as well.
      if (EqualIgnoringCase(in.name, kSignatureEntryName))
        return Fail("the entry name '%s' is the one a signed file gives the place of its signature", in.name.c_str());
    }
  }

  // What the bootstrap will do with this payload, before anything is written.
  Payload payload;
  payload.big = o.big;
  payload.guarded = o.integrity;
  payload.output = o.output;
  payload.lookBeside = !o.big;
  // The reader's messages, which the check needs, are captured in the
  // same temporary directory.
  ScratchDirectory scratch;
  // The scratch object has to live until CheckPayload is done, since payload.scratch holds only
  // its path. An empty path is how it tells that no directory could be made.
  if (scratch.Path().empty()) return Fail("%s", scratch.Problem().c_str());
  payload.scratch = scratch.Path();
  for (const Input& in : o.inputs) payload.items.push_back(PayloadItem{in.name, in.path, FindingsNameFor(in.path)});
  Findings findings;
  CheckPayload(payload, &findings);
  // Printed before the refusals below, which give only a count; the user needs the findings
  // themselves to see what is counted.
  PrintFindings(stderr, findings, !Quiet());
  // Tested first and without a look at o.force: a single final error refuses the pack with or
  // without --force. Only the errors judged in the next test can be overridden.
  if (findings.FinalErrors())
    return Fail("refused: the payload has %d error%s that no bootstrap can get past; nothing was written (--force "
                "does not lift them)",
                findings.FinalErrors(), findings.FinalErrors() == 1 ? "" : "s");
  if (findings.Errors() && !o.force)
    return Fail("refused: the payload has %d error%s, with which the patch fails on every machine; nothing was "
                "written (--force packs it all the same)",
                findings.Errors(), findings.Errors() == 1 ? "" : "s");
  if (!WriteBootstrapFile(o, image, unloadAt, bigfileAt, unloader, written)) {
    // The caller must not see names of files that were not made, so the list is emptied on
    // failure.
    written->clear();
    return false;
  }
  guard.Settle();
  if (o.verbose) {
    for (const std::string& w : *written) std::printf("%s\n", w.c_str());
  }
  // One line on what was made: the files (the checksum list among them),
  // their bytes, and the volumes of a big-mode file.
  uint64_t bytes = 0;
  // The sizes are read back from the disk. A file whose status cannot be read adds nothing to the
  // sum and does not fail the pack, which is already complete here.
  for (const std::string& w : *written) {
    HostFileStatus st;
    if (GetHostFileStatus(w.c_str(), &st)) bytes += st.size;
  }
  size_t volumes = 1;
  // Without a volume size the whole container stays in the output, which is the one volume set
  // above.
  if (o.big && o.volumeSize) {
    volumes = 0;
    // Volumes are counted by their names. For a-000.exe, a-001.bin, a-002.bin and a-000.exe.sha256
    // the loop finds two, and volume 0 makes it three. The length test comes first because size()
    // - 4 would wrap round for a shorter name.
    for (const std::string& w : *written) volumes += w.size() > 4 && w.compare(w.size() - 4, 4, ".bin") == 0;
    ++volumes;  // volume 0, the output itself
  }
  // Quiet mode and a caller that wants no summary both end here, after the verbose list, which
  // they do not suppress.
  if (Quiet() || !o.summary) return true;
  if (o.big)
    std::fprintf(stderr, "patchpack pack: packed '%s': %zu files, %llu bytes, %zu volume%s (big mode)\n",
                 o.output.c_str(), written->size(), static_cast<unsigned long long>(bytes), volumes,
                 volumes == 1 ? "" : "s");
  else  // the files beside a loose-mode output are no volumes
    std::fprintf(stderr, "patchpack pack: packed '%s': %zu files, %llu bytes (loose mode)\n", o.output.c_str(),
                 written->size(), static_cast<unsigned long long>(bytes));
  return true;
}

// The common end of the command line's way and the caller's way. Quiet mode has to be set before
// Pack, which asks Quiet() for the findings and the summary, and interrupts are watched before any
// temporary file can exist.
int RunPack(PackOptions& o, std::vector<std::string>* written) {
  SetQuiet(o.quiet);
  WatchInterrupts();
  return Pack(o, written) ? kExitOk : kExitFailure;
}

}  // namespace

// Holds a record filled in by code to the rules that ParsePack applies to options: code pages,
// volume size, and the options that need big mode. Returns the first problem, or an empty string
// when there is none.
std::string PackOptionsProblem(const PackOptions& o) {
  std::string pages = CodePagesProblem(o.codePages);
  if (!pages.empty()) return pages;
  // Zero passes, as it is the value for a container that is not cut.
  if (o.volumeSize > kLargestVolumeSize) return "'" + std::to_string(o.volumeSize) + "' is not a volume size";
  if (!o.signCommand.empty() && !SignCommandNamesBothFiles(o.signCommand))
    return SignCommandWithoutFiles(o.signCommand);
  if (!o.signCommand.empty() && !o.big) return kSignsBigOnly;
  if (!o.integrity && !o.big) return kIntegrityBigOnly;
  return std::string();
}

// The entry for other code, which fills in the record itself. *written is emptied first, so after
// a refused record it is empty and not left over from an earlier call.
int PackWithOptions(PackOptions& o, std::vector<std::string>* written) {
  written->clear();
  SetCommandName("pack");
  // A record that no command line gave is checked as the command line
  // checks what it is given.
  std::string problem = PackOptionsProblem(o);
  if (!problem.empty()) return ReportUsageError("pack", problem);
  // The caller's quiet mode is its own again afterwards.
  const bool callerQuiet = Quiet();
  // RunPack overwrites the quiet mode with o.quiet, which is why it is saved above and put back
  // whatever the result.
  int rc = RunPack(o, written);
  SetQuiet(callerQuiet);
  return rc;
}

// Any code other than kParsed, that of --help included, is returned before anything is packed. The
// list of files made serves Pack's own output and is dropped here.
int RunPackCommand(int argc, char** argv) {
  PackOptions options;
  CommandLine line("pack", kPackUsage);
  int rc = ParsePack(line, argc, argv, options);
  if (rc != kParsed) return rc;
  std::vector<std::string> written;
  return RunPack(options, &written);
}
