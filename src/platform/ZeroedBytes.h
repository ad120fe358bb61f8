// A zero-filled byte buffer whose memory is resident only where it is written. A large one
// comes straight from the kernel (an anonymous map: its pages read as zero and cost nothing
// until written), a small one from calloc. The encoder's buffers are sized for a second of
// audio and a 128 KB format record, but a take writes only a capture buffer's worth (some
// 20 KB) at their starts and a format record of a few dozen bytes; a capture's reserve is
// sized for the source's largest burst, which a steady source never fills.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

class ZeroedBytes {
public:
    ZeroedBytes() = default;
    explicit ZeroedBytes(size_t n) { assign(n); }
    ~ZeroedBytes() { release(); }
    ZeroedBytes(const ZeroedBytes&) = delete;
    ZeroedBytes& operator=(const ZeroedBytes&) = delete;
    ZeroedBytes(ZeroedBytes&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), mapped_(o.mapped_) {}
    ZeroedBytes& operator=(ZeroedBytes&& o) noexcept {
        if (this != &o) {
            release();
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
            mapped_ = o.mapped_;
        }
        return *this;
    }

    // n zero bytes; the old contents are gone. Throws std::bad_alloc as a vector would.
    void assign(size_t n) {
        release();
        if (n == 0) return;
        mapped_ = n >= kMapFrom;
        if (mapped_) {
            void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            data_ = static_cast<uint8_t*>(p);
        } else {
            data_ = static_cast<uint8_t*>(std::calloc(n, 1));
            if (data_ == nullptr) throw std::bad_alloc();
        }
        size_ = n;
    }

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }

private:
    // From here on a buffer is mapped: malloc would take it from its heap, where a freed
    // buffer's pages stay resident and are cleared by writing them.
    static constexpr size_t kMapFrom = 64 * 1024;

    void release() {
        if (data_ != nullptr) {
            if (mapped_)
                munmap(data_, size_);
            else
                std::free(data_);
        }
        data_ = nullptr;
        size_ = 0;
    }

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
};
