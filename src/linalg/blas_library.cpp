// The BLAS library a host names in blasoptionlib (blasoption 2): loaded at the start of a solve,
// kept open across solves until the provider options change, closed when the context is freed.
// The library is the host's own code: option files and child contexts carry its name, so it is
// opened with immediate binding and local symbols only, and a name that does not fit the name
// buffer is refused rather than cut short (a cut name could open a different library).
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

#include "context/memory.h"
#include "context/messages.h"
#include "linalg/blas.h"

// Symbol names in slot order ("QB_" followed by the routine's name).
static const char *const kSymbolNames[QB_BLAS_LIBRARY_SLOTS] = {
    "QB_dasum", "QB_daxpy", "QB_dcopy", "QB_ddot",  "QB_dnrm2", "QB_dscal",
    "QB_dswap", "QB_idamax", "QB_dgemv", "QB_dtpsv", "QB_dtrmv", "QB_dger",
    "QB_dspmv", "QB_dsbmv", "QB_dgemm", "QB_dtrmm", "QB_dtrsm", "QB_dsyrk"};
static const int kIdamaxSlot = 7;

// Stores a looked-up address into the typed slot number i of the table.
static void storeSlot(BLAS_library *t, int i, void *sym) {
  switch (i) {
    case 0: t->dasum = reinterpret_cast<BLASlib_dasum>(sym); break;
    case 1: t->daxpy = reinterpret_cast<BLASlib_daxpy>(sym); break;
    case 2: t->dcopy = reinterpret_cast<BLASlib_dcopy>(sym); break;
    case 3: t->ddot = reinterpret_cast<BLASlib_ddot>(sym); break;
    case 4: t->dnrm2 = reinterpret_cast<BLASlib_dnrm2>(sym); break;
    case 5: t->dscal = reinterpret_cast<BLASlib_dscal>(sym); break;
    case 6: t->dswap = reinterpret_cast<BLASlib_dswap>(sym); break;
    case 7: t->idamax = reinterpret_cast<BLASlib_idamax>(sym); break;
    case 8: t->dgemv = reinterpret_cast<BLASlib_dgemv>(sym); break;
    case 9: t->dtpsv = reinterpret_cast<BLASlib_dtpsv>(sym); break;
    case 10: t->dtrmv = reinterpret_cast<BLASlib_dtrmv>(sym); break;
    case 11: t->dger = reinterpret_cast<BLASlib_dger>(sym); break;
    case 12: t->dspmv = reinterpret_cast<BLASlib_dspmv>(sym); break;
    case 13: t->dsbmv = reinterpret_cast<BLASlib_dsbmv>(sym); break;
    case 14: t->dgemm = reinterpret_cast<BLASlib_dgemm>(sym); break;
    case 15: t->dtrmm = reinterpret_cast<BLASlib_dtrmm>(sym); break;
    case 16: t->dtrsm = reinterpret_cast<BLASlib_dtrsm>(sym); break;
    case 17: t->dsyrk = reinterpret_cast<BLASlib_dsyrk>(sym); break;
    default: break;
  }
}

int BLASloadSymbols(QBX_context *ctx, const char *libName, BLAS_library *table) {
  int allFound = 1;
  for (int i = 0; i < QB_BLAS_LIBRARY_SLOTS; ++i) {
    void *sym = table->handle != nullptr ? dlsym(table->handle, kSymbolNames[i]) : nullptr;
    storeSlot(table, i, sym);
    if (sym == nullptr && i != kIdamaxSlot) {
      if (ctx->debug == 2)
        printMessage(ctx, "--- Debug: failed to find '%s' in '%s'\n", kSymbolNames[i], libName);
      allFound = 0;
    }
  }
  return allFound;
}

void BLASfreeLibrary(BLAS_library **blasLib) {
  if (blasLib == nullptr || *blasLib == nullptr) return;
  BLAS_library *t = *blasLib;
  if (t->handle != nullptr) {
    dlclose(t->handle);
    t->handle = nullptr;
  }
  freeRecord(blasLib);
}

static void fallBackToOwn(QBX_context *ctx, int32_t *blasoption) {
  printMessage(ctx, "         Changing blasoption to %d.\n", 0);
  *blasoption = 0;
}

// Steps of the set-up after the earlier table is released.
static void setUpProvider(QBX_context *ctx, int32_t *blasoption, const char *blasoptionlib,
                          BLAS_library **blasLib) {
  if (*blasoption == 9) {
    printMessage(ctx, "WARNING: CUBLAS not available on this platform (blasoption=%d).\n", 9);
    fallBackToOwn(ctx, blasoption);
  }
  // Only blasoption 2 needs a table; any other value runs OpenBLAS (1) or our own loops.
  if (*blasoption != 2) return;

  allocRecord(ctx, blasLib);
  BLAS_library *table = *blasLib;

  if (blasoptionlib == nullptr || blasoptionlib[0] == '\0') {
    printMessage(ctx, "WARNING: Option blasoption=%d but blasoptionlib not specified.\n", 2);
    fallBackToOwn(ctx, blasoption);
    return;
  }

  char name[QB_BLAS_LIBNAME_MAX + 1];
  size_t len = strnlen(blasoptionlib, QB_BLAS_LIBNAME_MAX + 1);
  if (len > QB_BLAS_LIBNAME_MAX) {
    printMessage(ctx, "WARNING: Failed to load BLAS library '%s'.\n", blasoptionlib);
    fallBackToOwn(ctx, blasoption);
    return;
  }
  memcpy(name, blasoptionlib, len + 1);

  if (ctx->debug == 2) printMessage(ctx, "--- Debug: dynamically loading library '%s'\n", name);
  table->handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (table->handle == nullptr) {
    const char *err = dlerror();
    if (ctx->debug == 2) printMessage(ctx, "--- Debug: dlerror(): %s\n", err != nullptr ? err : "");
    printMessage(ctx, "WARNING: Failed to load BLAS library '%s'.\n", name);
    fallBackToOwn(ctx, blasoption);
    return;
  }
  if (ctx->debug == 2) printMessage(ctx, "--- Debug: loaded '%s'\n", name);

  if (BLASloadSymbols(ctx, name, table) == 0) {
    printMessage(ctx, "WARNING: Failed to load all BLAS functions in library '%s'.\n", name);
    printMessage(ctx, "         Missing BLAS functions will use Quembra internal BLAS.\n");
  }
}

void BLASloadLibrary(QBX_context *ctx, int32_t *blasoption, const char *blasoptionlib,
                     int32_t *blasLibReady, BLAS_library **blasLib) {
  // The set-up has run for the current options, unless blasoption was changed to 2 since then
  // by a route that did not clear the flag: a library is then loaded all the same.
  if (*blasLibReady == 1 && !(*blasoption == 2 && ctx->blasLibOption != 2)) return;
  *blasLibReady = 1;
  BLASfreeLibrary(blasLib);
  ctx->blasLibOption = -1;  // a set-up cut short by running out of memory runs again
  setUpProvider(ctx, blasoption, blasoptionlib, blasLib);
  ctx->blasLibOption = *blasoption;
}
