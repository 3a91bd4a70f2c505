#pragma once

// Which wider instructions the CPU the program runs on offers, asked once: kernels compiled for
// them are taken where they are, the plain code everywhere else.

namespace corvanta::cpu
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
/** Whether the CPU (and the system, which keeps their registers) runs AVX2 and the fused
    multiply-add that comes with it: the AVX2 kernels use both, and a virtual machine may offer
    the one without the other. */
inline bool hasAvx2() noexcept
{
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0;
    }();
    return avx2;
}

/** Whether it runs AVX-512F: registers of eight doubles. */
inline bool hasAvx512f() noexcept
{
    static const bool avx512 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx512f") != 0;
    }();
    return avx512;
}
#else
inline bool hasAvx2() noexcept { return false; }
inline bool hasAvx512f() noexcept { return false; }
#endif
} // namespace corvanta::cpu
