#include "encoder/EncoderWAV.h"

#include "platform/VbError.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Size of the stored record and of the chooser's scratch buffer alike, so moving a chosen format
// in keeps the full capacity.
constexpr size_t kFormatBufferBytes = 131072;

// Stores the low byte first whatever the host's byte order, as RIFF sizes require: 38 becomes 26
// 00 00 00 in hex.
void putU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// samplerate / 1000 to one decimal place, halves to even, without trailing zeros:
// 44100 -> "44.1", 8000 -> "8", 22050 -> "22". Exact in integers, so no binary surprise.
std::string kiloText(int32_t samplerate) {
    const bool negative = samplerate < 0;
    // Widened before negating, because the smallest int32_t has no positive counterpart.
    const int64_t v = negative ? -static_cast<int64_t>(samplerate) : samplerate;
    int64_t tenths = v / 100;
    const int64_t rest = v % 100;
    // A remainder of exactly 50 rounds up only when tenths is odd: 44150 gives 441 rest 50 and
    // becomes "44.2", while 44050 gives 440 rest 50 and stays "44".
    if (rest > 50 || (rest == 50 && (tenths & 1))) ++tenths;
    char text[32];
    // A small negative rate that rounds to zero prints "0", not "-0".
    const char* sign = negative && tenths != 0 ? "-" : "";
    if (tenths % 10 != 0) {
        std::snprintf(text, sizeof text, "%s%lld.%lld", sign, static_cast<long long>(tenths / 10),
                      static_cast<long long>(tenths % 10));
    } else {
        std::snprintf(text, sizeof text, "%s%lld", sign, static_cast<long long>(tenths / 10));
    }
    return text;
}

// The bytes at the start of `data` that are whole MPEG audio Layer III frames, walked by their
// headers: the frames of one conversion vary by a padding byte, so no fixed block marks them.
int64_t WholeMp3Frames(const uint8_t* data, int64_t n) {
    static constexpr int kKbps1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static constexpr int kKbps2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    static constexpr int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    int64_t at = 0;
    while (at + 4 <= n) {
        const uint8_t* h = data + at;
        const int version = (h[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
        const int rateIndex = (h[2] >> 2) & 3;
        if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || ((h[1] >> 1) & 3) != 1 || version == 1 || rateIndex == 3) break;
        const int kbps = (version == 3 ? kKbps1 : kKbps2)[h[2] >> 4];
        if (kbps == 0) break;
        const int64_t length = (version == 3 ? 144000 : 72000) * int64_t{kbps} / kRates[version][rateIndex] + ((h[2] >> 1) & 1);
        if (at + length > n) break;
        at += length;
    }
    return at;
}

}  // namespace

EncoderWAV::EncoderWAV() : outputFormat_(kFormatBufferBytes) {
    const WAVEFORMATEX pcm = MakePcm16Format(44100, 2);
    SetFormat(&pcm, sizeof pcm, "44.1 kHz 16 Bit Stereo", "PCM");
    writeHeader_ = true;
    file_ = INVALID_HANDLE_VALUE;
}

// Completes a take that is still running; when idle, the close returns 2, which is ignored here.
EncoderWAV::~EncoderWAV() { EncoderClose(); }

std::string EncoderWAV::Description() const { return "Wave ACM Encoder"; }
std::string EncoderWAV::Extension() const { return "wav"; }

// Locked during a take because EncoderClose writes the header over the first 28 + F bytes, which
// would be audio if the file had begun without one.
void EncoderWAV::WriteHeader(bool value) {
    if (Running()) throw VbError(90, "Encoder already running!");
    writeHeader_ = value;
}

std::vector<uint8_t> EncoderWAV::OutputFormat() const {
    return {outputFormat_.begin(), outputFormat_.begin() + outputFormatLen_};
}

// Describes the input, not the output format: 44100 Hz stereo gives 4 and 176400. An unknown info
// gives 0 even while idle, since it is tested first.
int32_t EncoderWAV::EncoderMetrics(int32_t info) const {
    if (info != 0 && info != 1) return 0;
    if (!Running()) return -1;
    return info == 0 ? inputFormat_.nBlockAlign : static_cast<int32_t>(inputFormat_.nAvgBytesPerSec);
}

int32_t EncoderWAV::EncoderInit(int32_t samplerate, int16_t Channels, const std::string& output) {
    EncoderClose();
    if (samplerate < 1 || Channels < 1) return 7;
    // One second of input must fit the 32-bit sizes of the conversion.
    if (int64_t{samplerate} * 2 * Channels > INT32_MAX) return 7;

    inputFormat_ = MakePcm16Format(static_cast<DWORD>(samplerate), static_cast<WORD>(Channels));
    auto* out = reinterpret_cast<WAVEFORMATEX*>(outputFormat_.data());
    if (acmStreamOpen(&stream_, 0, &inputFormat_, out, nullptr, 0, 0, 0) != MMSYSERR_NOERROR) {
        stream_ = 0;
        return 7;
    }

    S_ = static_cast<int32_t>(inputFormat_.nAvgBytesPerSec);
    // Room for the next buffer behind what the last conversion left: less than one source
    // block, the input that makes one output block.
    DWORD sourceBlock = 0;
    if (acmStreamSize(stream_, std::max<DWORD>(out->nBlockAlign, 1), &sourceBlock,
                      ACM_STREAMSIZEF_DESTINATION) != MMSYSERR_NOERROR || sourceBlock == 0) {
        sourceBlock = static_cast<DWORD>(S_);
    }
    const DWORD capacity = static_cast<DWORD>(S_) + sourceBlock;
    DWORD d = 0;
    DWORD reserve = 0;
    if (acmStreamSize(stream_, capacity, &d, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR ||
        acmStreamSize(stream_, sourceBlock, &reserve, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR ||
        d > INT32_MAX) {
        acmStreamClose(stream_, 0);
        stream_ = 0;
        return 7;
    }
    D_ = static_cast<int32_t>(d);
    flushReserve_ = reserve;

    source_.assign(capacity);
    destination_.assign(d);
    header_ = ACMSTREAMHEADER{};
    header_.cbStruct = sizeof(ACMSTREAMHEADER);
    header_.pbSrc = source_.data();
    header_.cbSrcLength = capacity;
    header_.pbDst = destination_.data();
    header_.cbDstLength = d;
    if (acmStreamPrepareHeader(stream_, &header_, 0) != MMSYSERR_NOERROR) {
        acmStreamClose(stream_, 0);
        stream_ = 0;
        return 7;
    }

    file_ = CreateFileA(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (file_ == INVALID_HANDLE_VALUE) {
        ReleaseStream();
        return 2;
    }
    pending_ = 0;
    fileLength_ = 0;
    unrefreshed_ = 0;
    writeErrorCode_ = 0;
    // A file that cannot take even its header (a full disk) is no output file: failing here
    // lets the caller say so and leave nothing behind, instead of a take that fails at once.
    if (writeHeader_ && !WriteHeaderBytes()) {
        const DWORD error = GetLastError();
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        ReleaseStream();
        SetLastError(error);
        return 2;
    }
    path_ = output;
    return 0;
}

int32_t EncoderWAV::Encode(const void* buffer_ptr, int32_t buffer_len, int32_t& buffer_used) {
    if (buffer_len > S_) return 8;
    if (!Running() || buffer_len < 0 || (buffer_ptr == nullptr && buffer_len > 0)) {
        buffer_used = 0;
        return 9;
    }

    const DWORD total = pending_ + static_cast<DWORD>(buffer_len);
    // Refuse a write that would take the file past the 32-bit sizes, keeping room for the
    // final flush, so the caller can still close a valid file.
    DWORD bound = 0;
    if (acmStreamSize(stream_, total, &bound, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR) bound = D_;
    // The next file takes this conversion whole, so the full one ends on a block of the
    // output. A file holding no audio yet is not left behind for another.
    if (NextFile && splitFileBytes_ <= maxFileBytes_ && fileLength_ > HeaderBytes() &&
        fileLength_ + bound + flushReserve_ > splitFileBytes_ && !ContinueInNextFile()) {
        buffer_used = 0;
        return 10;
    }
    if (fileLength_ + bound + flushReserve_ > maxFileBytes_) {
        writeErrorCode_ = 0;
        buffer_used = 0;
        return 10;
    }

    if (buffer_len > 0) std::memcpy(source_.data() + pending_, buffer_ptr, static_cast<size_t>(buffer_len));
    header_.cbSrcLength = total;
    header_.cbSrcLengthUsed = 0;
    header_.cbDstLengthUsed = 0;
    if (acmStreamConvert(stream_, &header_, ACM_STREAMCONVERTF_BLOCKALIGN) != MMSYSERR_NOERROR) {
        header_.cbSrcLength = static_cast<DWORD>(source_.size());
        buffer_used = 0;
        return header_.cbSrcLengthUsed == 0 ? 9 : 0;
    }
    const DWORD used = std::min(header_.cbSrcLengthUsed, total);
    header_.cbSrcLength = static_cast<DWORD>(source_.size());

    // Whatever the block alignment left waits at the front for the next call.
    pending_ = total - used;
    if (pending_ > 0 && used > 0) std::memmove(source_.data(), source_.data() + used, pending_);
    buffer_used = buffer_len;

    const int64_t produced = header_.cbDstLengthUsed;
    const int64_t written = AudioWrite(destination_.data(), produced);
    if (written != produced) return 10;

    if (writeHeader_) {
        // Refresh before the unrefreshed audio would pass 250 ms with the next buffer, and at
        // the first audio in the file, so a take cut short at once does not say it is empty.
        const bool firstAudio = produced > 0 && fileLength_ == 28 + outputFormatLen_ + produced;
        unrefreshed_ += buffer_len;
        if (firstAudio || unrefreshed_ + buffer_len > S_ / 4) {
            RefreshHeaderSizes();
            unrefreshed_ = 0;
        }
    }
    return 0;
}

int32_t EncoderWAV::EncoderClose() {
    if (!Running()) return 2;

    header_.cbSrcLength = pending_;
    header_.cbSrcLengthUsed = 0;
    header_.cbDstLengthUsed = 0;
    const bool flushed = acmStreamConvert(stream_, &header_, ACM_STREAMCONVERTF_END) == MMSYSERR_NOERROR;
    header_.cbSrcLength = static_cast<DWORD>(source_.size());
    if (flushed) AudioWrite(destination_.data(), header_.cbDstLengthUsed);
    pending_ = 0;

    if (writeHeader_) {
        const DWORD length = GetFileSize(file_);
        const uint32_t F = static_cast<uint32_t>(outputFormatLen_);
        SetFilePointer(file_, 0, FILE_BEGIN);
        uint8_t head[20];
        std::memcpy(head, "RIFF", 4);
        putU32(head + 4, length - 8);
        std::memcpy(head + 8, "WAVEfmt ", 8);
        putU32(head + 16, F);
        FileWrite(head, sizeof head);
        FileWrite(outputFormat_.data(), F);
        FileWrite("data", 4);
        const DWORD position = SetFilePointer(file_, 0, FILE_CURRENT);
        uint8_t size[4];
        putU32(size, GetFileSize(file_) - position - 4);
        FileWrite(size, 4);
    }

    ReleaseStream();
    FlushFileBuffers(file_);
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    path_.clear();
    return 0;
}

bool EncoderWAV::ContinueInNextFile() {
    const std::string next = NextFile();
    if (next.empty()) {
        writeErrorCode_ = 0;
        return false;
    }
    const HANDLE h = CreateFileA(next.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) {
        writeErrorCode_ = GetLastError();
        return false;
    }
    const HANDLE full = file_;
    const int64_t fullLength = fileLength_;
    file_ = h;
    fileLength_ = 0;
    SetLastError(0);
    if (writeHeader_ && !WriteHeaderBytes()) {
        // Not even a header fits: the take ends in the file it filled, which stays open.
        writeErrorCode_ = GetLastError();
        CloseHandle(h);
        file_ = full;
        fileLength_ = fullLength;
        return false;
    }
    // The stream is not flushed: what it holds belongs to the next file's first block.
    if (writeHeader_) WriteSizes(full, fullLength);
    FlushFileBuffers(full);
    CloseHandle(full);
    path_ = next;
    unrefreshed_ = 0;
    return true;
}

int64_t EncoderWAV::OutputBytesPerSec() const {
    const auto* f = reinterpret_cast<const WAVEFORMATEX*>(outputFormat_.data());
    if (outputFormatLen_ >= 18 && f->nAvgBytesPerSec > 0) return f->nAvgBytesPerSec;
    return inputFormat_.nAvgBytesPerSec;
}

void EncoderWAV::ReleaseStream() {
    if (stream_ == 0) return;
    acmStreamUnprepareHeader(stream_, &header_, 0);
    acmStreamClose(stream_, 0);
    stream_ = 0;
    source_.assign(0);
    destination_.assign(0);
}

// Returns the bytes taken, 0 without a file and -1 on failure. A short write still counts towards
// fileLength_.
int64_t EncoderWAV::FileWrite(const void* data, int64_t n) {
    if (file_ == INVALID_HANDLE_VALUE) return 0;
    DWORD written = 0;
    if (!WriteFile(file_, data, static_cast<DWORD>(n), &written)) return -1;
    fileLength_ += written;
    return written;
}

int64_t EncoderWAV::AudioWrite(const void* data, int64_t n) {
    const int64_t before = fileLength_;
    SetLastError(0);  // a write that just stops short leaves no reason
    const int64_t written = FileWrite(data, n);
    if (written != n) writeErrorCode_ = GetLastError();
    if (written == n || written <= 0) return written;
    // Cut short (a full disk): back to the last whole block of the output format, so the
    // data never ends in half a frame. A conversion's output starts on a block.
    const auto* f = reinterpret_cast<const WAVEFORMATEX*>(outputFormat_.data());
    const int64_t block = std::max<int64_t>(1, f->nBlockAlign);
    const int64_t kept = f->wFormatTag == WAVE_FORMAT_MPEGLAYER3
                             ? WholeMp3Frames(static_cast<const uint8_t*>(data), written)
                             : written / block * block;
    // Back from the end, so a file past 2 GiB seeks as well.
    if (kept != written &&
        SetFilePointer(file_, static_cast<LONG>(kept - written), FILE_CURRENT) != INVALID_SET_FILE_POINTER &&
        SetEndOfFile(file_)) {
        fileLength_ = before + kept;
    }
    return written;
}

// The header of an empty take, so a file cut short by a crash opens in every reader.
bool EncoderWAV::WriteHeaderBytes() {
    const uint32_t F = static_cast<uint32_t>(outputFormatLen_);
    std::vector<uint8_t> head(28 + F);
    std::memcpy(head.data(), "RIFF", 4);
    putU32(head.data() + 4, 20 + F);
    std::memcpy(head.data() + 8, "WAVEfmt ", 8);
    putU32(head.data() + 16, F);
    std::memcpy(head.data() + 20, outputFormat_.data(), F);
    std::memcpy(head.data() + 20 + F, "data", 4);
    putU32(head.data() + 24 + F, 0);
    return FileWrite(head.data(), static_cast<int64_t>(head.size())) == static_cast<int64_t>(head.size());
}

// Both sizes from the bytes in the file now; called only after the audio was written.
void EncoderWAV::RefreshHeaderSizes() { WriteSizes(file_, fileLength_); }

void EncoderWAV::WriteSizes(HANDLE h, int64_t fileLength) {
    const uint32_t F = static_cast<uint32_t>(outputFormatLen_);
    if (fileLength < 28 + F) return;
    const uint32_t length = static_cast<uint32_t>(fileLength);
    uint8_t v[4];
    DWORD n = 0;
    putU32(v, length - 28 - F);
    WriteFileAt(h, 24 + F, v, 4, &n);
    putU32(v, length - 8);
    WriteFileAt(h, 4, v, 4, &n);
}

void EncoderWAV::SetFormat(const void* wfx_ptr, int32_t wfx_len, const std::string& FormatID,
                           const std::string& FormatTag) {
    if (wfx_ptr == nullptr || wfx_len < 0) return;
    if (outputFormat_.size() < static_cast<size_t>(wfx_len)) outputFormat_.assign(static_cast<size_t>(wfx_len));
    std::memcpy(outputFormat_.data(), wfx_ptr, static_cast<size_t>(wfx_len));
    outputFormatLen_ = wfx_len;
    formatId_ = FormatID;
    formatTag_ = FormatTag;
}

void EncoderWAV::SetPCMFormat(int32_t samplerate, int16_t Channels, const std::string& FormatID,
                              const std::string& FormatTag) {
    const WAVEFORMATEX pcm = MakePcm16Format(static_cast<DWORD>(samplerate), static_cast<WORD>(Channels));
    std::string id = FormatID;
    if (id.empty()) id = kiloText(samplerate) + " 16 Bit " + (Channels == 2 ? "stereo" : "mono");
    SetFormat(&pcm, sizeof pcm, id, FormatTag.empty() ? std::string("PCM") : FormatTag);
}

int32_t EncoderWAV::SelectFormat(int32_t samplerate, int16_t Channels, HWND hwndOwner,
                                 const std::string& Title) {
    WAVEFORMATEX source = MakePcm16Format(static_cast<DWORD>(samplerate), static_cast<WORD>(Channels));
    ZeroedBytes result(kFormatBufferBytes);
    std::memcpy(result.data(), &source, sizeof source);

    ACMFORMATCHOOSEA afc{};
    afc.cbStruct = sizeof afc;
    afc.fdwStyle = 0;
    afc.hwndOwner = hwndOwner;
    afc.pwfx = reinterpret_cast<WAVEFORMATEX*>(result.data());
    afc.cbwfx = static_cast<DWORD>(result.size());
    afc.pszTitle = Title.c_str();
    afc.fdwEnum = ACM_FORMATENUMF_CONVERT;
    afc.pwfxEnum = &source;
    if (acmFormatChooseA(&afc) != MMSYSERR_NOERROR) return 11;

    outputFormatLen_ = 18 + reinterpret_cast<const WAVEFORMATEX*>(result.data())->cbSize;
    outputFormat_ = std::move(result);
    formatId_.assign(afc.szFormat, strnlen(afc.szFormat, sizeof afc.szFormat));
    formatTag_.assign(afc.szFormatTag, strnlen(afc.szFormatTag, sizeof afc.szFormatTag));
    return 0;
}
