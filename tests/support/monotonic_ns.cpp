// mivalto_monotonic_ns: prints CLOCK_MONOTONIC in ns (the clock of mivalto_frame_pacer), for
// scripts that note when they start and stop a recorder (date gives only the wall clock).
#include "support/FrameCounter.h"

#include <cstdio>

int main() {
    std::printf("%lld\n", static_cast<long long>(testsupport::MonotonicNs()));
    return 0;
}
