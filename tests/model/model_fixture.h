// A context in model mode whose messages are captured, for the model-building tests.
#pragma once

#include <string>

#include "gtest/gtest.h"

extern "C" {
#include "xquembra.h"
}
#include "context/context.h"
#include "context/memory.h"
#include "context/protocol.h"
#include "model/model.h"

inline int captureMessage(const char *text, void *userParams) {
  static_cast<std::string *>(userParams)->append(text);
  return 0;
}

class ModelTest : public ::testing::Test {
 protected:
  QBX_context *kc = nullptr;
  std::string out;

  void SetUp() override {
    ASSERT_EQ(QB_new(&kc), 0);
    ASSERT_EQ(QB_set_puts_callback(kc, captureMessage, &out), 0);
  }
  void TearDown() override {
    if (kc != nullptr) {
      EXPECT_EQ(QB_free(&kc), 0);
    }
  }
  // Returns the messages printed since the last call and forgets them.
  std::string take() {
    std::string s;
    s.swap(out);
    return s;
  }
  // Marks the model as solved, as a finished QB_solve does.
  void markSolved() { kc->solvedState = -1; }
};

const double kBig = 1.7976931348623157e308;
