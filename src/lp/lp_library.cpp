// Loading the CPLEX and Xpress libraries at run time. Only an absolute path set by the host is
// opened (a relative path or a bare name given by the host is refused, so nothing is searched
// in the working directory); when it is not set or does not open, the default library names are
// tried through the system's library search. The library stays open for the life of the process.
#include <dlfcn.h>
#include <limits.h>
#include <string.h>

#include "lp/lp_backends.h"
#include "lp/lp_entries.h"
#include "lp/lp_internal.h"

const char *const kCplexEntryNames[QBX_CPLEX_NUM_ENTRIES] = {
    "CPXLcloseCPLEX",  "CPXLfreeprob",    "CPXLopenCPLEX", "CPXLgeterrorstring", "CPXLcreateprob",
    "CPXLsetintparam", "CPXLsetdblparam", "CPXLlpopt",     "CPXLsolution",       "CPXLgetitcnt",
    "CPXLgetbase",     "CPXLgetstat",     "CPXLcopylp",    "CPXLchgcoeflist",    "CPXLchgobj",
    "CPXLchgrhs",      "CPXLchgbds",      "CPXLgetx",      "CPXLdelsetcols"};

const char *const kXpressEntryNames[QBX_XPRESS_NUM_ENTRIES] = {
    "XPRSloadlp64",    "XPRSloadqp64",       "XPRSchgmcoef64",  "XPRSsetintcontrol64", "XPRSgetintattrib64",
    "XPRSchgmqobj64",  "XPRScreateprob",     "XPRSdestroyprob", "XPRSinit",            "XPRSfree",
    "XPRSlpoptimize",  "XPRSgetdblattrib",   "XPRSgetlpsol",    "XPRSgetlicerrmsg",    "XPRSsetdblcontrol",
    "XPRSsetcheckedmode", "XPRSgetbasis",    "XPRSloadbasis",   "XPRSchgobj",          "XPRSchgbounds",
    "XPRSchgrhs",      "XPRSchgmcoef",       "XPRSgetqobj",     "XPRSdelcols"};

static const char *const kCplexDefaults[] = {"libcplex12100.so", "libcplex1290.so", "libcplex1280.so"};
static const char *const kXpressDefaults[] = {"libxprs.so"};

struct LibrarySpec {
  const char *label;          // "CPLEX" or "XPRESS"
  const char *optionName;     // the option that names the library
  const char *const *defaults;
  int numDefaults;
  const char *triedLine;      // the "Tried ..." line
  const char *const *entryNames;
  int numEntries;
};

static const LibrarySpec kCplexSpec = {"CPLEX", "cplexlibname", kCplexDefaults, 3,
                                       "       Tried libcplex12100.so, libcplex1290.so, libcplex1280.so\n",
                                       kCplexEntryNames, QBX_CPLEX_NUM_ENTRIES};
static const LibrarySpec kXpressSpec = {"XPRESS", "xpresslibname", kXpressDefaults, 1,
                                        "       Tried libxprs.so\n", kXpressEntryNames, QBX_XPRESS_NUM_ENTRIES};

static void copyText(char *dst, size_t size, const char *src) {
  if (src == nullptr) src = "unknown error";
  strncpy(dst, src, size - 1);
  dst[size - 1] = '\0';
}

// Opens the library and fills the entry slots; leaves through the jump point with -501.
static void loadLibrary(QBX_context *ctx, const LibrarySpec &spec, const char *given, void **library,
                        void **entries, int32_t *loaded) {
  if (*loaded) return;
  char givenError[1024] = "";
  char lastError[1024] = "";
  const bool haveGiven = given != nullptr && given[0] != '\0';
  void *handle = nullptr;
  const char *opened = nullptr;
  if (haveGiven) {
    if (given[0] != '/') {
      copyText(givenError, sizeof givenError, "not an absolute path; only an absolute path is loaded");
    } else if (strnlen(given, PATH_MAX) >= PATH_MAX) {
      copyText(givenError, sizeof givenError, "path too long");
    } else {
      handle = dlopen(given, RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) copyText(givenError, sizeof givenError, dlerror());
      else opened = given;
    }
  }
  for (int k = 0; handle == nullptr && k < spec.numDefaults; ++k) {
    handle = dlopen(spec.defaults[k], RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      if (k == 0) copyText(lastError, sizeof lastError, dlerror());
      else dlerror();
    } else {
      opened = spec.defaults[k];
    }
  }
  if (handle == nullptr) {
    printMessage(ctx, "\n");
    if (haveGiven)
      printMessage(ctx, "ERROR: Failed to load %s library '%s' (%s), error '%s'.\n", spec.label, given,
                   spec.optionName, givenError);
    else {
      printMessage(ctx, "ERROR: Failed to load %s library, error '%s'.\n", spec.label, lastError);
      printMessage(ctx, "%s", spec.triedLine);
    }
    jumpBack(ctx, -501);
  }
  dlerror();
  for (int k = 0; k < spec.numEntries; ++k) {
    void *sym = dlsym(handle, spec.entryNames[k]);
    const char *err = dlerror();
    if (err != nullptr || sym == nullptr) {
      printMessage(ctx, "%s\n", err != nullptr ? err : spec.entryNames[k]);
      for (int j = 0; j < spec.numEntries; ++j) entries[j] = nullptr;
      dlclose(handle);
      jumpBack(ctx, -501);
    }
    entries[k] = sym;
  }
  *library = handle;
  *loaded = 1;
  if (ctx->outlev > 0) printMessage(ctx, "Loaded %s library '%s'.\n", spec.label, opened);
}

void loadCPLEXLibrary(QBX_context *ctx) {
  QBX_lpmodel &lpm = ctx->lpModel;
  loadLibrary(ctx, kCplexSpec, ctx->cplexlibname, &lpm.cplexLibrary, lpm.cplexEntries, &lpm.cplexLoaded);
}

void loadXpressLibrary(QBX_context *ctx) {
  QBX_lpmodel &lpm = ctx->lpModel;
  loadLibrary(ctx, kXpressSpec, ctx->xpresslibname, &lpm.xpressLibrary, lpm.xpressEntries, &lpm.xpressLoaded);
}
