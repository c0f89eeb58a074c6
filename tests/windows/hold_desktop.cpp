// Holds the default desktop for a whole test run (started and ended by wine_server.sh). Wine closes
// a desktop a second after its last program leaves and starts it again for the next one, and a
// thread that first asks for the desktop while it is being started gets it without the parent of
// message-only windows: its message-only windows then fail, with no error (the single instance's
// window, say). Made here once, before any test, with that parent, the desktop lasts until the run
// ends.
#include <windows.h>

#include <cstdio>

int main() {
  HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "hold_desktop: no message-only window: error %lu\n", ::GetLastError());
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  // Until the Wine server ends, and every program with it.
  ::Sleep(INFINITE);
  return 0;
}
