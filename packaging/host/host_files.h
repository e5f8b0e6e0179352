// The calls of patchpack that differ between host systems: file status,
// the terminal test, interrupts, the current directory, renaming over a file
// and running a command. Everything else is the standard C and C++ library.
// host_files_posix.cpp serves the host build, host_files_win32.cpp
// patchpack.exe.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct HostFileStatus {
  uint64_t size;
  bool regular;    // a plain file (not a directory, device or pipe)
  bool directory;
};

// False (errno set) when path has no file status.
bool GetHostFileStatus(const char* path, HostFileStatus* status);

// Null when path is a plain file; otherwise why it cannot be read as one
// ("it is a directory", "it is not a plain file", or the system's reason).
// Asked before a file is opened for reading: opening a named pipe would wait
// for a writer that never comes.
const char* WhyNotPlainFile(const char* path);

// True when both paths name the same existing file.
bool IsSameFile(const char* a, const char* b);

// True when standard error is a terminal.
bool ErrorStreamIsTerminal();

// Temporary files and directories. Once WatchInterrupts has run, an
// interrupt (or a hang-up or termination) removes every noted one, the one
// noted last first, before the tool ends with the signal, so that no
// half-written file and no scratch directory is left behind. A name is noted
// before it is made, and forgotten once it is gone or is to stay.
void WatchInterrupts();
void NoteLiveTemp(const std::string& name);
// A directory: removed after the names noted after it (those made in it).
void NoteLiveDirectory(const std::string& name);
void ForgetLiveTemp(const std::string& name);
// Gives from the name to as RenameIfFree does and, in the same step (no
// interrupt between), notes to in place of from: an interrupt then removes
// the file made, never another's file that had the name first.
bool ClaimName(const std::string& from, const std::string& to);
// A file set aside under the name aside while a newer one takes its name:
// an interrupt renames aside back over name, so that the older file returns
// in place of the newer.
void NoteLiveRestore(const std::string& aside, const std::string& name);
// The newer file is to stay: an interrupt now removes aside instead.
void KeepNewerThan(const std::string& aside);
// Forgets directory and every name noted inside it.
void ForgetLiveTempsIn(const std::string& directory);

// The current directory; false when it cannot be had.
bool GetWorkingDirectory(std::string* out);
// Creates one directory (an existing one is no error); false on failure.
bool MakeHostDirectory(const char* path);
// Removes one empty directory; false on failure.
bool RemoveHostDirectory(const char* path);
// Makes path the current directory; false on failure.
bool EnterDirectory(const char* path);

// Sends the process's standard error into a temporary file while it is
// active, so that what the ZIP reader writes there can be read back piece by
// piece. Nothing reaches the real standard error in between.
class ErrorStreamCapture {
 public:
  ErrorStreamCapture();   // starts capturing; Active() tells whether it could
  ~ErrorStreamCapture();  // the real standard error again
  ErrorStreamCapture(const ErrorStreamCapture&) = delete;
  ErrorStreamCapture& operator=(const ErrorStreamCapture&) = delete;

  bool Active() const { return saved_ >= 0; }
  // What was written since the last call; the file starts empty again.
  std::string Take();

 private:
  int saved_ = -1;  // the real standard error
  int file_ = -1;   // the temporary file
};

// A private directory for files that a command needs for a while (the
// container entries that check and verify read); removed with everything in
// it when the object goes, and on an interrupt once WatchInterrupts has run
// (with what was noted in it). It lies in the system's temporary directory,
// as the capture of the reader's messages does.
class ScratchDirectory {
 public:
  ScratchDirectory();  // Path() is empty when no directory could be made
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& Path() const { return path_; }
  // Why no directory could be made ("cannot make a scratch directory in
  // ..."); empty when Path() is set.
  const std::string& Problem() const { return problem_; }

 private:
  std::string path_;
  std::string problem_;
};

// The names of the entries of directory (files and others), or false.
bool ListDirectory(const std::string& directory, std::vector<std::string>* names);
// Renames from to to, replacing a file already named to; false (errno set
// where the system gives one) on failure.
bool RenameOver(const char* from, const char* to);

// Gives from the name to unless something has that name already (an
// existing file is never replaced); false (errno EEXIST when taken).
bool RenameIfFree(const char* from, const char* to);

// This process's id; this machine's name ("" when the system gives none).
unsigned long CurrentProcessId();
std::string CurrentHostName();
// A text that names the running process pid and no other that gets its id
// later (its start, and on Linux the boot); "" when no process of that id
// runs. Where the system gives no start time it is the id alone.
std::string ProcessStamp(unsigned long pid);

// True when path is absolute: it does not count from the current directory
// (on Windows also a path with a drive or one that begins with a separator).
bool IsAbsolutePath(const char* path);

// The full path of path from the current directory (and on Windows the
// current drive), so that it names the same file after a change of the
// current directory. False, leaving out empty, when it cannot be had.
bool FullHostPath(const std::string& path, std::string* out);

// path quoted for the command interpreter that RunCommand uses, so that it
// stays one argument whatever it holds. False when no quoting can keep it
// one (a character the interpreter expands even inside quotes).
bool QuoteForCommand(const std::string& path, std::string* out);

// Runs command through the system's command interpreter (sh -c, cmd /c),
// with this process's standard streams, in directory when one is given (else
// in the current one), and waits for it. Returns its exit code, or -1 when it
// could not be started or did not end normally.
int RunCommand(const std::string& command, const std::string& directory = "");

// The full path of this program's own file (to find what was installed
// with it); false when the system does not say.
bool GetToolPath(std::string* out);
