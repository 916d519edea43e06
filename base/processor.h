// Copyright (c) the VERTO authors. MIT licence, see LICENSE.
//
// What the processor offers beyond the baseline the program is built for,
// asked once each, for the loops that choose a faster form at run time.
// The questions go to the processor directly: the compiler's own probe
// (__builtin_cpu_supports) brings a start-up routine that asks the
// processor about every feature it knows, before main, in every run, and
// each such question is slow in a virtual machine.

#ifndef VERTO_BASE_PROCESSOR_H_
#define VERTO_BASE_PROCESSOR_H_

namespace verto::base {

/// Whether the processor and the operating system let the program use AVX2
/// (the 256-bit registers saved by the system). False off x86-64.
[[nodiscard]] bool HasAvx2();

/// Whether the processor multiplies carry-less (PCLMULQDQ). False off
/// x86-64.
[[nodiscard]] bool HasClmul();

}  // namespace verto::base

#endif  // VERTO_BASE_PROCESSOR_H_
