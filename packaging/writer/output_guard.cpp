// The lock, the run's own temporary names and the setting aside of an
// output's older files (see output_guard.h for the files it makes).
#include "writer/output_guard.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "host/host_files.h"
#include "support/messages.h"
#include "support/paths.h"

namespace {

const char kLockSuffix[] = ".patchpack-lock";
const char kRunTempMark[] = ".patchpack-tmp-";
const char kAsideMark[] = ".patchpack-old-";
// A lock taken over from a dead run can be taken by another new run at the
// same moment; a few rounds settle who holds it.
const int kLockAttempts = 4;

// The output being guarded in this process (one at a time: build and the
// pack inside it guard the same output).
struct Guarded {
  bool active = false;
  std::string output, lock, head;
  std::vector<std::string> asides;  // names whose older file is set aside
  std::vector<std::string> fresh;   // names placed that had no older file
};
Guarded gGuarded;

// What a lock file says.
struct LockFacts {
  bool read = false;  // it is a lock of patchpack
  std::string text, host, stamp, tag, since;
  unsigned long pid = 0;
  bool settled = false;
  std::vector<std::string> asides, fresh;
};

// In front of the name, not behind it: "f0_main.zip" set aside must not
// begin with "f0_", or a loose output's bootstrap (and verify) would take it
// for an archive of the patch.
std::string AsideName(const std::string& name, const std::string& tag) {
  return DirectoryOf(name) + kAsideMark + tag + "-" + BaseName(name);
}

// A name of the journal: a plain name in the output's folder, never a path.
bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

bool ReadText(const std::string& path, std::string* text) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buffer[4096];
  size_t n;
  text->clear();
  // A lock is a few lines and a list of names; more is no lock of ours.
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text->size() < (1u << 20)) text->append(buffer, n);
  std::fclose(f);
  return true;
}

LockFacts ParseLock(const std::string& text) {
  LockFacts f;
  f.text = text;
  size_t at = 0;
  bool pid = false;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    size_t gap = line.find(' ');
    std::string key = line.substr(0, gap), value = gap == std::string::npos ? "" : line.substr(gap + 1);
    if (key == "pid") {
      char* stop = nullptr;
      f.pid = std::strtoul(value.c_str(), &stop, 10);
      pid = stop && !*stop && !value.empty();
    } else if (key == "host") {
      f.host = value;
    } else if (key == "stamp") {
      f.stamp = value;
    } else if (key == "tag") {
      f.tag = value;
    } else if (key == "since") {
      f.since = value;
    } else if (key == "settled") {
      f.settled = true;
    } else if (key == "aside" && PlainName(value)) {
      f.asides.push_back(value);
    } else if (key == "new" && PlainName(value)) {
      f.fresh.push_back(value);
    }
  }
  f.read = pid && !f.tag.empty() && PlainName(f.tag);
  return f;
}

std::string Now() {
  std::time_t now = std::time(nullptr);
  char text[32] = "?";
  if (const std::tm* t = std::gmtime(&now)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", t);
  return text;
}

// Writes text to path under a temporary name of the run first, so that the
// lock is never seen half written; claim: the name must be free.
bool WriteLock(const std::string& lock, const std::string& text, bool claim) {
  const std::string temp = lock + "-" + RunTag();
  NoteLiveTemp(temp);
  FILE* f = std::fopen(temp.c_str(), "wb");
  bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f && std::fclose(f) != 0) written = false;
  int error = errno;
  bool placed = written && (claim ? ClaimName(temp, lock) : RenameOver(temp.c_str(), lock.c_str()));
  if (written) error = errno;
  if (!placed) {
    std::remove(temp.c_str());
    ForgetLiveTemp(temp);
  } else if (!claim) {
    ForgetLiveTemp(temp);
  }
  errno = error;
  return placed;
}

// Puts the folder of a dead run back as its lock says, and removes the
// temporary files it left.
void Recover(const std::string& folder, const std::string& lock, const LockFacts& dead) {
  for (const std::string& name : dead.asides) {
    const std::string aside = folder + AsideName(name, dead.tag);
    if (dead.settled) std::remove(aside.c_str());
    else RenameOver(aside.c_str(), (folder + name).c_str());
  }
  if (!dead.settled) {
    for (const std::string& name : dead.fresh) std::remove((folder + name).c_str());
  }
  std::vector<std::string> names;
  ListDirectory(folder, &names);
  const std::string lockTemp = BaseName(lock) + "-" + dead.tag;
  for (const std::string& n : names) {
    if (n.find(kRunTempMark + dead.tag) != std::string::npos || n.find(kAsideMark + dead.tag) != std::string::npos ||
        n.compare(0, lockTemp.size(), lockTemp) == 0)
      std::remove((folder + n).c_str());
  }
}

std::string Journal(bool settled) {
  std::string text = gGuarded.head;
  for (const std::string& a : gGuarded.asides) text += "aside " + BaseName(a) + "\n";
  for (const std::string& n : gGuarded.fresh) text += "new " + BaseName(n) + "\n";
  if (settled) text += "settled\n";
  return text;
}

void Release() {
  std::remove(gGuarded.lock.c_str());
  ForgetLiveTemp(gGuarded.lock);
  gGuarded = Guarded();
}

// Takes back every file placed and returns the older ones; true when all
// are back.
bool TakeBack(const std::vector<std::string>& asides, const std::vector<std::string>& fresh, const std::string& tag) {
  bool back = true;
  for (const std::string& n : fresh) {
    if (std::remove(n.c_str()) != 0 && errno != ENOENT) back = false;
    ForgetLiveTemp(n);
  }
  for (const std::string& n : asides) {
    const std::string aside = AsideName(n, tag);
    HostFileStatus st;
    if (GetHostFileStatus(aside.c_str(), &st) && !RenameOver(aside.c_str(), n.c_str())) back = false;
    ForgetLiveTemp(aside);
  }
  return back;
}

}  // namespace

const std::string& RunTag() {
  static const std::string tag = [] {
    // Tests foresee the names through PATCHPACK_RUN_TAG (letters and digits).
    if (const char* given = std::getenv("PATCHPACK_RUN_TAG")) {
      std::string t = given;
      bool plain = !t.empty() && t.size() <= 16;
      for (char c : t) plain = plain && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
      if (plain) return t;
    }
    std::random_device random;
    char part[16];
    std::snprintf(part, sizeof part, "%06x", static_cast<unsigned>(random() & 0xffffff));
    return std::to_string(CurrentProcessId()) + "-" + part;
  }();
  return tag;
}

std::string RunTempName(const std::string& target) { return target + kRunTempMark + RunTag(); }

OutputGuard::~OutputGuard() {
  if (joined_ || !held_) return;
  TakeBack(gGuarded.asides, gGuarded.fresh, RunTag());
  Release();
}

bool OutputGuard::Take(const std::string& output) {
  if (gGuarded.active) {
    std::string mine, asked;
    FullHostPath(gGuarded.output, &mine);
    FullHostPath(output, &asked);
    if (mine != asked) return Fail("internal error: '%s' is guarded while '%s' is written", gGuarded.output.c_str(),
                                   Shortened(output).c_str());
    joined_ = true;
    return true;
  }
  const std::string lock = output + kLockSuffix, folder = DirectoryOf(output);
  const std::string host = CurrentHostName();
  const std::string head = "pid " + std::to_string(CurrentProcessId()) + "\nhost " + host + "\nstamp " +
                           ProcessStamp(CurrentProcessId()) + "\ntag " + RunTag() + "\nsince " + Now() + "\n";
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (WriteLock(lock, head, true)) {
      gGuarded.active = true;
      gGuarded.output = output;
      gGuarded.lock = lock;
      gGuarded.head = head;
      held_ = true;
      return true;
    }
    if (errno != EEXIST)
      return Fail("cannot make the lock '%s': %s; nothing was written", Shortened(lock).c_str(), std::strerror(errno));
    std::string text;
    if (!ReadText(lock, &text)) continue;  // gone in between: try again
    LockFacts owner = ParseLock(text);
    if (!owner.read)
      return Fail("refused: '%s' is in the way of the lock of '%s' and is no lock of patchpack; remove it when no "
                  "run is writing the output; nothing was written",
                  Shortened(lock).c_str(), Shortened(output).c_str());
    const bool here = owner.host == host;
    const std::string now = ProcessStamp(owner.pid);
    const bool running = !now.empty() && (owner.stamp.empty() || now == owner.stamp);
    if (!here || running)
      return Fail("refused: another run of patchpack is writing '%s' (pid %lu on %s, since %s; its lock is '%s'%s); "
                  "nothing was written",
                  Shortened(output).c_str(), owner.pid, Shortened(owner.host.empty() ? "?" : owner.host).c_str(),
                  Shortened(owner.since).c_str(), Shortened(lock).c_str(),
                  here ? "" : ", on another machine: remove it when that run is gone");
    // Its owner is gone. Moved away first, so that two runs taking it over at
    // once cannot both think they removed the dead one's lock.
    const std::string stale = lock + "-" + RunTag() + ".stale";
    NoteLiveTemp(stale);
    if (!RenameOver(lock.c_str(), stale.c_str())) {
      ForgetLiveTemp(stale);
      continue;
    }
    std::string moved;
    if (!ReadText(stale, &moved) || moved != text) {
      if (!RenameIfFree(stale.c_str(), lock.c_str())) std::remove(stale.c_str());
      ForgetLiveTemp(stale);
      continue;
    }
    Recover(folder, lock, owner);
    std::remove(stale.c_str());
    ForgetLiveTemp(stale);
    Warn("took over the lock of a run that is gone (pid %lu on %s, since %s) and removed what it left",
         owner.pid, Shortened(owner.host).c_str(), Shortened(owner.since).c_str());
  }
  return Fail("cannot take the lock '%s': other runs keep taking it; nothing was written", Shortened(lock).c_str());
}

void OutputGuard::Settle() {
  if (joined_ || !held_) return;
  held_ = false;
  if (!gGuarded.asides.empty() || !gGuarded.fresh.empty()) WriteLock(gGuarded.lock, Journal(true), false);
  for (const std::string& n : gGuarded.asides) KeepNewerThan(AsideName(n, RunTag()));
  for (const std::string& n : gGuarded.fresh) ForgetLiveTemp(n);
  for (const std::string& n : gGuarded.asides) {
    std::remove(AsideName(n, RunTag()).c_str());
    ForgetLiveTemp(AsideName(n, RunTag()));
  }
  Release();
}

bool PlaceOutputFiles(const std::vector<std::pair<std::string, std::string>>& files,
                      const std::vector<std::string>& retired) {
  std::vector<std::string> older, fresh;
  auto present = [](const std::string& name) {
    HostFileStatus st;
    return GetHostFileStatus(name.c_str(), &st);
  };
  for (const std::string& r : retired) {
    if (present(r)) older.push_back(r);
  }
  for (const auto& f : files) (present(f.second) ? older : fresh).push_back(f.second);
  if (gGuarded.active) {
    gGuarded.asides.insert(gGuarded.asides.end(), older.begin(), older.end());
    gGuarded.fresh.insert(gGuarded.fresh.end(), fresh.begin(), fresh.end());
    // Said before the first file moves: a run that dies from here on is
    // undone by the next.
    if (!WriteLock(gGuarded.lock, Journal(false), false))
      return Fail("cannot write the lock '%s': %s; nothing was written", Shortened(gGuarded.lock).c_str(),
                  std::strerror(errno));
  }
  std::vector<std::string> asideDone, placedFresh;
  size_t placed = 0;
  auto undo = [&] {
    bool back = TakeBack(asideDone, placedFresh, RunTag());
    if (gGuarded.active) {
      gGuarded.asides.resize(gGuarded.asides.size() - older.size());
      gGuarded.fresh.resize(gGuarded.fresh.size() - fresh.size());
    }
    if (placed)
      Fail("the %zu file%s of this build already renamed into place %s removed again%s", placed,
           placed == 1 ? "" : "s", placed == 1 ? "was" : "were",
           back ? (asideDone.empty() ? "" : ", the older ones put back") : ", but not every older one could be put back");
    else if (!back)
      Fail("not every older file could be put back");
    return false;
  };
  // File by file, each older one set aside just before its name is given
  // again; the retired ones last.
  auto setAside = [&](const std::string& n) {
    const std::string aside = AsideName(n, RunTag());
    NoteLiveRestore(aside, n);
    if (RenameOver(n.c_str(), aside.c_str())) return asideDone.push_back(n), true;
    int error = errno;
    ForgetLiveTemp(aside);
    return Fail("cannot move the older '%s' aside: %s", n.c_str(), std::strerror(error));
  };
  for (const auto& f : files) {
    const bool isFresh = std::find(fresh.begin(), fresh.end(), f.second) != fresh.end();
    if (!isFresh && !setAside(f.second)) return undo();
    if (isFresh) NoteLiveTemp(f.second);
    if (!RenameOver(f.first.c_str(), f.second.c_str())) {
      int error = errno;
      if (isFresh) ForgetLiveTemp(f.second);
      Fail("cannot rename '%s' to '%s': %s", f.first.c_str(), f.second.c_str(), std::strerror(error));
      return undo();
    }
    ForgetLiveTemp(f.first);
    ++placed;
    if (isFresh) placedFresh.push_back(f.second);
  }
  for (const std::string& r : retired) {
    if (std::find(older.begin(), older.end(), r) != older.end() && !setAside(r)) return undo();
  }
  if (!gGuarded.active) {
    // No run to settle it: the new set stays now.
    for (const std::string& n : placedFresh) ForgetLiveTemp(n);
    for (const std::string& n : asideDone) {
      KeepNewerThan(AsideName(n, RunTag()));
      std::remove(AsideName(n, RunTag()).c_str());
      ForgetLiveTemp(AsideName(n, RunTag()));
    }
  }
  return true;
}
