// Temporary registration of the payload's TrueType fonts.
#pragma once

void AddFonts(const char* dir);
void RemoveFonts(const char* dir);
