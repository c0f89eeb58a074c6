// Entry point of the Brambleton desktop client. For now only the support libraries exist; the
// application shell and its window come next, so the program says so and exits.
#include <cstdio>

int main() {
  std::puts(
      "brambleton 0.3.0-rc.8: the support libraries are built; the application shell, its main "
      "window and the page services are not yet, so there is nothing to show.");
  return 0;
}
