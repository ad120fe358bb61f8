// A converter from 16-bit PCM to a compressed format through a libavcodec encoder.
//
// The source is first brought to the codec's rate and channel count by the PCM converter;
// the samples wait in a queue until they fill a codec frame. Whole source blocks are
// consumed (a block is what makes one codec frame). At the end the last frame is padded
// with silence and the encoder drained. Packets that do not fit the caller's buffer wait
// for the next call.
#pragma once

#include "platform/acm/AcmDriver.h"

#include <string>

struct AvCodecSetup {
    const char* encoder;        // libavcodec encoder name
    int64_t bitRate = 0;        // 0: the codec's own
    int blockSize = 0;          // the "block_size" option of the ADPCM encoders; 0: none
    int frameSamples = 0;       // samples per channel in a frame for codecs that take any size
    DWORD maxPacketBytes = 0;   // upper bound of one encoded frame
    int delayFrames = 0;        // frames the encoder may still hold at the end
};

std::unique_ptr<AcmConverter> OpenAvCodecConverter(const WAVEFORMATEX& source, const WAVEFORMATEX& destination,
                                                   const AvCodecSetup& setup);
