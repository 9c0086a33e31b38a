// Formatted output that does not depend on the host's locale: numbers are always written with
// a decimal point, whatever the host set with setlocale. The C locale is switched in for the
// calling thread only (uselocale), never for the process.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

int fprintfC(FILE *f, const char *format, ...) __attribute__((format(printf, 2, 3)));
int vfprintfC(FILE *f, const char *format, va_list args);
int snprintfC(char *buf, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
int vsnprintfC(char *buf, size_t size, const char *format, va_list args);

// Switches the calling thread to the C locale for the life of the guard.
class CLocaleScope {
 public:
  CLocaleScope();
  ~CLocaleScope();
  CLocaleScope(const CLocaleScope &) = delete;
  CLocaleScope &operator=(const CLocaleScope &) = delete;

 private:
  void *previous_;
};
