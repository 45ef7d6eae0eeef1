/*
 * Installs the first UTF-8 LC_CTYPE locale the system can build on the creating thread; the
 * destructor restores the thread's previous locale and frees this one.
 */
#include "platform/thread_locale.h"

#include <locale.h>

#include <initializer_list>

namespace tamsel::platform {

Utf8ThreadLocale::Utf8ThreadLocale() {
  for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
    locale_t loc = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
    if (!loc) continue;
    locale_ = loc;
    previous_ = ::uselocale(loc);
    break;
  }
}

Utf8ThreadLocale::~Utf8ThreadLocale() {
  // No candidate locale could be built, so nothing was installed and there is nothing to undo.
  if (!locale_) return;
  ::uselocale(static_cast<locale_t>(previous_));
  ::freelocale(static_cast<locale_t>(locale_));
}

}  // namespace tamsel::platform
