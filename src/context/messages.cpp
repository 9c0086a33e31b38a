/*
 * Sends the solver's text to the host's puts routine, the log or stdout, and opens the files it
 * writes beside them. checkOutDir has to run before paths are built, since formOutputPath joins
 * directory and name as they stand. openLogFile then decides where printMessage can write: when
 * the log cannot be opened it switches outmode to the screen. The streams live in the context
 * until the matching close function nulls them, which lets them be opened again.
 */
#include "context/messages.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "context/c_locale_io.h"
#include "context/memory.h"
#include "context/protocol.h"

static const size_t kMessageBufferChars = 1024;

// Output reaches the host's puts routine, the log file and stdout one message at a time, also
// when threads of a parallel loop report at once (a host routine need not be thread-safe). The
// lock is recursive: a puts routine that triggers another message on the same thread (a call
// the context refuses, with its error line) does not deadlock.
static std::recursive_mutex outputLock;

// Returns the host routine's own result when one is set, otherwise the character count of the last
// stream written, or 0 when output is off.
int printMessage(QBX_context *ctx, const char *format, ...) {
  if (ctx->outlev == 0 || ctx->discardOutput != 0) return 0;
  // Reports and logs read the same whatever locale the host set.
  CLocaleScope cLocale;
  std::lock_guard<std::recursive_mutex> serialised(outputLock);
  va_list args;
  if (ctx->putsCallback != nullptr) {
    char buffer[kMessageBufferChars + 1];
    va_start(args, format);
    // A longer message is cut to 1024 characters and still terminated; the host routine gets one
    // finished string, never the format.
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    void *user = ctx->modelMode == 1 ? ctx->modelPutsUserPtr : ctx->putsUserPtr;
    QBX_hostRoutineScope scope;
    enterHostRoutine(&scope, ctx);
    const int rc = ctx->putsCallback(buffer, user);
    leaveHostRoutine(&scope);
    return rc;
  }
  int written = 0;
  // outmode 0 writes to the screen alone, 1 to the log alone, and any other value to both.
  bool toLog = ctx->outmode != 0 && ctx->logFile != nullptr;
  bool toScreen = ctx->outmode != 1;
  if (toLog) {
    va_start(args, format);
    written = vfprintf(ctx->logFile, format, args);
    va_end(args);
  }
  if (toScreen) {
    // The argument list is started afresh because the log's vfprintf has already consumed it.
    va_start(args, format);
    written = vfprintf(stdout, format, args);
    va_end(args);
  }
  // Flushed while the lock is held, so the next message, perhaps through another context's stream
  // on the same log, lands after this one.
  if (toLog) fflush(ctx->logFile);
  if (toScreen) fflush(stdout);
  return written;
}

// Adds no separator: "out/" and "a.log" give "out/a.log", but "out" would give "outa.log". Returns
// false when the path and its terminator do not fit, in which case buf holds a cut path that must
// not be opened.
bool formOutputPath(const QBX_context *ctx, const char *name, char *buf, size_t size) {
  const char *dir = ctx->outdir != nullptr ? ctx->outdir : "";
  int len = snprintf(buf, size, "%s%s", dir, name);
  return len >= 0 && static_cast<size_t>(len) < size;
}

static void writeRuleLine(FILE *f) {
  fputc('\n', f);
  for (int i = 0; i < 70; ++i) fputc('=', f);
  fputc('\n', f);
}

static FILE *openPath(const QBX_context *ctx, const char *name, const char *mode) {
  char path[PATH_MAX];
  if (!formOutputPath(ctx, name, path, sizeof path)) {
    fprintf(stderr, "Error opening %s%s.\n", ctx->outdir != nullptr ? ctx->outdir : "", name);
    return nullptr;
  }
  FILE *f = fopen(path, mode);
  if (f == nullptr) {
    fprintf(stderr, "Error opening %s.\n", path);
    return nullptr;
  }
  // The rule separates the new output from what an appended debug file already holds.
  if (mode[0] == 'a' && strncmp(name, "qdbg_", 5) == 0) writeRuleLine(f);
  return f;
}

// Does nothing when a log is already open or a puts routine takes the output, so repeated calls
// keep the first stream.
void openLogFile(QBX_context *ctx) {
  if ((ctx->outmode != 1 && ctx->outmode != 2) || ctx->outlev == 0 || ctx->putsCallback != nullptr ||
      ctx->logFile != nullptr)
    return;
  const char *name = ctx->outname != nullptr ? ctx->outname : "quembra.log";
  // A child context carries its parent's file options, so it names the parent's log: it must
  // never truncate it. And every writer appends, so a parent and its children sharing one log
  // add their lines at its end instead of overwriting each other's.
  bool append = ctx->outappend == 1 || ctx->isTopLevel == 0;
  ctx->logFile = openPath(ctx, name, append ? "a" : "w");
  if (ctx->logFile != nullptr && !append) {
    // Mode "w" has emptied the file by now; O_APPEND makes each later write go to the current end,
    // past lines a child context added through its own stream.
    int fd = fileno(ctx->logFile);
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags | O_APPEND);
  }
  if (ctx->logFile == nullptr) {
    fprintf(stderr, "WARNING: Could not open file %s.\n", name);
    fprintf(stderr, "         Output will be sent to the screen (outmode=%d).\n", 0);
    // From here on printMessage takes the screen branch, so no output is lost with the log.
    ctx->outmode = 0;
  }
}

void closeLogFile(QBX_context *ctx) {
  if (ctx->logFile != nullptr) {
    fclose(ctx->logFile);
    ctx->logFile = nullptr;
  }
}

void checkOutDir(QBX_context *ctx) {
  if (ctx->outdir == nullptr) return;
  if (strcmp(ctx->outdir, ".") == 0 || strcmp(ctx->outdir, "./") == 0) {
    freeString(&ctx->outdir);
    return;
  }
  DIR *dir = opendir(ctx->outdir);
  if (dir != nullptr) {
    // Closed before allocString, which may jump on exhausted memory and would leave the directory
    // open.
    closedir(dir);
    size_t len = strlen(ctx->outdir);
    if (len == 0 || ctx->outdir[len - 1] != '/') {
      // Resizing keeps the text; the two extra bytes hold the slash and the terminator, so "out"
      // grows to 5 bytes.
      allocString(ctx, &ctx->outdir, len + 2);
      ctx->outdir[len] = '/';
      ctx->outdir[len + 1] = '\0';
    }
    return;
  }
  // Saved at once, because the output calls in printMessage may change errno.
  int err = errno;
  printMessage(ctx, "WARNING: Could not find outdir '%s'.\n", ctx->outdir);
  switch (err) {
    case ENOENT: printMessage(ctx, "         Unix error = ENOENT (no such entry).\n"); break;
    case ENOTDIR: printMessage(ctx, "         Unix error = ENOTDIR (not a directory).\n"); break;
    case EACCES: printMessage(ctx, "         Unix error = EACCES (access denied).\n"); break;
    default: printMessage(ctx, "         Unix error = %d\n", err); break;
  }
  printMessage(ctx, "         Output files will be in the current directory.\n");
  // Freed only after the warning has printed it; a null outdir makes formOutputPath use the bare
  // name.
  freeString(&ctx->outdir);
}

FILE *openOutputFile(QBX_context *ctx, const char *name, int useOutappend, int append) {
  const char *mode;
  if (useOutappend == 1)
    mode = ctx->outappend == 1 ? "a" : "w";
  else
    mode = append == 1 ? "a" : "w";
  return openPath(ctx, name, mode);
}

// With newpoint 2 the points of successive iterations pile up in one file; otherwise each call
// truncates it and only the latest point remains.
void writeNewPoint(QBX_context *ctx) {
  static const char *const kName = "quembra_newpoint.log";
  char path[PATH_MAX];
  FILE *f = nullptr;
  if (formOutputPath(ctx, kName, path, sizeof path)) f = fopen(path, ctx->newpoint == 2 ? "a" : "w");
  if (f == nullptr) {
    fprintf(stderr, "Error opening %s.\n", path);
    // Given at iteration 0 only, so a file that stays unwritable does not repeat the warning in
    // the solver's output at each point.
    if (ctx->iterCount == 0) printMessage(ctx, "WARNING: Could not open '%s' for writing\n", kName);
    return;
  }
  if (ctx->newpoint == 2 && ctx->iterCount == 0) {
    char release[14];
    formatRelease(sizeof release, release);
    fprintf(f, "%s, n=%d, m=%d\n", release, ctx->numVars, ctx->numCons);
  }
  fprintf(f, "Iter=%d, obj=%19.11e\n", ctx->iterCount, ctx->objValue);
  for (int j = 0; j < ctx->numVars && ctx->x != nullptr; ++j) {
    if (ctx->xNames != nullptr && ctx->xNames[j] != nullptr)
      fprintf(f, "%15s=%19.11e\n", ctx->xNames[j], ctx->x[j]);
    else
      fprintf(f, "X[%d]=%19.11e\n", j, ctx->x[j]);
  }
  // lambda is read as one array over variables and constraints: n=3 and m=2 print L[0] to L[4].
  int total = ctx->numVars + ctx->numCons;
  for (int i = 0; i < total && ctx->lambda != nullptr; ++i) fprintf(f, "L[%d]=%19.11e\n", i, ctx->lambda[i]);
  fclose(f);
}

// A failure leaves csvFile null and the solve goes on; a later call tries again.
void openCsvFile(QBX_context *ctx) {
  if (ctx->out_csvinfo == 0 || ctx->csvFile != nullptr) return;
  const char *name = ctx->out_csvname != nullptr ? ctx->out_csvname : "quembra_solve.csv";
  ctx->csvFile = openPath(ctx, name, ctx->outappend == 1 ? "a" : "w");
  if (ctx->csvFile == nullptr) printMessage(ctx, "*** Could not open '%s' for output.\n", name);
}

void closeCsvFile(QBX_context *ctx) {
  if (ctx->csvFile != nullptr) {
    fclose(ctx->csvFile);
    ctx->csvFile = nullptr;
  }
}
