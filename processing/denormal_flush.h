#pragma once

// Treats denormal inputs and results as zero while it lives, and restores the caller's mode. A
// recursive filter decaying after loud input otherwise spends its silence in denormal numbers,
// many times slower on most processors; results change only below 2.3e-308.
class DenormalFlush {
  public:
#if defined(__SSE2__)
    DenormalFlush() : saved(__builtin_ia32_stmxcsr()) {
        __builtin_ia32_ldmxcsr(saved | flushToZero | denormalsAreZero);
    }
    ~DenormalFlush() {
        __builtin_ia32_ldmxcsr(saved);
    }
#else
    DenormalFlush() = default;
#endif
    DenormalFlush(const DenormalFlush&) = delete;
    DenormalFlush& operator=(const DenormalFlush&) = delete;

  private:
#if defined(__SSE2__)
    static constexpr unsigned flushToZero = 0x8000;
    static constexpr unsigned denormalsAreZero = 0x0040;
    unsigned saved;
#endif
};
