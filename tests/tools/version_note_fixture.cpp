// A real program from the real compiler and linker carrying the client's version note (the same
// source the client uses), small enough to copy and run in the version-edit tests. It prints the
// version it believes it is, which must follow its note.
#include <cstdio>

#include "core/selfupdate/version.h"

int main() {
  const auto v = tamsel::selfupdate::appVersion;
  std::printf("%.*s\n", static_cast<int>(v.size()), v.data());
  return 0;
}
