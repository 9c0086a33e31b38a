// The run-time BLAS library (blasoption 2): set-up messages and fallbacks, the symbol table,
// reuse across solves, and release with the context.
#include <functional>

#include "linalg_test_util.h"

using namespace qbtest;

namespace {

class BlasLibrary : public LinalgTest {
 protected:
  // The set-up as a solve runs it, with the current option fields.
  void setUp() {
    ASSERT_EQ(runProtected(ctx, [&] {
                BLASloadLibrary(ctx, &ctx->blasoption, ctx->blasoptionlib, &ctx->blasLibReady,
                                &ctx->blasLib);
                return 0;
              }),
              0);
  }
  void setLib(const std::string &name) {
    ASSERT_EQ(runProtected(ctx, [&] {
                setOwnedString(ctx, &ctx->blasoptionlib, name.c_str());
                return 0;
              }),
              0);
  }
};

TEST_F(BlasLibrary, MissingLibraryWarnsAndFallsBackToOwnCode) {
  ctx->blasoption = 2;
  setLib("libno_such_blas_library.so");
  setUp();
  EXPECT_EQ(out,
            "WARNING: Failed to load BLAS library 'libno_such_blas_library.so'.\n"
            "         Changing blasoption to 0.\n");
  EXPECT_EQ(ctx->blasoption, 0);
  EXPECT_EQ(ctx->blasLibReady, 1);
  ASSERT_NE(ctx->blasLib, nullptr);  // the empty table stays with the context
  EXPECT_EQ(ctx->blasLib->handle, nullptr);
  double x[2] = {3, 4};
  EXPECT_EQ(BLASdnrm2(ctx, 2, x, 1), 5.0);
  // A later solve with unchanged options stays quiet and keeps the fallback.
  out.clear();
  setUp();
  EXPECT_EQ(out, "");
  EXPECT_EQ(ctx->blasoption, 0);
}

TEST_F(BlasLibrary, DebugTwoShowsTheLoaderSteps) {
  ctx->blasoption = 2;
  ctx->debug = 2;
  setLib("libno_such_blas_library.so");
  setUp();
  EXPECT_EQ(out.rfind("--- Debug: dynamically loading library 'libno_such_blas_library.so'\n", 0), 0u) << out;
  EXPECT_NE(out.find("--- Debug: dlerror(): "), std::string::npos);
  EXPECT_NE(out.find("WARNING: Failed to load BLAS library 'libno_such_blas_library.so'.\n"
                     "         Changing blasoption to 0.\n"),
            std::string::npos);
}

TEST_F(BlasLibrary, OptionWithoutLibraryNameOrUnavailableProvider) {
  ctx->blasoption = 2;
  setUp();
  EXPECT_EQ(out,
            "WARNING: Option blasoption=2 but blasoptionlib not specified.\n"
            "         Changing blasoption to 0.\n");
  EXPECT_EQ(ctx->blasoption, 0);
  ASSERT_NE(ctx->blasLib, nullptr);
  out.clear();
  setUp();  // later solves use our own code without warning again
  EXPECT_EQ(out, "");

  out.clear();
  ctx->blasoption = 9;
  ctx->blasLibReady = 0;
  setUp();
  EXPECT_EQ(out,
            "WARNING: CUBLAS not available on this platform (blasoption=9).\n"
            "         Changing blasoption to 0.\n");
  EXPECT_EQ(ctx->blasoption, 0);
  EXPECT_EQ(ctx->blasLib, nullptr);  // the earlier table was released
}

TEST_F(BlasLibrary, OtherOptionValuesNeedNoTableAndRunOwnCode) {
  ctx->blasoption = 3;
  setLib(testBlasPath("full"));
  setUp();
  EXPECT_EQ(out, "");
  EXPECT_EQ(ctx->blasLib, nullptr);
  EXPECT_FALSE(libraryIsLoaded(testBlasPath("full")));
  double x[3] = {1, 2, 2};
  EXPECT_EQ(BLASdnrm2(ctx, 3, x, 1), 3.0);
}

TEST_F(BlasLibrary, LibraryWithoutIdamaxLoadsSilentlyAndIsKeptAcrossSolves) {
  const std::string lib = testBlasPath("full");
  ctx->blasoption = 2;
  ctx->debug = 2;
  setLib(lib);
  setUp();
  EXPECT_EQ(out, "--- Debug: dynamically loading library '" + lib + "'\n--- Debug: loaded '" + lib + "'\n");
  ASSERT_NE(ctx->blasLib, nullptr);
  void *handle = ctx->blasLib->handle;
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(ctx->blasLib->idamax, nullptr);
  EXPECT_NE(ctx->blasLib->dsyrk, nullptr);
  EXPECT_EQ(ctx->blasoption, 2);

  out.clear();
  BLAS_library *table = ctx->blasLib;
  setUp();  // second solve, unchanged options: nothing reopened, nothing printed
  EXPECT_EQ(out, "");
  EXPECT_EQ(ctx->blasLib, table);
  EXPECT_EQ(ctx->blasLib->handle, handle);

  // idamax never goes to the library.
  testBlasCalls(lib, -1);
  double x[3] = {1, -3, 3};
  EXPECT_EQ(BLASidamax(ctx, 3, x, 1), 1);
  EXPECT_EQ(testBlasCalls(lib, 7), 0);
  EXPECT_EQ(BLASddot(ctx, 3, x, 1, x, 1), 19.0);
  EXPECT_EQ(testBlasCalls(lib, 3), 1);
}

TEST_F(BlasLibrary, MissingRoutinesAreNamedAndRunOwnCode) {
  const std::string lib = testBlasPath("nogemm");
  ctx->blasoption = 2;
  ctx->debug = 2;
  setLib(lib);
  setUp();
  EXPECT_EQ(out, "--- Debug: dynamically loading library '" + lib + "'\n" +
                     "--- Debug: loaded '" + lib + "'\n" +
                     "--- Debug: failed to find 'QB_dgemm' in '" + lib + "'\n" +
                     "--- Debug: failed to find 'QB_dsyrk' in '" + lib + "'\n" +
                     "WARNING: Failed to load all BLAS functions in library '" + lib + "'.\n" +
                     "         Missing BLAS functions will use Quembra internal BLAS.\n");
  EXPECT_EQ(ctx->blasoption, 2);

  testBlasCalls(lib, -1);
  double x[2] = {1, 2};
  EXPECT_EQ(BLASddot(ctx, 2, x, 1, x, 1), 5.0);
  EXPECT_EQ(testBlasCalls(lib, 3), 1);  // reached the library

  double A[4] = {1, 2, 3, 4}, C[4] = {0, 0, 0, 0};
  double one = 1.0, zero = 0.0;
  int two = 2;
  BLASdgemm(ctx, 1, 1, &two, &two, &two, &one, A, &two, A, &two, &zero, C, &two);
  EXPECT_EQ(C[0], 1 * 1 + 3 * 2.0);
  EXPECT_EQ(C[3], 2 * 3 + 4 * 4.0);
  BLASdsyrk(ctx, 1, 1, &two, &two, &one, A, &two, &zero, C, &two);
  EXPECT_EQ(C[2], 1 * 2 + 3 * 4.0);
  EXPECT_EQ(testBlasCalls(lib, 14), 0);
  EXPECT_EQ(testBlasCalls(lib, 17), 0);

  out.clear();
  setUp();
  EXPECT_EQ(out, "");

  // Releasing the context closes the library (the sanitized build also checks for leaks).
  EXPECT_TRUE(libraryIsLoaded(lib));
  ASSERT_EQ(QBX_free(&ctx), 0);
  EXPECT_FALSE(libraryIsLoaded(lib));
}

TEST_F(BlasLibrary, LibraryWithoutDdotAndLibraryWithNothing) {
  const std::string noddot = testBlasPath("noddot");
  ctx->blasoption = 2;
  setLib(noddot);
  setUp();
  EXPECT_EQ(out,
            "WARNING: Failed to load all BLAS functions in library '" + noddot + "'.\n"
            "         Missing BLAS functions will use Quembra internal BLAS.\n");
  testBlasCalls(noddot, -1);
  double x[3] = {1, 2, 3}, y[3] = {0, 0, 0};
  EXPECT_EQ(BLASddot(ctx, 3, x, 1, x, 1), 14.0);
  BLASdcopy(ctx, 3, x, 1, y, 1);
  EXPECT_EQ(testBlasCalls(noddot, 2), 1);
  EXPECT_EQ(y[2], 3.0);

  // A new library name makes the next set-up close the first library and open the second.
  const std::string none = testBlasPath("none");
  setLib(none);
  ctx->blasLibReady = 0;  // what the option setter does
  out.clear();
  setUp();
  EXPECT_FALSE(libraryIsLoaded(noddot));
  EXPECT_TRUE(libraryIsLoaded(none));
  EXPECT_EQ(out,
            "WARNING: Failed to load all BLAS functions in library '" + none + "'.\n"
            "         Missing BLAS functions will use Quembra internal BLAS.\n");
  EXPECT_EQ(ctx->blasoption, 2);
  EXPECT_EQ(BLASdasum(ctx, 3, x, 1), 6.0);
}

TEST_F(BlasLibrary, ChangingTheProviderAwayFromTwoKeepsTheTableUnused) {
  const std::string lib = testBlasPath("full");
  ctx->blasoption = 2;
  setLib(lib);
  setUp();
  BLAS_library *table = ctx->blasLib;
  // Setting 0 or 1 by identifier leaves the ready flag: the table is simply not used.
  ASSERT_EQ(QBX_set_int_param(ctx, 1042, 0), 0);
  EXPECT_EQ(ctx->blasLibReady, 1);
  testBlasCalls(lib, -1);
  double x[2] = {1, 1};
  EXPECT_EQ(BLASddot(ctx, 2, x, 1, x, 1), 2.0);
  EXPECT_EQ(testBlasCalls(lib, 3), 0);
  ASSERT_EQ(QBX_set_int_param(ctx, 1042, 1), 0);
  EXPECT_EQ(ctx->blasLibReady, 1);
  setUp();  // the next solve keeps the library open and the table in place
  EXPECT_EQ(ctx->blasLib, table);
  EXPECT_TRUE(libraryIsLoaded(lib));
  EXPECT_EQ(BLASddot(ctx, 2, x, 1, x, 1), 2.0);
  EXPECT_EQ(testBlasCalls(lib, 3), 0);
  ctx->blasoption = 2;
  EXPECT_EQ(BLASddot(ctx, 2, x, 1, x, 1), 2.0);
  EXPECT_EQ(testBlasCalls(lib, 3), 1);
}

TEST_F(BlasLibrary, OverlongLibraryNameIsRefusedNotCut) {
  // A name of 1000 characters whose first 999 would name a real library.
  std::string lib = testBlasPath("full");
  std::string name = std::string(999 - lib.size(), '/') + lib + "x";
  ASSERT_EQ(name.size(), 1000u);
  ctx->blasoption = 2;
  setLib(name);
  setUp();
  // (the message routine cuts a line to 1,024 characters, so only its start is compared)
  const std::string head = "WARNING: Failed to load BLAS library '";
  EXPECT_EQ(out.substr(0, head.size() + 100), head + name.substr(0, 100));
  EXPECT_EQ(out.substr(out.size() - 35), "         Changing blasoption to 0.\n");
  EXPECT_EQ(ctx->blasoption, 0);
  EXPECT_FALSE(libraryIsLoaded(lib));

  // 999 characters are accepted.
  out.clear();
  std::string fits = std::string(999 - lib.size(), '/') + lib;
  ASSERT_EQ(fits.size(), 999u);
  ctx->blasoption = 2;
  ctx->blasLibReady = 0;
  setLib(fits);
  setUp();
  EXPECT_EQ(out, "");
  EXPECT_EQ(ctx->blasoption, 2);
  EXPECT_TRUE(libraryIsLoaded(lib));
}

TEST_F(BlasLibrary, OutOfMemoryForTheTableEndsTheCallWith503) {
  ctx->blasoption = 2;
  setLib(testBlasPath("full"));
  setAllocFailAt(ctx, 1);
  int rc = runProtected(ctx, [&] {
    BLASloadLibrary(ctx, &ctx->blasoption, ctx->blasoptionlib, &ctx->blasLibReady, &ctx->blasLib);
    return 0;
  });
  setAllocFailAt(ctx, 0);
  EXPECT_EQ(rc, QB_RC_NO_MEMORY);
  EXPECT_EQ(ctx->blasLib, nullptr);
  // The next solve's set-up runs again and loads the library.
  setUp();
  ASSERT_NE(ctx->blasLib, nullptr);
  EXPECT_NE(ctx->blasLib->handle, nullptr);
  EXPECT_EQ(ctx->blasoption, 2);
}

TEST_F(BlasLibrary, OptionSettersMakeTheNextSetUpLoadTheLibrary) {
  const std::string first = testBlasPath("full"), second = testBlasPath("noddot");
  ASSERT_EQ(QBX_set_char_param(ctx, 1045, first.c_str()), 0);
  EXPECT_EQ(ctx->blasLibReady, 0);
  ASSERT_EQ(QBX_set_int_param(ctx, 1042, 1), 0);
  setUp();
  EXPECT_EQ(ctx->blasLib, nullptr);  // provider 1 needs no table

  // From 1 to 2 by identifier after a solve: the next solve loads the library.
  ASSERT_EQ(QBX_set_int_param(ctx, 1042, 2), 0);
  setUp();
  ASSERT_NE(ctx->blasLib, nullptr);
  EXPECT_NE(ctx->blasLib->handle, nullptr);
  EXPECT_TRUE(libraryIsLoaded(first));

  // Another library by name: the next solve closes the first and opens the second.
  ASSERT_EQ(QBX_set_char_param_by_name(ctx, "blasoptionlib", second.c_str()), 0);
  EXPECT_EQ(ctx->blasLibReady, 0);
  out.clear();
  setUp();
  EXPECT_FALSE(libraryIsLoaded(first));
  EXPECT_TRUE(libraryIsLoaded(second));
  EXPECT_NE(out.find("Failed to load all BLAS functions"), std::string::npos);

  // After a fallback to 0, setting 2 again by name loads again.
  ASSERT_EQ(QBX_set_char_param(ctx, 1045, "libno_such_blas_library.so"), 0);
  setUp();
  EXPECT_EQ(ctx->blasoption, 0);
  ASSERT_EQ(QBX_set_char_param(ctx, 1045, first.c_str()), 0);
  ASSERT_EQ(QBX_set_int_param_by_name(ctx, "blasoption", 2), 0);
  setUp();
  EXPECT_EQ(ctx->blasoption, 2);
  EXPECT_TRUE(libraryIsLoaded(first));
}

TEST_F(BlasLibrary, FreeLibraryOnAnEmptySlotIsHarmless) {
  BLAS_library *none = nullptr;
  BLASfreeLibrary(&none);
  BLASfreeLibrary(nullptr);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
