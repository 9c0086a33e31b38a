// Processor features the inline kernels of the MA57 form need, each asked once per process.
#pragma once

namespace ma57cpu {

inline bool hasAvx() {
  static const bool has = __builtin_cpu_supports("avx") != 0;
  return has;
}

inline bool hasFma() {
  static const bool has = __builtin_cpu_supports("fma") != 0;
  return has;
}

inline bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}

inline bool hasAvx2Fma() {
  static const bool has = __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
  return has;
}

}  // namespace ma57cpu
