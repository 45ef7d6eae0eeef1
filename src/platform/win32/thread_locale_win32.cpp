/*
 * Construction and destruction of Utf8ThreadLocale do nothing on Windows.
 */
#include "platform/thread_locale.h"

namespace tamsel::platform {

Utf8ThreadLocale::Utf8ThreadLocale() = default;
Utf8ThreadLocale::~Utf8ThreadLocale() = default;

}  // namespace tamsel::platform
