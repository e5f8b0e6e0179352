// Operations whose own headers are not in the tree yet; this file goes once
// they are.
#pragma once
#include <cstdint>

void WriteUnloaderImage();
