// Memory figures of the process, for the debug files. Every query gives 0 when the system
// cannot answer it.
#pragma once

#include <stdint.h>

uint64_t getResidentMemory(void);    // resident size in bytes (/proc/self/statm)
uint64_t getResidentMemoryMB(void);  // resident bytes / 1,000,000, truncated
uint64_t getPeakMemory(void);        // peak resident size in bytes (getrusage)
uint64_t getPeakMemoryMB(void);      // peak bytes / 1,000,000, truncated
