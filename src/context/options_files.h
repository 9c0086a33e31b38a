// Option lines: the name/value setter shared by option files, Tuner files and the text
// setters by name, and the readers built on it.
#pragma once

#include <stdio.h>

#include "context/context.h"

// Reader modes.
enum { QBX_PARAMFILE_OPTIONS = 0, QBX_PARAMFILE_TUNER = 1 };

// Kinds reported by QBX_set_param.
enum { QBX_PARAMKIND_UNKNOWN = 0, QBX_PARAMKIND_INT = 1, QBX_PARAMKIND_DOUBLE = 2, QBX_PARAMKIND_STRING = 3 };

// Applies one setting (tokens[0] the name, the rest its values). Caller holds the lock and a
// jump point; the tokens are only read. Returns 1 on success, -1 for a bad value, -3 for an unknown name. lineNo -1
// selects the messages of the setters by name.
int QBX_set_param(QBX_context *ctx, int lineNo, int numTokens, char **tokens, int mode, int *kind);

// Reads the lines of an open file (takes the lock). 0, -1 when a line failed, -516 bad handle.
int QBX_load_param_filep(QBX_context *ctx, FILE *file, int mode, int *tunerRequested);
// The same, for a caller that holds the lock and a jump point.
int readParamLines(QBX_context *ctx, FILE *file, int mode, int *tunerRequested);

// Locale-independent number parsing of option values.
// Integer as strtol in base 0 (sign, decimal, octal after 0, hex after 0x), keeping the low
// 32 bits; returns the number of characters used (0: not a number).
size_t parseOptionInt(const char *text, int32_t *value);
// Real number as strtod in the C locale; returns the number of characters used.
size_t parseOptionDouble(const char *text, double *value);

// Canonical option-line name of an integer option (the name the reader knows it by).
const char *intOptionLineName(int id);

// Words of an integer option in option files: the word the reader takes for value, or null.
const char *intOptionWord(int id, int value);
// False when the reader refuses value for the integer option (above the maximum its line takes).
bool intOptionValueReadable(int id, int value);

// The Tuner file steps after the handle check: error state, solving, open, read, restore.
int loadTunerFileChecked(QBX_context *ctx, const char *path);

// A file's whole text, read before any of it is applied, so that a file that cannot be read
// to its end (a directory, a read error part-way) changes nothing.
struct QBX_fileText {
  char *text;  // malloc'd; a memory stream reads from it
  size_t length;
};
// False when the stream cannot be read to its end or memory runs out (text is then null).
bool readFileText(FILE *file, QBX_fileText *out);
void freeFileText(QBX_fileText *t);
// A stream over the text (never null for a text that was read; an empty text reads nothing).
FILE *openFileText(const QBX_fileText *t);

// QBX_load_param_file and the Tuner file steps after their file is open (the stream is
// only read, not closed): the text is read whole first, so a stream that fails part-way
// returns -505 with nothing changed.
int loadParamFileStream(QBX_context *ctx, FILE *file, const char *path);
// Prints "<kind>: Quembra could not open file '<path>' for input." ("(null)" for no name) and
// returns -505 (also stored in returnCode).
int refuseUnreadable(QBX_context *ctx, const char *kind, const char *path);
int loadTunerFileStream(QBX_context *ctx, FILE *file, const char *path);

// Saving: writes the option file layout to an open file.
int QBX_save_param_filep(QBX_context *ctx, FILE *file);
// Help text of an option by identifier into buffer: 0, -521 when none or it does not fit.
int writeParamDoc(QBX_context *ctx, int id, char *buffer, size_t size);
