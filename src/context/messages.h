// The message routine and the output files of a context: the log, the CSV statistics file,
// the new-point file and the general opener used for per-thread logs, summaries and dumps.
#pragma once

#include <stdio.h>

#include "context/context.h"

// printf-style; nothing when outlev is 0 or the context discards its output; to the host's output routine (cut to 1,024
// characters) when one is set, else by outmode to the screen, the log file, or both.
int printMessage(QBX_context *ctx, const char *format, ...) __attribute__((format(printf, 2, 3)));

void openLogFile(QBX_context *ctx);
void closeLogFile(QBX_context *ctx);
void checkOutDir(QBX_context *ctx);
FILE *openOutputFile(QBX_context *ctx, const char *name, int useOutappend, int append);
void writeNewPoint(QBX_context *ctx);
void openCsvFile(QBX_context *ctx);
void closeCsvFile(QBX_context *ctx);

// Path of a file under outdir (or the bare name) into buf; false when it does not fit.
bool formOutputPath(const QBX_context *ctx, const char *name, char *buf, size_t size);
