// The unloader image that the bootstrap file carries behind its own image.
#pragma once

// Copies the carried unloader image into the Windows directory as
// uinst001.exe. Silent: the caller goes on whatever happens.
void WriteUnloaderImage();
