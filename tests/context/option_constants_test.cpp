// The option constants of the public header reach the options and values they name: an
// identifier constant is the identifier QB_get_param_id gives for the option's name, and a value
// constant is the value whose name QB_get_param_value_doc reports.
#include <gtest/gtest.h>

#include <string>

#include "xquembra.h"

namespace {

struct ValueCase {
  const char *option;
  int id;
  int value;
  const char *valueName;
  int firstValue;  // value named by entry 0 of the option's value list
};

TEST(OptionConstants, NameTheOptionsAndValuesOfTheTable) {
  const ValueCase cases[] = {
      {"hessopt", QB_PARAM_HESSOPT, QB_HESSOPT_EXACT, "exact", 0},
      {"hessopt", QB_PARAM_HESSOPT, QB_HESSOPT_BFGS, "bfgs", 0},
      {"hessopt", QB_PARAM_HESSOPT, QB_HESSOPT_LBFGS, "lbfgs", 0},
      {"honorbnds", QB_PARAM_HONORBNDS, QB_HONORBNDS_AUTO, "auto", -1},
      {"honorbnds", QB_PARAM_HONORBNDS, QB_HONORBNDS_INITPT, "initpt", -1},
      {"algorithm", QB_PARAM_ALGORITHM, QB_ALGORITHM_DIRECT, "direct", 0},
      {"outlev", QB_PARAM_OUTLEV, QB_OUTLEV_ALL, "all", 0},
      {"gradopt", QB_PARAM_GRADOPT, QB_GRADOPT_CENTRAL, "central", 0},
  };
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  for (const ValueCase &c : cases) {
    SCOPED_TRACE(std::string(c.option) + "=" + c.valueName);
    int id = 0;
    ASSERT_EQ(QB_get_param_id(kc, c.option, &id), 0);
    EXPECT_EQ(id, c.id);
    char name[64] = "";
    ASSERT_EQ(QB_get_param_value_doc(kc, c.id, c.value - c.firstValue, name, sizeof name), 0);
    EXPECT_STREQ(name, c.valueName);
    ASSERT_EQ(QB_set_int_param(kc, c.id, c.value), 0);
    int stored = -99;
    ASSERT_EQ(QB_get_int_param_by_name(kc, c.option, &stored), 0);
    EXPECT_EQ(stored, c.value);
  }
  QB_free(&kc);
}

TEST(OptionConstants, DoubleAndStringIdentifiersReachTheirOptions) {
  QBX_context *kc = nullptr;
  ASSERT_EQ(QB_new(&kc), 0);
  ASSERT_EQ(QB_set_double_param(kc, QB_PARAM_FEASTOL, 2.5e-7), 0);
  double feastol = 0.0;
  ASSERT_EQ(QB_get_double_param_by_name(kc, "feastol", &feastol), 0);
  EXPECT_EQ(feastol, 2.5e-7);
  int type = -1;
  ASSERT_EQ(QB_get_param_type(kc, QB_PARAM_OUTNAME, &type), 0);
  EXPECT_EQ(type, QB_PARAMTYPE_STRING);
  ASSERT_EQ(QB_get_param_type(kc, QB_PARAM_FEASTOL, &type), 0);
  EXPECT_EQ(type, QB_PARAMTYPE_FLOAT);
  QB_free(&kc);
}

}  // namespace
