// Helpers of the option tests: a context whose messages are collected into a string.
#pragma once

#include <string>

#include "context/context.h"
#include "xquembra.h"

struct CapturedContext {
  std::string out;
  QBX_context *ctx;
  CapturedContext() { ctx = QBX_new_puts(&CapturedContext::collect, this); }
  ~CapturedContext() { QBX_free(&ctx); }
  CapturedContext(const CapturedContext &) = delete;
  CapturedContext &operator=(const CapturedContext &) = delete;
  std::string take() {
    std::string s;
    s.swap(out);
    return s;
  }
  static int collect(const char *text, void *user) {
    static_cast<CapturedContext *>(user)->out += text;
    return 0;
  }
};
