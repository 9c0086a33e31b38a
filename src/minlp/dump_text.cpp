/*
 * Writes to a file at full length, to the message routine through a 1024-byte line without one,
 * and nowhere when the context is null too.
 */
#include "minlp/dump_text.h"

#include <stdarg.h>

#include "context/c_locale_io.h"
#include "context/messages.h"

void dumpWrite(QBX_context *ctx, FILE *file, const char *format, ...) {
  va_list args;
  va_start(args, format);
  if (file != nullptr) {
    vfprintfC(file, format, args);
  } else if (ctx != nullptr) {
    char line[1024];
    vsnprintfC(line, sizeof line, format, args);
    printMessage(ctx, "%s", line);
  }
  va_end(args);
}

void dumpFlush(FILE *file) {
  if (file != nullptr) fflush(file);
}
