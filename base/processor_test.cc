// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "base/processor.h"

#include <gtest/gtest.h>

namespace verto::base {
namespace {

// The compiler's probe asks the same questions its own way (the program
// does not use it, for its start-up cost): the answers must agree, or a
// loop would run on a processor without its instructions, or the faster
// loops would never run.
TEST(ProcessorTest, AgreesWithTheCompilersProbe) {
#if defined(__x86_64__)
  EXPECT_EQ(HasAvx2(), __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(HasClmul(), __builtin_cpu_supports("pclmul") != 0);
#else
  EXPECT_FALSE(HasAvx2());
  EXPECT_FALSE(HasClmul());
#endif
}

}  // namespace
}  // namespace verto::base
