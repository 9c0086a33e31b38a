/*
 * Converts doubles to and from text through charconv, and maps names to indices with a hash table
 * whose chains are positions in one entry vector. The bucket count is fixed at construction, so
 * further insertions lengthen chains and never rehash.
 */
#include "model/mps_format.h"

#include <math.h>

#include <charconv>

bool mpsParseNumber(std::string_view text, double *value) {
  const char *first = text.data();
  const char *last = first + text.size();
  // std::from_chars takes a '-' but no '+', so one is stepped over; a lone "+" then counts as
  // empty.
  if (first != last && *first == '+') ++first;
  if (first == last || *first == '+') return false;
  double v = 0.0;
  auto res = std::from_chars(first, last, v, std::chars_format::general);
  // from_chars stops quietly at trailing text and accepts "inf" and "nan", hence the two extra
  // tests; *value stays untouched on failure.
  if (res.ec != std::errc() || res.ptr != last || !isfinite(v)) return false;
  *value = v;
  return true;
}

size_t mpsFormatNumber(char *buf, double v) {
  // The shortest form of a double needs at most 24 characters, so this cannot run out of room.
  auto res = std::to_chars(buf, buf + 31, v);
  *res.ptr = '\0';
  return static_cast<size_t>(res.ptr - buf);
}

namespace {

// Bucket counts: the first listed count above max(expected, 1024), else the last one.
const uint64_t kBucketCounts[] = {
    29,      229,     883,     1671,    2791,    4801,    8629,    10007,   15289,   25303,   34843,   65269,
    99709,   129403,  147673,  166669,  201403,  222163,  242729,  261431,  303491,  320237,  402761,  501131,
    602309,  701507,  800999,  900551,  1000619, 1100837, 1200359, 1300021, 1400017, 1500007, 1750009, 2000003,
    2500009, 3000017, 4000037, 5000011, 6000011, 7000003, 8000009, 9000011, 9999991};

}  // namespace

MpsNameTable::MpsNameTable(size_t expected) {
  const uint64_t floor = expected > 1024 ? expected : 1024;
  uint64_t count = kBucketCounts[44];
  // For expected = 2000, 1671 is passed over and 2791 taken.
  for (int k = 0; k < 44; ++k)
    if (kBucketCounts[k] > floor) {
      count = kBucketCounts[k];
      break;
    }
  heads_.assign(count, -1);
  entries_.reserve(expected);
}

size_t MpsNameTable::bucket(std::string_view name) const {
  uint64_t h = 5381;
  for (char c : name) h = h * 33 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c)));
  return static_cast<size_t>(h % heads_.size());
}

void MpsNameTable::insert(std::string_view name, int index) {
  const size_t b = bucket(name);
  // The old head becomes the new entry's link, so it must be read before being replaced; -1 ends a
  // chain.
  entries_.push_back({name, index, heads_[b]});
  heads_[b] = static_cast<int>(entries_.size() - 1);
}

int MpsNameTable::lookup(std::string_view name) const {
  for (int e = heads_[bucket(name)]; e >= 0; e = entries_[static_cast<size_t>(e)].next)
    if (entries_[static_cast<size_t>(e)].name == name) return entries_[static_cast<size_t>(e)].index;
  return -1;
}
