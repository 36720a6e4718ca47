// Built with AVX2 (and without FMA, which would change the filters' rounding); called only where
// the processor has it.
#include "processing/block_kernels_impl.h"

extern const BlockKernels avx2KernelTable;
const BlockKernels avx2KernelTable = kernelsOfThisBuild;
