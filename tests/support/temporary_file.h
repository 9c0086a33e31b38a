// A file with given text under /tmp, for tests that hand a model or option file to the library
// by path. The caller removes it.
#pragma once

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

// Writes text to a fresh file whose name starts with prefix; returns its path, or an empty
// string when the file could not be made or written whole.
inline std::string writeTemporaryFile(const char *text, const char *prefix = "qb_test_") {
  std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
  const int fd = mkstemp(&pattern[0]);
  if (fd < 0) return std::string();
  const size_t len = strlen(text);
  const bool written = write(fd, text, len) == static_cast<ssize_t>(len);
  close(fd);
  if (!written) {
    remove(pattern.c_str());
    return std::string();
  }
  return pattern;
}
