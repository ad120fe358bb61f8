// CCITT mu-law (G.711), 8 bits a sample.
#include "platform/acm/G711.h"

namespace {

std::vector<AcmFormatChoice> enumerate(const WAVEFORMATEX&) { return g711::Enumerate(WAVE_FORMAT_MULAW, "CCITT u-Law"); }

// Differs from the A-law driver only in tag and encoder name; g711::Open checks the destination
// and returns null for a mismatch.
std::unique_ptr<AcmConverter> open(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) {
    return g711::Open(WAVE_FORMAT_MULAW, "pcm_mulaw", src, dst);
}

}  // namespace

extern const AcmDriverInfo kMulawDriver{WAVE_FORMAT_MULAW, "CCITT u-Law", enumerate, open};
