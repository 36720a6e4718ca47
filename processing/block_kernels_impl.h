#pragma once
// The kernel table of one instruction set, from the bodies grouped by job. Included once by each
// file that builds a table; see kernel_vectors.h for why everything here has internal linkage.
#include "processing/block_kernels.h"
#include "processing/kernel_filter_bank.h"
#include "processing/kernel_level.h"
#include "processing/kernel_smoothing.h"
#include "processing/kernel_sums.h"

namespace {
constexpr BlockKernels kernelsOfThisBuild{filterBankImpl,    targetsImpl,  smoothToLinearImpl,
                                          decayToLinearImpl, sumBandsImpl, powersOfTenImpl};
}  // namespace
