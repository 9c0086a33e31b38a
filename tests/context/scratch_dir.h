// Directories for the files a test writes: each lies in one fresh directory under the system's
// temporary directory, made on first use and removed with everything in it when the test
// program ends, so no test leaves files in its working directory or the source tree.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// A fresh directory under the system's temporary directory whose name starts with prefix,
// removed with everything in it when the object goes.
struct ScratchRoot {
  std::string path;
  explicit ScratchRoot(const char *prefix = "qb_test_") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) path = buf.data();
  }
  ~ScratchRoot() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// An empty directory named `name` inside the program's scratch root.
inline std::string scratchDir(const std::string &name) {
  static ScratchRoot root;
  std::string dir = root.path + "/" + name;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
  return dir;
}
