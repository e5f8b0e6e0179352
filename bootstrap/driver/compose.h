// Bounded text building in the fixed buffers of the bootstrap. A path that
// does not fit is never cut: it is refused, since a cut path names another file.
#pragma once

// Copies text into out (size bytes). Returns false when it had to be cut.
bool CopyText(char* out, int size, const char* text);

// Appends text to the text in out. Returns false when it had to be cut.
bool AppendText(char* out, int size, const char* text);

// out = dir + "\" + name. Returns false, with out empty, when it does not fit.
bool JoinPath(char* out, int size, const char* dir, const char* name);
