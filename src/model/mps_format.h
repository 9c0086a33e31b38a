// Pieces shared by the MPS reader and writer: locale-independent numbers (shortest text that
// reads back to the same double) and the name table that maps row and column names to indices.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string_view>
#include <vector>

// The longest name or number field the reader accepts.
constexpr size_t kMpsFieldMax = 127;

// Parses a whole field as a finite decimal number (an optional leading '+' or '-'), whatever
// the host's locale; false for anything else (trailing text, infinity, NaN, overflow).
bool mpsParseNumber(std::string_view text, double *value);

// Writes the shortest decimal text that reads back as exactly v, terminated; buf holds at least
// 32 characters. Returns the length.
size_t mpsFormatNumber(char *buf, double v);

// Names to indices: chained buckets over names that point into text the caller keeps alive.
// A later insertion of a name hides an earlier one.
class MpsNameTable {
 public:
  explicit MpsNameTable(size_t expected);
  void insert(std::string_view name, int index);
  int lookup(std::string_view name) const;  // -1 when absent

 private:
  struct Entry {
    std::string_view name;
    int index;
    int next;
  };
  std::vector<int> heads_;
  std::vector<Entry> entries_;
  size_t bucket(std::string_view name) const;
};
