// The presolve record kept by a context: every reduction presolve makes is written into one of
// eight typed lists, and a stack of actions lists them in the order made so that postsolve can
// undo them last first. The error fields keep what presolve proved infeasible or unbounded;
// QB_get_presolve_error reads them.
#pragma once

#include <stdint.h>

struct QBX_context;

struct PRE_fixedVar {
  int32_t var;
  double value;      // the fixed value, equal to both working bounds
  int32_t boundSide;  // 4 host bounds equal; 1 at the presolved lower bound; 2 at the upper; else 0
};

struct PRE_singletonRow {
  int32_t row;
  int32_t var;  // the single live variable, -1 when none was left
  double coef;
  int32_t lowerTightened, upperTightened;
  double newLower, newUpper;  // the variable's presolved bounds after the row was applied
};

struct PRE_rowAction {
  int32_t row;
  int32_t rowKind;  // 2 forcing at lower, 3 forcing at upper, 4 both sides implied, 5 emptied
};

struct PRE_doubleton {
  int32_t row;
  int32_t substVar;
  int32_t otherVar;
  int32_t flags;  // 1 other's lower bound raised, 2 its upper bound lowered, 3 both
  double otherLower, otherUpper;
};

struct PRE_substitution {
  int32_t row;
  int32_t var;
  double objCoef;  // the variable's linear objective coefficient when it was eliminated
  double coef;     // its coefficient in the row
  int32_t doubletonIndex;  // into doubletons, -1 when none
  int32_t nJacEntries;
  int64_t *jacEntries;  // positions of the variable's entries in the host Jacobian list
};

struct PRE_boundTightening {
  int32_t var;
  int32_t side;  // 1 upper bound, -1 lower bound
  int32_t row;
  double coef;
  double newBound;
};

struct PRE_coefChange {
  int32_t entry;      // position in the row-compressed Jacobian
  double delta;       // subtracted from the coefficient
  double upperShift;  // subtracted from the row's upper bound (0 when the lower side changed)
  double lowerShift;  // subtracted from the row's lower bound (0 when the upper side changed)
};

struct PRE_redundantRow {
  int32_t row;
  int32_t side;  // 0 the whole row, -1 its lower side, 1 its upper side
};

// Action kinds on the postsolve stack.
enum {
  PRE_ACTION_FIXED = 1,
  PRE_ACTION_SINGLETON = 2,
  PRE_ACTION_ROW = 3,
  PRE_ACTION_SUBSTITUTION = 5,
  PRE_ACTION_COMP_DOUBLETON = 6,
  PRE_ACTION_TIGHTENING = 8
};

struct QBX_presolve_action {
  int32_t position;    // its slot
  int32_t kind;
  int32_t entryIndex;  // index in the list of its kind
  void *entry;
};

struct QBX_presolve_stack {
  QBX_context *context;
  QBX_presolve_action **nodes;  // slots up to top hold allocated nodes, those above are null
  int32_t capacity;
  int32_t top;  // last pushed slot, -1 when empty
};

struct QBX_presolve {
  PRE_fixedVar *fixedVars;               // n
  PRE_singletonRow *singletonRows;       // m
  PRE_rowAction *rowActions;             // m
  PRE_doubleton *doubletons;             // m
  PRE_substitution *substitutions;       // n
  PRE_boundTightening *boundTightenings;  // 2n, only with bound tightening on
  PRE_coefChange *coefChanges;           // nnzJ, only with coefficient improvement on
  PRE_redundantRow *redundantRows;       // m, only with redundancy detection on
  QBX_presolve_stack *stack;
  int32_t nFixedVars, nSingletonRows, nRowActions, nDoubletons, nSubstitutions, nBoundTightenings,
      nCoefChanges, nRedundantRows;
  int32_t nActions;
  int32_t errorComponent;  // 0 none, 1 a variable, 3 a constraint
  int32_t errorIndex;      // -1 when nothing was found
  int32_t errorCode;       // 0, -204, -205, -300 or -301
  double errorViolation;
  double *objCoefs;  // linear objective coefficients of the reduced problem (n)
  // [n] the internal problem's elimination marks (nonzero: removed), not owned by the record;
  // null once the internal problem is released
  int32_t *varEliminated;
  // sizes the lists were made for (the free walks them)
  int32_t n, m;
  int64_t nnzJ;
};
