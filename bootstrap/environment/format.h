// Bounded formatting into a fixed buffer. The text is always terminated and
// cut when it does not fit. The result is the length of the text, or at
// least size when it was cut.
//
// Use this rather than snprintf in bootstrap code: on Windows it goes to the
// system runtime's formatter instead of pulling a second printf into the image.
#pragma once
#include <cstdarg>
#include <cstddef>

int FormatText(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int FormatTextV(char* out, size_t size, const char* format, va_list arguments);
