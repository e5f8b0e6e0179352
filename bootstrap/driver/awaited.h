// Operations whose own headers are not in the tree yet; this file goes once
// they are.
#pragma once
#include <cstdint>

uint16_t OsVersionNumber();
bool PathExists(const char* path);
bool IsDirectory(const char* path);
void MakeWorkDirName(char* out);
void RemoveWorkDir(const char* dir);
void WriteUnloaderImage();
