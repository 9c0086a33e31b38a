// Text output of the mixed-integer solver's record dumps: to the given file (the debug file of
// the solve) in the C locale, or through the context's message routine when no file is given, so
// nothing goes to the standard streams behind the host's back.
#pragma once

#include <stdio.h>

#include "context/context.h"

void dumpWrite(QBX_context *ctx, FILE *file, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Flushes the file (nothing for the message routine).
void dumpFlush(FILE *file);
