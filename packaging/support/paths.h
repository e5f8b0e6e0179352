// Path and name helpers of patchpack (host paths use '/'; on Windows '\\' too).
#pragma once
#include <string>

// The last component of path.
std::string BaseName(const std::string& path);
// Everything up to and including the last separator, or empty.
std::string DirectoryOf(const std::string& path);
// Equal when A to Z are folded onto a to z, as the container looks names up.
bool EqualIgnoringCase(const std::string& a, const std::string& b);
