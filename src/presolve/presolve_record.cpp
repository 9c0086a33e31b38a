#include "presolve/presolve_record.h"

#include "context/memory.h"

void freePresolveRecord(QBX_context *ctx, QBX_presolve *record) {
  (void)ctx;
  if (record == nullptr) return;
  freeIntArray(&record->varEliminated);
  freeRecord(&record);
}
