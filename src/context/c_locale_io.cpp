/*
 * The variadic functions forward to their va_list twins, which hold a CLocaleScope across the
 * stdio call; its destructor puts the thread's former locale back once the result is computed.
 */
#include "context/c_locale_io.h"

#include <locale.h>

// One C locale object for the process, made on first use (thread-safe static initialisation)
// and kept until exit.
static locale_t cLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

CLocaleScope::CLocaleScope() : previous_(nullptr) {
  locale_t c = cLocale();
  // If newlocale failed, previous_ stays null: the text is then formatted in the thread's current
  // locale and the destructor has nothing to restore.
  if (c != static_cast<locale_t>(0)) previous_ = reinterpret_cast<void *>(uselocale(c));
}

CLocaleScope::~CLocaleScope() {
  if (previous_ != nullptr) uselocale(reinterpret_cast<locale_t>(previous_));
}

int vfprintfC(FILE *f, const char *format, va_list args) {
  CLocaleScope scope;
  return vfprintf(f, format, args);
}

int fprintfC(FILE *f, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int r = vfprintfC(f, format, args);
  va_end(args);
  return r;
}

int vsnprintfC(char *buf, size_t size, const char *format, va_list args) {
  CLocaleScope scope;
  return vsnprintf(buf, size, format, args);
}

int snprintfC(char *buf, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int r = vsnprintfC(buf, size, format, args);
  va_end(args);
  return r;
}
