#include "processing/block_kernels.h"

extern const BlockKernels avx2KernelTable;

namespace {
bool processorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// Chosen before main, so that the audio thread never waits on a first-use guard.
const BlockKernels* const avx2Kernels = processorHasAvx2() ? &avx2KernelTable : nullptr;
const BlockKernels* const chosenKernels =
    avx2Kernels != nullptr ? avx2Kernels : &baselineBlockKernels();
}  // namespace

const BlockKernels* avx2BlockKernels() {
    return avx2Kernels;
}

// A call from another static initialiser, before the choice, gets the baseline.
const BlockKernels& blockKernels() {
    return chosenKernels != nullptr ? *chosenKernels : baselineBlockKernels();
}
