// The one reader of patchpack's command lines (CLI11 underneath). Every
// command declares its options and arguments here and so gets the same
// forms and the same errors as every other:
//   --opt V, --opt=V, -o V; "--" ends the options; options and arguments
//   in any order; a later value of an option replaces an earlier one;
//   -h, --help prints the command's own usage text on stdout (exit 0);
//   a flag takes no value ("--json=", "-v=1" are errors), and "--opt=" with
//   nothing after the "=" is a missing value, never the next argument;
//   a usage error is one line on stderr, exit code kExitUsage (2):
//     patchpack COMMAND: TEXT. Try 'patchpack COMMAND --help'.
//
// Every value reaches its handler in command-line order once the whole line
// has been read, so an option that stands among the arguments (--entry NAME
// FILE among the ARCHIVEs) keeps its place. A handler returns "" when the
// value is good, else the text of the usage error ("'12q' is not a volume
// size"); the first such text in command-line order is the one printed.
//
// Adding a command:
//   int RunFooCommand(int argc, char** argv) {
//     CommandLine line("foo", kFooUsage);      // names every message "patchpack foo: "
//     bool json = false;
//     std::string output;
//     std::vector<std::string> files;
//     line.Flag("--json", &json);
//     line.Value("-o,--output", "FILE", &output);
//     line.Value("--volume-size", "SIZE", [&](const std::string& v) { return CheckVolumeSize(v, &size); });
//     line.Arguments("FILE", 1, 1, &files);   // at least 1, at most 1
//     int rc = line.Parse(argc, argv);
//     if (rc != kParsed) return rc;           // --help printed, or a usage error
//     if (output.empty()) return line.UsageError("--output FILE is missing");
//     ...
//   }
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/codepage.h"

// What Parse returns when the command line was read and the command runs.
enum { kParsed = -1 };

class CommandLine {
 public:
  typedef std::function<std::string(const std::string&)> Check;
  typedef std::function<std::string(const std::string&, const std::string&)> PairCheck;

  // command: its name in messages ("pack", "zip list"); usage: its --help
  // text. Names every message of patchpack from now on after the command
  // (support/messages.h), and ends quiet mode.
  CommandLine(const std::string& command, const char* usage);
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // names: "-q,--quiet" or "--json". A flag takes no value ("--json=1" is
  // a usage error).
  void Flag(const std::string& names, bool* on);
  void Flag(const std::string& names, std::function<void()> handler);

  // An option with one value; what names the value in messages ("FILE").
  // An empty value is refused ("--output needs FILE").
  void Value(const std::string& names, const std::string& what, std::string* out);
  void Value(const std::string& names, const std::string& what, Check check);

  // An option with two values (--entry NAME FILE); they may be empty (the
  // check decides).
  void Pair(const std::string& names, const std::string& first, const std::string& second, PairCheck check);

  // The next group of arguments: between min and max of them, after the
  // groups declared before. A group that has fewer than min is "WHAT is
  // missing"; an argument beyond the last group is "unexpected argument".
  void Arguments(const std::string& what, size_t min, size_t max, std::vector<std::string>* out);
  void Arguments(const std::string& what, size_t min, size_t max, Check check);

  // Reads argv (the arguments after the command's name). Returns kParsed,
  // kExitOk once --help is printed, or kExitUsage after the one-line error.
  int Parse(int argc, char** argv);

  // Prints the one-line usage error with text; returns kExitUsage.
  int UsageError(const std::string& text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Prints the one-line usage error of command ("" for patchpack itself)
// with text; returns kExitUsage. For the errors found before a CommandLine
// exists (a missing or unknown subcommand).
int ReportUsageError(const std::string& command, const std::string& text);

// The command line "[--json] FILE" of inspect and verify (and -h, --help).
// Returns kParsed when it was read, else the exit code to return: kExitOk
// once usage is printed for --help, kExitUsage after the usage error.
int ReadFileArguments(const char* command, const char* usage, int argc, char** argv, bool* json,
                      std::string* path, TargetCodePages* pages);

// SIZE of --volume-size: a positive number of bytes, with the suffix k, m
// or g for KiB, MiB or GiB, decimals allowed ("1.5m", rounded down to whole
// bytes), at most kLargestVolumeSize. Returns "" and sets *out, or the usage
// error's text.
const uint64_t kLargestVolumeSize = 1ull << 40;
std::string CheckVolumeSize(const std::string& text, uint64_t* out);
