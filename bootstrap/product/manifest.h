// The patch manifest patch.inf and the reuse of installed files: its first
// line lists the product versions, every further line names files below the
// installed product's program directory, which are sized or copied.
//
// Reading the manifest is portable (manifest.cpp, the rule for its file lines
// in manifest_line.cpp); the directory search and the copy are the
// platform's (manifest_win32.cpp). A host program that runs
// ProcessPatchManifest supplies CopyMatchingFiles itself.
#pragma once

// Reads the first line of dir\patch.inf into out (260 bytes). False, with out
// empty, when the manifest cannot be opened.
bool ReadManifestKeys(const char* dir, char* out);

// Splits one file line of the manifest, in place, at its last '\' or '/'
// into the directory below the program directory that it names and the
// search pattern. Separators at the line's start are dropped first: they are
// no split point, and the files are looked for below the program directory
// all the same ("\x.dll" names programDir\x.dll). Returns the pattern; when
// that is not the line's start, the line now holds the directory, otherwise
// the pattern is in the program directory itself. Returns null for a line
// that is skipped: an empty one, and one that could reach outside the
// program directory, whose directory part or pattern holds a parent
// component ("..", or any run of dots and blanks with two dots or more,
// which some systems also take for a parent) or a drive or stream colon.
const char* SplitManifestLine(char* line);

// Sizes (copy off) or copies (copy on) every file that the manifest
// manifestDir\manifestName names below programDir into destinationDir.
void ProcessPatchManifest(const char* programDir, const char* destinationDir,
                          const char* manifestDir, const char* manifestName, bool copy);

// Every file matching sourceDir\pattern goes to CopyOrSizeFile under its own name.
void CopyMatchingFiles(const char* sourceDir, const char* destinationDir, const char* pattern,
                       bool copy);

// copy off: adds the source's size to the totals. copy on: copies source to
// destination unless the destination exists. A destination name that the
// deltas' index plans to reuse must come out of the planned size and CRC-32:
// otherwise the copy is removed and source noted in gState.mismatchedFile.
// False after a failed copy.
bool CopyOrSizeFile(const char* source, const char* destination, bool copy);
