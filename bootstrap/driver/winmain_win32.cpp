#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR arguments, int showCommand) {
  return 0;
}
