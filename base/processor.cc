// Copyright (c) the VERTO authors. MIT licence, see LICENSE.

#include "base/processor.h"

#if defined(__x86_64__)
#include <cpuid.h>

#include <cstdint>
#endif

namespace verto::base {
namespace {

#if defined(__x86_64__)
struct Features {
  bool avx2 = false;
  bool clmul = false;
};

// Leaf 1 gives PCLMULQDQ (ECX bit 1), AVX (bit 28) and whether the system
// enabled XGETBV (OSXSAVE, bit 27); leaf 7 gives AVX2 (EBX bit 5), usable
// only when the system saves the SSE and AVX register state (XCR0 bits 1
// and 2).
Features AskProcessor() {
  Features features;
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return features;
  features.clmul = (c & (1u << 1)) != 0;
  constexpr unsigned kOsxsaveAndAvx = (1u << 27) | (1u << 28);
  if ((c & kOsxsaveAndAvx) != kOsxsaveAndAvx) return features;
  std::uint32_t xcr0_low = 0;
  std::uint32_t xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 6u) != 6u) return features;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return features;
  features.avx2 = (b & (1u << 5)) != 0;
  return features;
}

const Features& Asked() {
  static const Features features = AskProcessor();
  return features;
}
#endif

}  // namespace

bool HasAvx2() {
#if defined(__x86_64__)
  return Asked().avx2;
#else
  return false;
#endif
}

bool HasClmul() {
#if defined(__x86_64__)
  return Asked().clmul;
#else
  return false;
#endif
}

}  // namespace verto::base
