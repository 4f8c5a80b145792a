// Fuzz target: arbitrary terminal input bytes through the decoder. Every
// event must be well formed, and the decoder must consume the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qv_term/input_decode.hpp"

namespace {

class MemorySource : public qv_term_detail::ByteSource {
  public:
    MemorySource(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    int next(int) override { return pos_ < size_ ? data_[pos_++] : -1; }
    void unread(unsigned char byte) override {
        if (pos_ == 0 || data_[pos_ - 1] != byte) std::abort();  // only what was read goes back
        --pos_;
    }
    bool empty() const { return pos_ >= size_; }
    std::size_t pos() const { return pos_; }

  private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    MemorySource src(data, size);
    while (!src.empty()) {
        std::size_t before = src.pos();
        int first = src.next(0);
        qv_event ev;
        qv_term_detail::decode_input(src, static_cast<unsigned char>(first), &ev);
        if (src.pos() <= before) std::abort();  // no progress
        if (ev.kind < QV_EV_CHAR || ev.kind > QV_EV_PASTE || ev.kind == QV_EV_RESIZE) std::abort();
        if (std::strlen(ev.text) > 4 || ev.text[4] != '\0') std::abort();
        if (ev.kind == QV_EV_CHAR && ev.text[0] == '\0' && !(ev.modifiers & QV_MOD_CTRL)) std::abort();
        if (ev.kind != QV_EV_PASTE && !ev.paste.empty()) std::abort();
        if (ev.kind == QV_EV_PASTE && ev.paste.size() > size) std::abort();
    }
    return 0;
}
