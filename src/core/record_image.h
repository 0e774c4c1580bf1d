// A fixed-size record kept as its exact byte image, with little-endian
// accessors by offset. Every byte that no accessor names is preserved when the
// record is written back.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

template <size_t N>
class RecordImage {
 public:
  static constexpr size_t kSize = N;

  std::array<uint8_t, N>& bytes() { return bytes_; }
  const std::array<uint8_t, N>& bytes() const { return bytes_; }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  void clear() { bytes_.fill(0); }

  uint8_t u8(size_t off) const { return bytes_[off]; }
  void setU8(size_t off, uint8_t v) { bytes_[off] = v; }
  uint16_t u16(size_t off) const {
    return static_cast<uint16_t>(bytes_[off] | (bytes_[off + 1] << 8));
  }
  void setU16(size_t off, uint16_t v) {
    bytes_[off] = static_cast<uint8_t>(v);
    bytes_[off + 1] = static_cast<uint8_t>(v >> 8);
  }
  int16_t s16(size_t off) const { return static_cast<int16_t>(u16(off)); }
  void setS16(size_t off, int16_t v) { setU16(off, static_cast<uint16_t>(v)); }
  uint32_t u32(size_t off) const {
    return static_cast<uint32_t>(bytes_[off]) |
           (static_cast<uint32_t>(bytes_[off + 1]) << 8) |
           (static_cast<uint32_t>(bytes_[off + 2]) << 16) |
           (static_cast<uint32_t>(bytes_[off + 3]) << 24);
  }
  void setU32(size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[off + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  int32_t s32(size_t off) const { return static_cast<int32_t>(u32(off)); }
  void setS32(size_t off, int32_t v) { setU32(off, static_cast<uint32_t>(v)); }
  bool flag(size_t off) const { return bytes_[off] != 0; }
  void setFlag(size_t off, bool v) { bytes_[off] = v ? 1 : 0; }

  // A counted string of capacity `cap` at `off`: a length byte and up to cap
  // characters. A length byte above the capacity (a damaged record) is read
  // as the capacity, and never past the end of the record.
  std::string str(size_t off, size_t cap) const {
    size_t len = std::min<size_t>(bytes_[off], cap);
    len = std::min(len, N - off - 1);
    return std::string(reinterpret_cast<const char*>(&bytes_[off + 1]), len);
  }
  // Stores s cut to the capacity; bytes after the text inside the field are
  // left as they were, as the BBS's own writes do.
  void setStr(size_t off, size_t cap, std::string_view s) {
    size_t len = std::min({s.size(), cap, N - off - 1});
    bytes_[off] = static_cast<uint8_t>(len);
    std::copy_n(s.data(), len, reinterpret_cast<char*>(&bytes_[off + 1]));
  }

 private:
  std::array<uint8_t, N> bytes_{};
};

}  // namespace vesk
