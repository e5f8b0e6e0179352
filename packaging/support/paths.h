// Path and name helpers of patchpack (host paths use '/'; on Windows '\\' too).
#pragma once
#include <string>

// The last component of path.
std::string BaseName(const std::string& path);
// Everything up to and including the last separator, or empty.
std::string DirectoryOf(const std::string& path);
// Equal when A to Z are folded onto a to z, as the container looks names up.
bool EqualIgnoringCase(const std::string& a, const std::string& b);

// Payload paths (below a release folder, the work directory or a program
// directory) take '/' and '\' alike on every host.
// Text with A to Z folded onto a to z.
std::string FoldedCase(const std::string& text);
// The last part of a payload path.
std::string LastPathPart(const std::string& path);
// A payload path without its last part and separator; empty at the top.
std::string FolderPathPart(const std::string& path);
