// A front of order nf ready for ma57EliminateFront: its variable list 1..nf and the controls of
// threshold pivoting with tolerance 0.01 (or the mode icntl7) in blocks of icntl11, with no
// negative-pivot limit.
#pragma once

#include <math.h>
#include <stdint.h>

#include <vector>

#include "sparse_ldl/ma57_front.h"

namespace ldltest {

struct FrontFixture {
  std::vector<int64_t> list;
  double zeroTest[2] = {-1.0, HUGE_VAL};
  Ma57FrontState st{};

  FrontFixture(int64_t nf, int64_t icntl7, int64_t icntl11) : list(static_cast<size_t>(nf)) {
    for (int64_t i = 0; i < nf; ++i) list[i] = i + 1;
    st.cntl1 = 0.01;
    st.cntl2 = 1e-20;
    st.icntl7 = icntl7;
    st.icntl11 = icntl11;
    st.negLimit = nf + 1;
    st.zeroTest = zeroTest;
  }
  FrontFixture(const FrontFixture &) = delete;  // st.zeroTest points into this object
  FrontFixture &operator=(const FrontFixture &) = delete;
};

}  // namespace ldltest
