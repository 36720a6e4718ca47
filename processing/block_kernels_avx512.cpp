// Built with AVX-512 (F, DQ, VL) beside AVX2 and FMA: eight bands to a vector where the kernels
// smooth and take levels, and the fused operations only where the level and gain series ask for
// them; called only where the processor has all of them.
#include "processing/block_kernels_impl.h"

extern const BlockKernels avx512KernelTable;
const BlockKernels avx512KernelTable = kernelsOfThisBuild;
