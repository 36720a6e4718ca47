// The signal-path cases of velomar_bench for the Windows build, timed with std::chrono: Google
// Benchmark is not available there. Usage: velomar_bench_win [audiogram profile]
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_cases.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best of several rounds of one channel-second each, in microseconds: the least disturbed.
template <class Run>
double microsecondsPerSecond(Run run) {
    // One untimed run first, so that cold caches and first-use costs stay out of the rounds.
    run();
    // Larger than any real round, so the first one always replaces it.
    double best = 1e300;
    for (int round = 0; round < 15; ++round) {
        const auto start = Clock::now();
        run();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (elapsed < best) best = elapsed;
    }
    // Seconds to microseconds: a best round of 0.0015 s returns 1500.
    return best * 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    std::string source;
    const HearingLevels audiogram =
        bench::audiogramLevels(argc > 1 ? argv[1] : "examples/audiogram-sloping.txt", source);
    const std::vector<double> signal = bench::programme();
    std::vector<double> out(signal.size());

    // The filters' cost is measured once, ahead of the loop, and the same figure stands in every
    // row as the divisor of the last column.
    bench::FiltersOnly filters;
    filters.configure();
    const double floor =
        microsecondsPerSecond([&] { filters.runSecond(signal.data(), out.data()); });

    std::printf("Velomar signal path (Windows build), microseconds per channel-second\n");
    std::printf("kernels: %s\naudiogram set-up: %s\n",
                avx512BlockKernels() != nullptr ? "AVX-512"
                : avx2BlockKernels() != nullptr ? "AVX2 and FMA"
                                                : "SSE2",
                source.c_str());
    std::printf("%-12s %12s %12s %12s %14s %16s\n", "set-up", "plain", "product", "filters_only",
                "plain/product", "product/filters");
    for (const bench::SetUp& s : bench::setUps(audiogram)) {
        // Both processors are new for each set-up, so nothing carries over from the row before;
        // within a row the same object serves the untimed run and all 15 timed rounds.
        plain::ChannelProcessor reference;
        bench::configure(reference, s);
        ChannelProcessor product;
        bench::configure(product, s);
        const double plainCost =
            microsecondsPerSecond([&] { bench::runSecond(reference, signal.data(), out.data()); });
        const double productCost =
            microsecondsPerSecond([&] { bench::runSecond(product, signal.data(), out.data()); });
        // Above 1 in plain/product means the product is faster: with 300 plain, 100 product and 40
        // for the filters, the row ends in 3.00 and 2.50.
        std::printf("%-12s %12.1f %12.1f %12.1f %14.2f %16.2f\n", s.name.c_str(), plainCost,
                    productCost, floor, plainCost / productCost, productCost / floor);
    }
    return 0;
}
