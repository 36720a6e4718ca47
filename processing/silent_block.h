#pragma once
#include <array>
#include <cstdint>

#include "processing/band_compressor.h"
#include "processing/band_filter.h"

// Digital silence after sound: once the input is zero and every filter's history has decayed
// far below anything the output can show, a block needs no band work at all.

// Whether the n samples (0 < n <= 512) of block are all zero and the nine bands' histories, static
// gains (bandGainDb, in dB) and compressors are such that the block's output, and every later
// one's, differs by less than 1e-12 from what the bands would give if their histories were cleared.
bool settlesInSilence(const double* block, int32_t n, const std::array<BandFilter, 9>& filters,
                      const std::array<double, 9>& bandGainDb,
                      const std::array<BandCompressor, 9>& compressors);

// settlesInSilence's conditions on the bands alone. Once every band's history is zero they hold
// for every later block of zeros too, until a set-up changes the bands: silence only moves the
// compressors' gains towards 0 dB.
bool silentFromHere(const std::array<BandFilter, 9>& filters,
                    const std::array<double, 9>& bandGainDb,
                    const std::array<BandCompressor, 9>& compressors);

// Runs n samples for which settlesInSilence holds: writes n zeros to out and settles the bands
// as settleInSilence does.
void runSilentBlock(std::array<BandFilter, 9>& filters, std::array<BandCompressor, 9>& compressors,
                    double restingGainDb, double* out, int32_t n);

// The bands' part of runSilentBlock for n samples (n > 0): clears the filters' histories and
// moves each compressor's gain towards its target of 0 dB as n samples of silence move it, in
// closed form; a gain that ends within restingGainDb of 0 dB becomes 0.
void settleInSilence(std::array<BandFilter, 9>& filters, std::array<BandCompressor, 9>& compressors,
                     double restingGainDb, int32_t n);
