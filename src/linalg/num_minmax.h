// fmax and fmin in line, for the loops that take them once per vector entry.
//
// The compiler does not expand fmax/fmin itself (their NaN rule is not that of a comparison), so
// each use is a call into the C library. These give the same result for every pair of arguments
// as the x86-64 C library does: a NaN argument is ignored in favour of the other one, and of two
// equal arguments (+0 and -0 among them) the second is returned. Replacing a call by these keeps
// every result bit for bit.
#pragma once

static inline double maxNum(double a, double b) { return (a > b || b != b) ? a : b; }
static inline double minNum(double a, double b) { return (a < b || b != b) ? a : b; }
