// CCITT A-law (G.711), 8 bits a sample.
#include "platform/acm/G711.h"

namespace {

// The source format is ignored: the same list is offered for every source, because the converter
// changes rate and channels itself.
std::vector<AcmFormatChoice> enumerate(const WAVEFORMATEX&) { return g711::Enumerate(WAVE_FORMAT_ALAW, "CCITT A-Law"); }

std::unique_ptr<AcmConverter> open(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) {
    return g711::Open(WAVE_FORMAT_ALAW, "pcm_alaw", src, dst);
}

}  // namespace

extern const AcmDriverInfo kAlawDriver{WAVE_FORMAT_ALAW, "CCITT A-Law", enumerate, open};
