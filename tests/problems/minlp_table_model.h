// Builds an entry of the mixed-integer table into a context through the QB_ interface the way a
// host would: linear terms as linear structure, products as quadratic terms, the objective
// constant as such, and one evaluation callback with exact derivatives for the exponential and
// logarithmic terms of the rows (and objective) that have them. Rows without such terms are
// therefore linear or quadratic rows of the model, which the cut separation reads.
#pragma once

extern "C" {
#include "xquembra.h"
}
#include "minlp_table.h"

namespace qbtest {

// 0, or the first nonzero code of the QB_ calls. xl/xu replace the entry's variable bounds when
// not null (fixings); the start point is the middle of the bounds. The entry must outlive the
// context (the callback reads it).
int buildMinlpTableModel(QBX_context *kc, const MinlpTableProblem &e, const double *xl = nullptr,
                         const double *xu = nullptr);

}  // namespace qbtest
