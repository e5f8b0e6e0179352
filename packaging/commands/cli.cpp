#include "commands/cli.h"

#include "commands/code_pages.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "commands/commands.h"
#include "prediction/findings.h"
#include "support/messages.h"

namespace {

enum class Kind { kFlag, kValue, kPair };

// One declared option: what CLI11 made of it and what receives its values.
struct Declared {
  Kind kind;
  std::string name;                // the long name, as messages give it
  std::vector<std::string> names;  // every name, without its dashes
  std::string what, second;
  std::function<void()> flag;
  CommandLine::Check value;
  CommandLine::PairCheck pair;
};

struct Group {
  std::string what;
  size_t min, max;
  CommandLine::Check check;
  size_t count = 0;
};

// The long name of "-o,--output" (or the only one).
std::string LongName(const std::string& names) {
  size_t comma = names.rfind(',');
  return comma == std::string::npos ? names : names.substr(comma + 1);
}

bool LooksLikeOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// The usage error of an option given without its value(s).
std::string Needs(const Declared& d) {
  if (d.kind == Kind::kPair) return d.name + " needs " + d.what + " and " + d.second;
  return d.name + " needs " + d.what;
}

}  // namespace

struct CommandLine::Impl {
  std::string command;
  const char* usage;
  CLI::App app;
  std::map<const CLI::Option*, Declared> declared;
  std::vector<Group> groups;
  CLI::Option* arguments = nullptr;

  CLI::Option* Add(const std::string& names, Declared d) {
    CLI::Option* o = d.kind == Kind::kFlag ? app.add_flag(names) : app.add_option(names);
    o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    if (d.kind == Kind::kFlag) o->disable_flag_override();
    if (d.kind == Kind::kValue) o->expected(1);
    if (d.kind == Kind::kPair) o->type_size(2)->expected(1);
    d.name = LongName(names);
    for (size_t from = 0; from <= names.size();) {
      size_t comma = std::min(names.find(',', from), names.size());
      std::string n = names.substr(from, comma - from);
      d.names.push_back(n.substr(std::min(n.find_first_not_of('-'), n.size())));
      from = comma + 1;
    }
    declared[o] = std::move(d);
    return o;
  }

  // The text of a usage error that CLI11 found while reading.
  std::string Explain(const CLI::ParseError& e) {
    std::string said = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
      std::vector<std::string> rest = app.remaining();
      if (!rest.empty()) {
        const std::string& first = rest.front();
        return (LooksLikeOption(first) ? "unknown option '" : "unexpected argument '") + first + "'";
      }
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
      // CLI11 names the option first ("--output: 1 required TEXT missing",
      // "json was given a disallowed flag override").
      std::string named = said.substr(0, said.find_first_of(": "));
      named = named.substr(std::min(named.find_first_not_of('-'), named.size()));
      for (const auto& s : declared) {
        const std::vector<std::string>& n = s.second.names;
        if (std::find(n.begin(), n.end(), named) == n.end()) continue;
        if (s.second.kind == Kind::kFlag) return s.second.name + " takes no value";
        return Needs(s.second);
      }
    }
    size_t end = said.find('\n');
    return end == std::string::npos ? said : said.substr(0, end);
  }

  // An option written with "=" that CLI11 would misread: a flag with a
  // value, even an empty one ("--json=", and "-v=1", which CLI11 reads as
  // the cluster -v -= -1 and so complains of an option "-=1" that nobody
  // wrote), and a long option with nothing after the "=" ("--output=",
  // for which CLI11 would take the next argument as the value).
  std::string WrittenWithEquals(const std::vector<std::string>& inOrder) const {
    for (const std::string& arg : inOrder) {
      if (arg == "--") break;
      size_t equals = arg.find('=');
      if (!LooksLikeOption(arg) || equals == std::string::npos) continue;
      std::string named = arg.substr(0, equals);
      bool single = named.size() == 2 && named[1] != '-';
      if (!single && named.compare(0, 2, "--") != 0) continue;
      std::string bare = named.substr(single ? 1 : 2);
      for (const auto& s : declared) {
        const std::vector<std::string>& n = s.second.names;
        if (std::find(n.begin(), n.end(), bare) == n.end()) continue;
        if (s.second.kind == Kind::kFlag) return named + " takes no value";
        if (!single && equals + 1 == arg.size()) return Needs(s.second);
      }
    }
    return std::string();
  }

  // An argument for the groups, in order; "" or the problem.
  std::string Argument(const std::string& arg) {
    for (Group& g : groups) {
      if (g.count >= g.max) continue;
      ++g.count;
      return g.check(arg);
    }
    return "unexpected argument '" + arg + "'";
  }

  // Hands every value to its handler in command-line order.
  std::string Deliver() {
    std::map<const CLI::Option*, size_t> taken;
    for (const CLI::Option* o : app.parse_order()) {
      size_t index = taken[o]++;
      const std::vector<std::string>& results = o->results();
      if (index >= results.size()) continue;
      std::string problem;
      if (o == arguments) {
        problem = Argument(results[index]);
      } else {
        auto found = declared.find(o);
        if (found == declared.end()) continue;
        const Declared& s = found->second;
        const std::string& v = results[index];
        if (s.kind == Kind::kFlag) {
          s.flag();
        } else if (s.kind == Kind::kValue) {
          problem = v.empty() ? Needs(s) : s.value(v);
        } else if (index % 2 == 1) {
          problem = s.pair(results[index - 1], v);
        }
      }
      if (!problem.empty()) return problem;
    }
    for (const auto& s : declared) {
      if (s.second.kind == Kind::kPair && s.first->results().size() % 2) return Needs(s.second);
    }
    for (const Group& g : groups) {
      if (g.count < g.min) return g.what + " is missing";
    }
    return std::string();
  }
};

CommandLine::CommandLine(const std::string& command, const char* usage) : impl_(new Impl) {
  impl_->command = command;
  impl_->usage = usage;
  impl_->app.set_help_flag("-h,--help");
  // "/x" is a path, on Windows too (CLI11 would read it as an option there).
  impl_->app.allow_windows_style_options(false);
  SetCommandName(impl_->command.c_str());
  SetQuiet(false);
}

CommandLine::~CommandLine() = default;

void CommandLine::Flag(const std::string& names, bool* on) {
  Flag(names, [on] { *on = true; });
}

void CommandLine::Flag(const std::string& names, std::function<void()> handler) {
  Declared s;
  s.kind = Kind::kFlag;
  s.flag = std::move(handler);
  impl_->Add(names, std::move(s));
}

void CommandLine::Value(const std::string& names, const std::string& what, std::string* out) {
  Value(names, what, [out](const std::string& v) {
    *out = v;
    return std::string();
  });
}

void CommandLine::Value(const std::string& names, const std::string& what, Check check) {
  Declared s;
  s.kind = Kind::kValue;
  s.what = what;
  s.value = std::move(check);
  impl_->Add(names, std::move(s));
}

void CommandLine::Pair(const std::string& names, const std::string& first, const std::string& second,
                       PairCheck check) {
  Declared s;
  s.kind = Kind::kPair;
  s.what = first;
  s.second = second;
  s.pair = std::move(check);
  impl_->Add(names, std::move(s));
}

void CommandLine::Arguments(const std::string& what, size_t min, size_t max, std::vector<std::string>* out) {
  Arguments(what, min, max, [out](const std::string& v) {
    out->push_back(v);
    return std::string();
  });
}

void CommandLine::Arguments(const std::string& what, size_t min, size_t max, Check check) {
  impl_->groups.push_back(Group{what, min, max, std::move(check)});
  if (!impl_->arguments) {
    impl_->arguments = impl_->app.add_option("arguments");
    impl_->arguments->expected(0, CLI::detail::expected_max_vector_size)
        ->allow_extra_args()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  }
}

int CommandLine::Parse(int argc, char** argv) {
  // CLI11 reads the arguments from the back of the list.
  std::vector<std::string> args;
  for (int i = argc - 1; i >= 0; --i) args.push_back(argv[i]);
  std::string misread = impl_->WrittenWithEquals(std::vector<std::string>(args.rbegin(), args.rend()));
  if (!misread.empty()) return UsageError(misread);
  try {
    impl_->app.parse(args);
  } catch (const CLI::CallForHelp&) {
    std::fputs(impl_->usage, stdout);
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    return UsageError(impl_->Explain(e));
  }
  std::string problem = impl_->Deliver();
  return problem.empty() ? kParsed : UsageError(problem);
}

int CommandLine::UsageError(const std::string& text) const { return ReportUsageError(impl_->command, text); }

int ReportUsageError(const std::string& command, const std::string& text) {
  SetCommandName(command.c_str());
  std::string help = command.empty() ? std::string("patchpack") : "patchpack " + command;
  // The text quotes what was typed, which may hold a line end.
  Fail("%s. Try '%s --help'.", OnOneLine(text).c_str(), help.c_str());
  return kExitUsage;
}

std::string CheckVolumeSize(const std::string& text, uint64_t* out) {
  // Digits with at most one decimal point, then k, m or g (KiB, MiB, GiB)
  // or nothing; the size is rounded down to whole bytes.
  uint64_t whole = 0, fraction = 0, scale = 1;
  size_t i = 0;
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      // More than 2^40 or six decimals is no volume size.
      if (whole > (1ull << 41) || scale >= 1000000ull) return "'" + text + "' is not a volume size";
      if (point) fraction = fraction * 10 + static_cast<uint64_t>(c - '0'), scale *= 10;
      else whole = whole * 10 + static_cast<uint64_t>(c - '0');
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  uint64_t factor = 1;
  if (i < text.size()) {
    char unit = static_cast<char>(text[i] | 0x20);
    factor = unit == 'k' ? 1024 : unit == 'm' ? 1024 * 1024 : unit == 'g' ? 1024ull * 1024 * 1024 : 0;
    ++i;
  }
  if (!digits || factor == 0 || i != text.size() || whole > kLargestVolumeSize / factor)
    return "'" + text + "' is not a volume size";
  uint64_t size = whole * factor + fraction * factor / scale;
  if (size == 0 || size > kLargestVolumeSize) return "'" + text + "' is not a volume size";
  *out = size;
  return std::string();
}

int ReadFileArguments(const char* command, const char* usage, int argc, char** argv, bool* json,
                      std::string* path, TargetCodePages* pages) {
  CommandLine line(command, usage);
  std::vector<std::string> files;
  line.Flag("--json", json);
  DeclareCodePageOptions(line, pages);
  line.Arguments("FILE", 1, 1, &files);
  int rc = line.Parse(argc, argv);
  if (rc == kParsed) *path = files[0];
  return rc;
}
