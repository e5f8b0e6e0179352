#include "environment/fonts.h"

void AddFonts(const char* dir) {}
void RemoveFonts(const char* dir) {}
