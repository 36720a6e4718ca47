// Built with AVX2 and FMA, the fused operations only where the level and gain series ask for
// them; called only where the processor has both.
#include "processing/block_kernels_impl.h"

extern const BlockKernels avx2KernelTable;
const BlockKernels avx2KernelTable = kernelsOfThisBuild;
