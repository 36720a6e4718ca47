/*
 * Hands out the fallback kernel table, a constexpr and so ready before any static initialiser
 * runs.
 */
#include "processing/block_kernels_impl.h"

const BlockKernels& baselineBlockKernels() {
    return kernelsOfThisBuild;
}
