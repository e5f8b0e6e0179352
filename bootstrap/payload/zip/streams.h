// The C runtime's stdio for the ZIP reader: the runtime's own printf family,
// not the C++ library's replacement (it keeps the Windows image small), and
// in the Windows image the standard streams read straight from the runtime's
// stream table, without the accessor function that mingw links in beside it
// (the accessor alone would take a data section of its own). Include it
// before any other header.
#pragma once
#define __USE_MINGW_ANSI_STDIO 0
#include <stdio.h>

#ifdef _WIN32
#undef stdin
#undef stdout
#undef stderr
#define stdin (&_iob[0])
#define stdout (&_iob[1])
#define stderr (&_iob[2])
#endif
