// Multibyte text as UTF-8 on the calling thread, whatever the process locale is. libarchive
// converts names flagged as UTF-8 (zip flag, pax "path") to the thread's locale charset and returns
// nothing when that fails, as it does for any non-ASCII name in the "C" locale; readers hold a
// Utf8ThreadLocale so that those names come out as UTF-8. Names stored without a charset still come
// out as raw bytes.
//
// Threads: an object changes only the thread that creates it, and must be destroyed on that thread.
// Windows: nothing to do (libarchive reads names through the wide-character API there).
#pragma once

namespace tamsel::platform {

class Utf8ThreadLocale {
 public:
  Utf8ThreadLocale();
  ~Utf8ThreadLocale();
  Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
  Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;

 private:
  // POSIX: the UTF-8 locale in use and the one it replaced (locale_t); null when none was found.
  void* locale_ = nullptr;
  void* previous_ = nullptr;
};

}  // namespace tamsel::platform
