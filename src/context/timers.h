// Per-context timer record: numbered wall-clock slots and CPU-time slots, held in single
// precision as the reports print them.
#pragma once

#include <stdint.h>

#include "context/context.h"

#define QBX_NUM_TIMER_SLOTS 50
#define QBX_NUM_CPU_SLOTS 6

struct QBX_timeStamp {
  int64_t seconds;
  int32_t microseconds;
};

struct QBX_timers {
  QBX_timeStamp cpuStart[QBX_NUM_TIMER_SLOTS];
  QBX_timeStamp wallStart[QBX_NUM_TIMER_SLOTS];
  float cpuTotal[QBX_NUM_CPU_SLOTS];
  float wallTotal[QBX_NUM_TIMER_SLOTS];
};
