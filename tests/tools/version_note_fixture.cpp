// A real program from the real compiler and linker carrying the client's version note (the same
// source the client uses), small enough to copy and run in the version-edit tests.
#include <cstdio>

int main() {
  std::puts("version-note-fixture");
  return 0;
}
