// The Tuner's test set, read from a Tuner option file, and the option snapshot.
#pragma once

#include <stdint.h>

#include "context/context.h"

#define QBX_TUNER_MAX_ENTRIES 150
#define QBX_TUNER_MAX_VALUES 100
#define QBX_TUNER_NAME_SIZE 50

struct QBX_tunerEntry {
  char name[QBX_TUNER_NAME_SIZE];  // option name as written in the file
  int64_t numValues;
  int64_t stride;  // product of the numbers of values of the entries before this one
  int64_t type;    // 1 integer, 2 real
  double values[QBX_TUNER_MAX_VALUES];
};

// Combination k takes, for each entry, values[(k / stride) % numValues].
struct QBX_tunerSet {
  int32_t loaded;         // a Tuner file has been read (also when some lines failed)
  int32_t numEntries;
  int32_t maxValues;      // largest numValues of any entry
  int32_t algorithmFlag;  // 1 when algorithm is an entry (then the last one)
  int64_t numCombinations;
  QBX_tunerEntry entries[QBX_TUNER_MAX_ENTRIES];
  // The product of the numbers of values passed the 64-bit range: an option was left out, and
  // the Tuner refuses to run the set (-525).
  int32_t overflowed;
};

// Appends an entry (stride = the current number of combinations, which is multiplied by count
// with an overflow check); false, with a message, when a limit would be passed.
bool tunerSetAddEntry(QBX_context *ctx, QBX_tunerSet *set, const char *name, int type, const double *values,
                      int count);

// A snapshot of every option value of a context. String fields hold the context's own
// pointers, not copies: a snapshot must not outlive a change of those strings.
struct QBX_paramset {
#define QB_OPT_INT(id, field, ...) int32_t field;
#define QB_OPT_DBL(id, field, ...) double field;
#define QB_OPT_STR(id, field, ...) char *field;
#include "context/option_list.h"
#undef QB_OPT_INT
#undef QB_OPT_DBL
#undef QB_OPT_STR
};

// Allocates *snapshot when it is null (zeroed, through the context's allocator), then copies
// every option of the context into it.
void saveParamSet(QBX_context *ctx, QBX_paramset **snapshot);
void fillParamSet(const QBX_context *ctx, QBX_paramset *snapshot);
void restoreParamSet(QBX_context *ctx, const QBX_paramset *snapshot);
void freeParamSet(QBX_paramset **snapshot);
// Prints the options of a snapshot that differ from their defaults.
void printParamSetOptions(QBX_context *ctx, const QBX_paramset *snapshot);

// 0 not tunable, 1 values must be listed, 2 integer option with a default range [lo, hi].
int findTunableOption(QBX_context *ctx, const char *name, int *lo, int *hi);

// State of one Tuner file read, kept by the line reader.
struct QBX_tunerReadState {
  int32_t hessoptAtStart;
  int32_t algorithmSeen;
  int32_t numAlgorithmValues;
  double algorithmValues[QBX_TUNER_MAX_VALUES];
};

// Reader hooks in Tuner mode (caller holds the lock and a jump point).
void tunerReadBegin(QBX_context *ctx, QBX_tunerReadState *st);
void tunerReadLine(QBX_context *ctx, QBX_tunerReadState *st, int numTokens, char **tokens, int kind);
void tunerReadEnd(QBX_context *ctx, QBX_tunerReadState *st);
