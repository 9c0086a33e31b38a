// The inputs of a fuzz corpus under tests/fuzz, for the tests that replay them.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

// The paths of the files in tests/fuzz/<name> (none when the folder cannot be read), sorted.
inline std::vector<std::string> fuzzCorpusFiles(const char *name) {
  const std::string dir = std::string(QB_FIXTURES_DIR "/../fuzz/") + name;
  std::vector<std::string> files;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}
