// Captures what a context prints through its output routine.
#pragma once

#include <string>
#include <vector>

#include "context/context.h"
#include "context/messages.h"

// Collects printed text, joined and call by call, through a static callback that gets the capture
// as its user pointer.
struct CapturedOutput {
  std::string buffer;
  std::vector<std::string> messages;
  void *lastUser = nullptr;

  static int puts(const char *str, void *user) {
    auto *self = static_cast<CapturedOutput *>(user);
    self->buffer += str;
    self->messages.emplace_back(str);
    self->lastUser = user;
    return 0;
  }
  // Hands over this object's address, so it must stay alive and unmoved while the context can
  // print.
  QBX_context *newContext() { return QBX_new_puts(&CapturedOutput::puts, this); }
  std::string text() const { return buffer; }
  // Leaves lastUser as it was.
  void clear() {
    buffer.clear();
    messages.clear();
  }
};
