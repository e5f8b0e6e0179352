// The patch manifest patch.inf and the reuse of installed files: its first
// line lists the product versions, every further line names files below the
// installed product's program directory, which are sized or copied.
#pragma once

// Reads the first line of dir\patch.inf into out (260 bytes). False when the
// manifest cannot be opened.
bool ReadManifestKeys(const char* dir, char* out);

// Sizes (copy off) or copies (copy on) every file that the manifest
// manifestDir\manifestName names below programDir into destinationDir.
void ProcessPatchManifest(const char* programDir, const char* destinationDir,
                          const char* manifestDir, const char* manifestName, bool copy);

// Every file matching sourceDir\pattern goes to CopyOrSizeFile under its own name.
void CopyMatchingFiles(const char* sourceDir, const char* destinationDir, const char* pattern,
                       bool copy);

// copy off: adds the source's size to the totals. copy on: copies source to
// destination unless the destination exists. False after a failed copy.
bool CopyOrSizeFile(const char* source, const char* destination, bool copy);
