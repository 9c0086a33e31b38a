// A test fixture holding a fresh context whose message lines are collected in `out`; the
// context is released (and its release checked) when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "context/context.h"
#include "xquembra.h"

namespace qbtest {

class CapturedContextTest : public ::testing::Test {
 protected:
  static int capture(const char *text, void *user) {
    static_cast<std::string *>(user)->append(text);
    return 0;
  }
  void SetUp() override {
    ctx = QBX_new_puts(capture, &out);
    ASSERT_NE(ctx, nullptr);
  }
  void TearDown() override {
    if (ctx != nullptr) {
      EXPECT_EQ(QBX_free(&ctx), 0);
    }
  }
  QBX_context *ctx = nullptr;
  std::string out;
};

}  // namespace qbtest
