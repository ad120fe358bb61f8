/*
 * Keeps the open conversion streams in one process-wide table and runs each through a converter
 * supplied by the drivers that AcmDrivers() lists. A caller opens a handle, asks for buffer sizes,
 * prepares a header, converts with it as often as needed, unprepares it and closes the handle. The
 * table's mutex covers lookups and changes, not the conversions themselves. The format enumeration
 * and the chooser draw on the same drivers, so what they offer can be opened as a stream.
 */
#include "platform/msacm.h"

#include "platform/acm/AcmDriver.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct Stream {
    std::unique_ptr<AcmConverter> converter;
};

// Prepared lengths live in the header's driver words, as the header is the caller's.
constexpr int kPreparedSrc = 0;
constexpr int kPreparedDst = 1;

struct StreamTable {
    std::mutex lock;
    std::map<HACMSTREAM, std::unique_ptr<Stream>> streams;
    // Starts at 1 because 0 means no stream. It only counts up, so a closed handle is not handed
    // out again soon and a stale one is found missing.
    HACMSTREAM next = 1;
    AcmChooserHook chooser;
};

StreamTable& table() {
    static StreamTable t;
    return t;
}

// The pointer outlives the lock because the map owns each Stream through a unique_ptr: adding or
// erasing other streams does not move it. It dangles once acmStreamClose removes this handle.
Stream* find(HACMSTREAM has) {
    auto& t = table();
    std::lock_guard g(t.lock);
    auto it = t.streams.find(has);
    return it == t.streams.end() ? nullptr : it->second.get();
}

// Matches drivers by the destination's tag only; whether the source suits is left to the driver's
// open. A null from one driver does not end the search, so the first that accepts the pair wins.
std::unique_ptr<AcmConverter> openConverter(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) {
    for (const AcmDriverInfo* d : AcmDrivers()) {
        if (d->formatTag != dst.wFormatTag) continue;
        if (auto c = d->open(src, dst)) return c;
    }
    return nullptr;
}

}  // namespace

MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER /*had*/, const WAVEFORMATEX* pwfxSrc,
                       const WAVEFORMATEX* pwfxDst, const void* pwfltr, DWORD_PTR dwCallback,
                       DWORD_PTR /*dwInstance*/, DWORD fdwOpen) {
    if (phas) *phas = 0;
    if (pwfxSrc == nullptr || pwfxDst == nullptr || pwfltr != nullptr || dwCallback != 0) return MMSYSERR_INVALPARAM;
    if (fdwOpen & ~ACM_STREAMOPENF_QUERY) return MMSYSERR_INVALFLAG;
    auto converter = openConverter(*pwfxSrc, *pwfxDst);
    if (!converter) return ACMERR_NOTPOSSIBLE;
    // A query has built a real converter to get its answer and drops it on return. It comes before
    // the null check on phas, since a query needs no handle.
    if (fdwOpen & ACM_STREAMOPENF_QUERY) return MMSYSERR_NOERROR;
    if (phas == nullptr) return MMSYSERR_INVALPARAM;
    auto& t = table();
    std::lock_guard g(t.lock);
    const HACMSTREAM h = t.next++;
    t.streams.emplace(h, std::make_unique<Stream>(Stream{std::move(converter)}));
    *phas = h;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM has, DWORD cbInput, DWORD* pdwOutputBytes, DWORD fdwSize) {
    Stream* s = find(has);
    if (s == nullptr) return MMSYSERR_INVALHANDLE;
    if (pdwOutputBytes == nullptr) return MMSYSERR_INVALPARAM;
    if (fdwSize == ACM_STREAMSIZEF_SOURCE) {
        *pdwOutputBytes = s->converter->DestinationSize(cbInput);
    } else if (fdwSize == ACM_STREAMSIZEF_DESTINATION) {
        *pdwOutputBytes = s->converter->SourceSize(cbInput);
    } else {
        return MMSYSERR_INVALFLAG;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwPrepare) {
    if (find(has) == nullptr) return MMSYSERR_INVALHANDLE;
    if (pash == nullptr || pash->cbStruct < sizeof(ACMSTREAMHEADER) || pash->pbSrc == nullptr ||
        pash->pbDst == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    if (fdwPrepare != 0) return MMSYSERR_INVALFLAG;
    // Assigned rather than or-ed, so a DONE bit left from an earlier use goes too.
    pash->fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED;
    pash->dwReservedDriver[kPreparedSrc] = pash->cbSrcLength;
    pash->dwReservedDriver[kPreparedDst] = pash->cbDstLength;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwUnprepare) {
    if (find(has) == nullptr) return MMSYSERR_INVALHANDLE;
    if (pash == nullptr) return MMSYSERR_INVALPARAM;
    if (fdwUnprepare != 0) return MMSYSERR_INVALFLAG;
    if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    // Unpreparing needs the lengths the header was prepared with.
    if (pash->cbSrcLength != pash->dwReservedDriver[kPreparedSrc] ||
        pash->cbDstLength != pash->dwReservedDriver[kPreparedDst]) {
        return MMSYSERR_INVALPARAM;
    }
    pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwConvert) {
    Stream* s = find(has);
    if (s == nullptr) return MMSYSERR_INVALHANDLE;
    if (pash == nullptr) return MMSYSERR_INVALPARAM;
    if (fdwConvert & ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END)) {
        return MMSYSERR_INVALFLAG;
    }
    if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    // Lengths may shrink after preparing but not grow. A header prepared with 4096 source bytes
    // may convert 1000, while 5000 is refused; cbSrcLength must be back at 4096 before
    // unpreparing, which demands equal lengths.
    if (pash->cbSrcLength > pash->dwReservedDriver[kPreparedSrc] ||
        pash->cbDstLength > pash->dwReservedDriver[kPreparedDst]) {
        return MMSYSERR_INVALPARAM;
    }
    pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
    DWORD used = 0, produced = 0;
    const bool ok = s->converter->Convert(pash->pbSrc, pash->cbSrcLength, pash->pbDst, pash->cbDstLength,
                                          (fdwConvert & ACM_STREAMCONVERTF_END) != 0, used, produced);
    // Both counts and the DONE bit are set even when the converter reports failure, so only the
    // result tells the two apart.
    pash->cbSrcLengthUsed = used;
    pash->cbDstLengthUsed = produced;
    pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return ok ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

MMRESULT acmStreamClose(HACMSTREAM has, DWORD fdwClose) {
    if (fdwClose != 0) return MMSYSERR_INVALFLAG;
    auto& t = table();
    // Declared outside the locked block so that the converter is destroyed after the mutex is
    // released.
    std::unique_ptr<Stream> gone;
    {
        std::lock_guard g(t.lock);
        auto it = t.streams.find(has);
        if (it == t.streams.end()) return MMSYSERR_INVALHANDLE;
        gone = std::move(it->second);
        t.streams.erase(it);
    }
    return MMSYSERR_NOERROR;
}

std::string AcmFamilyName(WORD formatTag) {
    for (const AcmDriverInfo* d : AcmDrivers()) {
        if (d->formatTag == formatTag) return d->family;
    }
    return {};
}

// Each candidate is opened once as a trial and the converter discarded at once, so a call costs
// one open per enumerated format.
std::vector<AcmFormatChoice> AcmEnumConvertibleFormats(const WAVEFORMATEX& source) {
    std::vector<AcmFormatChoice> all;
    for (const AcmDriverInfo* d : AcmDrivers()) {
        for (auto& choice : d->enumerate(source)) {
            // Only what really opens from this source.
            if (d->open(source, choice.format())) all.push_back(std::move(choice));
        }
    }
    return all;
}

MMRESULT AcmFillChoice(ACMFORMATCHOOSEA& afc, const AcmFormatChoice& choice) {
    if (afc.pwfx == nullptr || afc.cbwfx < choice.record.size()) return ACMERR_NOTPOSSIBLE;
    std::memcpy(afc.pwfx, choice.record.data(), choice.record.size());
    const auto copy = [](char* to, size_t room, const std::string& text) {
        // Leaves one byte for the NUL: the 48-byte szFormatTag takes at most 47 bytes of text, and
        // a longer text is cut.
        const size_t n = std::min(text.size(), room - 1);
        std::memcpy(to, text.data(), n);
        to[n] = '\0';
    };
    copy(afc.szFormatTag, sizeof afc.szFormatTag, choice.family);
    copy(afc.szFormat, sizeof afc.szFormat, choice.description);
    return MMSYSERR_NOERROR;
}

void AcmSetChooserHook(AcmChooserHook hook) {
    auto& t = table();
    std::lock_guard g(t.lock);
    t.chooser = std::move(hook);
}

MMRESULT acmFormatChooseA(ACMFORMATCHOOSEA* pafc) {
    if (pafc == nullptr || pafc->cbStruct < sizeof(ACMFORMATCHOOSEA) || pafc->pwfx == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    // The hook is copied under the lock and called without it. A chooser that calls back into
    // functions here, such as acmStreamOpen, would otherwise deadlock on the non-recursive mutex.
    AcmChooserHook hook;
    {
        auto& t = table();
        std::lock_guard g(t.lock);
        hook = t.chooser;
    }
    if (!hook) return ACMERR_CANCELED;
    return hook(*pafc);
}
