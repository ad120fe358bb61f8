// Per-value loops of the four effects. Every value is an int16; every result saturates at
// -32768..32767 and otherwise rounds to nearest, ties to even; NaN (only from unstable
// settings) becomes 0.
//
//   amplifier  s -> s * a                         a = 10^(dB/20), single precision
//   echo       y = s + line[pos]  (saturated)     the value becomes y
//              line[pos] = y * g  (rounded)       pos advances, wrapping after L values
//   phaser     four all-pass stages with feedback and an exponential sweep (below)
//   equalizer  n peaking biquads, one after the other over the whole buffer (below)

#include "effects/EffectKernels.h"

#include "effects/SampleMath.h"

#include <cstring>

// The vector types live only inside this file, so the ABI note for passing them is moot.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace mivalto_fx {
namespace {

#define FX_INLINE inline __attribute__((always_inline))

typedef float v8sf __attribute__((vector_size(32)));
typedef int32_t v8si __attribute__((vector_size(32)));
typedef int16_t v8hi __attribute__((vector_size(16)));
typedef float v4sf __attribute__((vector_size(16)));
typedef int32_t v4si __attribute__((vector_size(16)));
typedef float v16sf __attribute__((vector_size(64)));
typedef int32_t v16si __attribute__((vector_size(64)));

bool forcedBaseline = false;

template <class V>
FX_INLINE V Splat(float f) {
    float lanes[sizeof(V) / sizeof(float)];
    for (float& l : lanes) l = f;
    V v;
    std::memcpy(&v, lanes, sizeof v);
    return v;
}

// Lane by lane mask ? a : b, with mask lanes all ones or all zeros. Written with bit
// operations: the ?: form is split into per-lane branches when the vector is wider than
// the build's registers.
template <class V, class I>
FX_INLINE V Select(const I& mask, const V& a, const V& b) {
    I ai, bi;
    std::memcpy(&ai, &a, sizeof ai);
    std::memcpy(&bi, &b, sizeof bi);
    const I ri = (ai & mask) | (bi & ~mask);
    V r;
    std::memcpy(&r, &ri, sizeof r);
    return r;
}

// ---- Vector shapes -------------------------------------------------------------------------

template <class V> struct LaneTraits;
template <> struct LaneTraits<v8sf> {
    using I = v8si;
    static constexpr int W = 8;
};
template <> struct LaneTraits<v16sf> {
    using I = v16si;
    static constexpr int W = 16;
};

// K pieces of four lanes, for the baseline build: GCC splits a native 8- or 16-lane vector
// into SSE registers well for arithmetic, but turns its comparisons into per-lane branches.
template <class P, int K>
struct Split {
    P p[K];
};
typedef Split<v4sf, 2> x8sf;
typedef Split<v4si, 2> x8si;
typedef Split<v4sf, 4> x16sf;
typedef Split<v4si, 4> x16si;
template <> struct LaneTraits<x8sf> {
    using I = x8si;
    static constexpr int W = 8;
};
template <> struct LaneTraits<x16sf> {
    using I = x16si;
    static constexpr int W = 16;
};

#define FX_SPLIT_BINARY(OP)                                                                      \
    template <class P, int K>                                                                    \
    FX_INLINE auto operator OP(const Split<P, K>& a, const Split<P, K>& b) {                     \
        Split<decltype(a.p[0] OP b.p[0]), K> r;                                                  \
        for (int i = 0; i < K; ++i) r.p[i] = a.p[i] OP b.p[i];                                   \
        return r;                                                                                \
    }                                                                                            \
    template <class P, int K, class S>                                                           \
    FX_INLINE auto operator OP(const Split<P, K>& a, S b) {                                      \
        Split<decltype(a.p[0] OP b), K> r;                                                       \
        for (int i = 0; i < K; ++i) r.p[i] = a.p[i] OP b;                                        \
        return r;                                                                                \
    }
FX_SPLIT_BINARY(+)
FX_SPLIT_BINARY(-)
FX_SPLIT_BINARY(*)
FX_SPLIT_BINARY(/)
FX_SPLIT_BINARY(&)
FX_SPLIT_BINARY(|)
FX_SPLIT_BINARY(<)
FX_SPLIT_BINARY(>)
FX_SPLIT_BINARY(>=)
FX_SPLIT_BINARY(==)
#undef FX_SPLIT_BINARY

template <class P, int K>
FX_INLINE Split<P, K> operator~(const Split<P, K>& a) {
    Split<P, K> r;
    for (int i = 0; i < K; ++i) r.p[i] = ~a.p[i];
    return r;
}

template <class P, int K>
FX_INLINE Split<P, K> operator-(int32_t a, const Split<P, K>& b) {
    Split<P, K> r;
    for (int i = 0; i < K; ++i) r.p[i] = a - b.p[i];
    return r;
}

// Lane access and the move of every lane up by one (the last wraps to lane 0).
template <class V>
FX_INLINE float GetLane(const V& v, int i) {
    return v[i];
}
template <class P, int K>
FX_INLINE float GetLane(const Split<P, K>& v, int i) {
    return v.p[i >> 2][i & 3];
}
template <class V>
FX_INLINE void SetLane0(V& v, float f) {
    v[0] = f;
}
template <class P, int K>
FX_INLINE void SetLane0(Split<P, K>& v, float f) {
    v.p[0][0] = f;
}
template <class V>
FX_INLINE V RotateUp(const V& r) {
    constexpr int W = LaneTraits<V>::W;
    typename LaneTraits<V>::I rot;
    for (int j = 0; j < W; ++j) rot[j] = (j + W - 1) % W;
    return __builtin_shuffle(r, rot);
}
template <class P, int K>
FX_INLINE Split<P, K> RotateUp(const Split<P, K>& r) {
    Split<P, K> out;
    for (int i = 0; i < K; ++i) {
        // [previous piece's last lane, this piece's lanes 0..2]
        out.p[i] = __builtin_shuffle(r.p[(i + K - 1) % K], r.p[i], v4si{3, 4, 5, 6});
    }
    return out;
}

// Vector form of SaturateRoundFloat: same rule lane by lane.
template <class V>
FX_INLINE V SaturateRound(const V& v) {
    const V full = Splat<V>(32767.0f), low = Splat<V>(-32768.0f), zero = {};
    const V magic = Splat<V>(kRoundMagic);
    V r = (v + magic) - magic;
    r = Select(v > full, full, r);
    r = Select(v < low, low, r);
    return Select(v == v, r, zero);
}

// Eight values as floats in an 8-lane V (v8sf or x8sf: the same bytes).
template <class V>
FX_INLINE V Load8(const int16_t* p) {
    v8hi h;
    std::memcpy(&h, p, sizeof h);
    const v8sf f = __builtin_convertvector(__builtin_convertvector(h, v8si), v8sf);
    V v;
    std::memcpy(&v, &f, sizeof v);
    return v;
}

// v holds integral values in -32768..32767.
template <class V>
FX_INLINE void Store8(int16_t* p, const V& v) {
    v8sf f;
    std::memcpy(&f, &v, sizeof f);
    const v8hi h = __builtin_convertvector(__builtin_convertvector(f, v8si), v8hi);
    std::memcpy(p, &h, sizeof h);
}

// ---- Amplifier and echo: independent values, eight per step -------------------------------

template <class V>
FX_INLINE void AmplifyBody(int16_t* v, size_t n, float a) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) Store8(v + i, SaturateRound(Load8<V>(v + i) * a));
    for (; i < n; ++i) v[i] = SaturateRound16(static_cast<float>(v[i]) * a);
}

// One stretch that does not wrap around the line: every value is independent of the others.
template <class V>
FX_INLINE void EchoStretchBody(int16_t* __restrict s, int16_t* __restrict line, size_t m, float g) {
    const V full = Splat<V>(32767.0f), low = Splat<V>(-32768.0f);
    size_t j = 0;
    for (; j + 8 <= m; j += 8) {
        V y = Load8<V>(s + j) + Load8<V>(line + j);  // exact: integers below 2^17
        y = Select(y > full, full, y);
        y = Select(y < low, low, y);
        Store8(s + j, y);
        Store8(line + j, SaturateRound(y * g));
    }
    for (; j < m; ++j) {
        int32_t y = static_cast<int32_t>(s[j]) + line[j];
        y = y > 32767 ? 32767 : y;
        y = y < -32768 ? -32768 : y;
        s[j] = static_cast<int16_t>(y);
        line[j] = SaturateRound16(static_cast<float>(y) * g);
    }
}

template <class V>
FX_INLINE void EchoBody(int16_t* v, size_t n, int16_t* line, size_t L, size_t& pos, float g) {
    for (size_t i = 0; i < n;) {
        const size_t m = L - pos < n - i ? L - pos : n - i;
        EchoStretchBody<V>(v + i, line + pos, m, g);
        pos += m;
        if (pos == L) pos = 0;
        i += m;
    }
}

template <class V>
FX_INLINE void FrontBlock(FrontEffects& fe, int16_t* v, size_t n) {
    if (fe.amplify) AmplifyBody<V>(v, n, fe.a);
    if (fe.line) EchoBody<V>(v, n, fe.line, fe.L, fe.pos, fe.g);
}

// ---- Phase shifter -------------------------------------------------------------------------
//
// One value through four first-order all-pass stages with feedback. The path from the last
// stage's output to the next value's last output is 14 dependent float operations; it bounds
// the speed of the whole chain of effects, and none of it may be reordered.
FX_INLINE int16_t PhaserStep(PhaserState& ph, int16_t s) {
    const float x = static_cast<float>(s) / 32767.0f;
    const float c = (1.0f - ph.w) / (1.0f + ph.w);
    float u = x + ph.fb * ph.q[3];
    for (int k = 0; k < 4; ++k) {
        const float o = c * (u + ph.q[k]) - ph.p[k];
        ph.p[k] = u;
        ph.q[k] = o;
        u = o;
    }
    const float v = (ph.wet * u + ph.dry * x) * 32767.0f;
    ph.w = ph.w * ph.step;
    if (ph.w > ph.wmax) {
        ph.step = ph.invRatio;
    } else if (ph.w < ph.wmin) {
        ph.step = ph.ratio;
    }
    return SaturateRound16(v);
}

// ---- Equalizer bank ------------------------------------------------------------------------
//
// Sequentially, band 0 filters the whole buffer, band 1 then filters band 0's int16 output,
// and so on. Each band's recursion is bound by latency (y[n-1] -> a1*y -> two subtractions),
// so the bands run as a wavefront: vector lane j is band j, and at step t it works on value
// t - kSkew*j, taking as input what lane j-1 produced kSkew steps earlier. Every lane does
// exactly the arithmetic of the sequential filter on exactly the same inputs, so the results
// are identical; the kSkew steps of slack let the conversion between bands (round,
// saturate, divide) overlap with later steps. During fill and drain, lanes without a value
// keep their state.

constexpr int kSkew = 8;  // power of two: the ring index is t & (kSkew - 1)
// Values per wavefront pass: keeps lane indices in int32; fill and drain cost kSkew*(n-1)
// steps per pass.
constexpr size_t kChunk = size_t{1} << 16;

using FrontFn = void (*)(FrontEffects&, int16_t*, size_t);

template <class V, bool kPhaser>
FX_INLINE void BankPass(int16_t* buf, int32_t N, int32_t n, BankLanes& L, FrontEffects& fe,
                        FrontFn front, PhaserState& phState) {
    using I = typename LaneTraits<V>::I;
    constexpr int W = LaneTraits<V>::W;

    PhaserState ph = phState;  // a local copy stays in registers
    V b0, b1, b2, a1, a2, x1, x2, y1, y2;
    std::memcpy(&b0, L.b0, sizeof b0);
    std::memcpy(&b1, L.b1, sizeof b1);
    std::memcpy(&b2, L.b2, sizeof b2);
    std::memcpy(&a1, L.a1, sizeof a1);
    std::memcpy(&a2, L.a2, sizeof a2);
    std::memcpy(&x1, L.x1, sizeof x1);
    std::memcpy(&x2, L.x2, sizeof x2);
    std::memcpy(&y1, L.y1, sizeof y1);
    std::memcpy(&y2, L.y2, sizeof y2);

    alignas(64) int32_t starts[W];
    for (int j = 0; j < W; ++j) starts[j] = j * kSkew;
    I laneStart;
    std::memcpy(&laneStart, starts, sizeof laneStart);
    const V full = Splat<V>(32767.0f), low = Splat<V>(-32768.0f), zero = {};
    const V one = Splat<V>(1.0f), minusOne = Splat<V>(-1.0f), magic = Splat<V>(kRoundMagic);

    // ring[t % kSkew]: the input of step t as sample values (lane j: lane j-1's output of step
    // t - kSkew); after the step it holds the step's outputs, lane n the last band's.
    V ring[kSkew] = {};
    const int32_t lag = kSkew * (n - 1);

    // Amplifier and echo run in blocks ahead of whatever reads their output; buf[0, ready)
    // has been through them.
    constexpr int32_t kBlock = 64;
    int32_t ready = fe.amplify || fe.line ? 0 : N;
    auto prepare = [&](int32_t upto) __attribute__((always_inline)) {
        if (upto > ready) {
            const int32_t end = ready + kBlock < N ? ready + kBlock : N;
            front(fe, buf + ready, static_cast<size_t>(end - ready));  // a call keeps the loop lean
            ready = end;
        }
    };

    // The phase shifter runs kLead values ahead of band 0, so band 0 never waits for the
    // shifter's long chain and the two overlap.
    constexpr int32_t kLead = 8;
    if constexpr (kPhaser) {
        for (int32_t i = 0; i < kLead && i < N; ++i) {
            prepare(i + 1);
            buf[i] = PhaserStep(ph, buf[i]);
        }
    }

    auto step = [&](int32_t t, bool masked, bool fresh) __attribute__((always_inline)) {
        const int slot = t & (kSkew - 1);
        V xs = ring[slot];
        if (fresh) {
            if constexpr (kPhaser) {
                if (t + kLead < N) {
                    prepare(t + kLead + 1);
                    buf[t + kLead] = PhaserStep(ph, buf[t + kLead]);
                }
            } else {
                prepare(t + 1);
            }
            SetLane0(xs, static_cast<float>(buf[t]));
        }
        const V x = xs / full;
        V y = b0 * x;
        y = y + b1 * x1;
        y = y + b2 * x2;
        y = y - a1 * y1;
        y = y - a2 * y2;
        if (masked) {
            const I d = t - laneStart;
            const I active = (d >= 0) & (d < N);
            x2 = Select(active, x1, x2);
            x1 = Select(active, x, x1);
            y2 = Select(active, y1, y2);
            y1 = Select(active, y, y1);
        } else {
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
        }
        // Saturation is decided on y: exactly 1 gives 32767, exactly -1 gives -32767.
        V r = (y * full + magic) - magic;
        r = Select(y > one, full, r);
        r = Select(y < minusOne, low, r);
        r = Select(y == y, r, zero);
        ring[slot] = RotateUp(r);  // lane j+1 receives lane j
        const int32_t o = t - lag;
        if (!masked || (o >= 0 && o < N)) buf[o] = static_cast<int16_t>(GetLane(ring[slot], n));
    };

    const int32_t fillEnd = lag < N ? lag : N;
    int32_t t = 0;
    for (; t < fillEnd; ++t) step(t, true, true);
    for (; t < N; ++t) step(t, false, true);
    for (; t < N + lag; ++t) step(t, true, false);

    phState = ph;
    std::memcpy(L.x1, &x1, sizeof x1);
    std::memcpy(L.x2, &x2, sizeof x2);
    std::memcpy(L.y1, &y1, sizeof y1);
    std::memcpy(L.y2, &y2, sizeof y2);
}

template <class V, bool kPhaser>
FX_INLINE void BankAll(int16_t* v, size_t count, int32_t n, BankLanes& L, FrontEffects& fe,
                       FrontFn front, PhaserState& ph) {
    for (size_t i = 0; i < count; i += kChunk) {
        const size_t len = count - i < kChunk ? count - i : kChunk;
        BankPass<V, kPhaser>(v + i, static_cast<int32_t>(len), n, L, fe, front, ph);
    }
}

// ---- The two builds and the choice between them -------------------------------------------

struct KernelSet {
    void (*amplify)(int16_t*, size_t, float);
    void (*echoStretch)(int16_t*, int16_t*, size_t, float);
    using Bank = void (*)(int16_t*, size_t, int32_t, BankLanes&, FrontEffects&, PhaserState&);
    Bank bank8, bank8Phaser, bank16, bank16Phaser;
};

#define FX_KERNEL_SET(NAME, ATTR, V8, V16)                                                         \
    ATTR void NAME##Amplify(int16_t* v, size_t n, float a) { AmplifyBody<V8>(v, n, a); }           \
    ATTR __attribute__((noinline)) void NAME##Front(FrontEffects& fe, int16_t* v, size_t m) {      \
        FrontBlock<V8>(fe, v, m);                                                                  \
    }                                                                                              \
    ATTR void NAME##Echo(int16_t* s, int16_t* line, size_t m, float g) {                           \
        EchoStretchBody<V8>(s, line, m, g);                                                        \
    }                                                                                              \
    ATTR void NAME##Bank8(int16_t* v, size_t c, int32_t n, BankLanes& L, FrontEffects& fe,         \
                       PhaserState& ph) {                                                          \
        BankAll<V8, false>(v, c, n, L, fe, NAME##Front, ph);                                       \
    }                                                                                              \
    ATTR void NAME##Bank8P(int16_t* v, size_t c, int32_t n, BankLanes& L, FrontEffects& fe,        \
                       PhaserState& ph) {                                                          \
        BankAll<V8, true>(v, c, n, L, fe, NAME##Front, ph);                                        \
    }                                                                                              \
    ATTR void NAME##Bank16(int16_t* v, size_t c, int32_t n, BankLanes& L, FrontEffects& fe,        \
                       PhaserState& ph) {                                                          \
        BankAll<V16, false>(v, c, n, L, fe, NAME##Front, ph);                                      \
    }                                                                                              \
    ATTR void NAME##Bank16P(int16_t* v, size_t c, int32_t n, BankLanes& L, FrontEffects& fe,       \
                       PhaserState& ph) {                                                          \
        BankAll<V16, true>(v, c, n, L, fe, NAME##Front, ph);                                       \
    }                                                                                              \
    constexpr KernelSet NAME##Set = {NAME##Amplify, NAME##Echo,   NAME##Bank8,                     \
                                     NAME##Bank8P,  NAME##Bank16, NAME##Bank16P};

FX_KERNEL_SET(Baseline, , x8sf, x16sf)
FX_KERNEL_SET(Avx2, __attribute__((target("avx2"))), v8sf, v16sf)

const KernelSet* const detected = [] {
    __builtin_cpu_init();  // may run before the runtime's own initialisation
    return __builtin_cpu_supports("avx2") ? &Avx2Set : &BaselineSet;
}();

const KernelSet* Active() { return forcedBaseline ? &BaselineSet : detected; }

}  // namespace

void UseBaselineVectors(bool baseline) { forcedBaseline = baseline; }

void Amplify(int16_t* v, size_t n, float a) { Active()->amplify(v, n, a); }

void EchoComb(int16_t* v, size_t n, int16_t* line, size_t L, size_t& pos, float g) {
    for (size_t i = 0; i < n;) {
        const size_t m = L - pos < n - i ? L - pos : n - i;
        Active()->echoStretch(v + i, line + pos, m, g);
        pos += m;
        if (pos == L) pos = 0;
        i += m;
    }
}

void PhaseShift(int16_t* v, size_t n, PhaserState& phState) {
    PhaserState ph = phState;
    for (size_t i = 0; i < n; ++i) v[i] = PhaserStep(ph, v[i]);
    phState = ph;
}

void EqualizerBank(int16_t* v, size_t count, int32_t n, BankLanes& lanes, FrontEffects& front,
                   PhaserState* phaser) {
    // The last band's output is read from the lane after it, so n stays below the width.
    const KernelSet* k = Active();
    PhaserState unused{};
    PhaserState& ph = phaser ? *phaser : unused;
    if (n < 8) {
        (phaser ? k->bank8Phaser : k->bank8)(v, count, n, lanes, front, ph);
    } else {
        (phaser ? k->bank16Phaser : k->bank16)(v, count, n, lanes, front, ph);
    }
}

}  // namespace mivalto_fx
