// Loads of several bytes, or of several 16-bit table entries, at once, in one
// order on every machine: what the compressed bytes depend on (hashes, match
// lengths, model indexes) must not depend on the machine's byte order. On a
// little-endian machine each is one plain load; on a big-endian one a swap
// follows it.
#pragma once

#include <bit>
#include <cstdint>

namespace vek {

inline constexpr bool kLittleEndian = std::endian::native == std::endian::little;
static_assert(kLittleEndian || std::endian::native == std::endian::big, "mixed byte order");

namespace detail {
template <class T>
inline T load_native(const void* p) {
  T v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
}  // namespace detail

// Bytes p[0], p[1], ... as a number whose low byte is p[0]; p need not be aligned.
inline uint16_t load_le16(const void* p) {
  const auto v = detail::load_native<uint16_t>(p);
  return kLittleEndian ? v : __builtin_bswap16(v);
}
inline uint32_t load_le32(const void* p) {
  const auto v = detail::load_native<uint32_t>(p);
  return kLittleEndian ? v : __builtin_bswap32(v);
}
inline uint64_t load_le64(const void* p) {
  const auto v = detail::load_native<uint64_t>(p);
  return kLittleEndian ? v : __builtin_bswap64(v);
}
// The other way round: p[0] is the high byte.
inline uint32_t load_be32(const void* p) {
  const auto v = detail::load_native<uint32_t>(p);
  return kLittleEndian ? __builtin_bswap32(v) : v;
}

// Entries e[0], e[1] (and e[2], e[3]) of a 16-bit table side by side in one
// word, e[0] in the low half (lowest lane).
inline uint32_t load_lanes16x2(const uint16_t* e) {
  const auto v = detail::load_native<uint32_t>(e);
  return kLittleEndian ? v : v >> 16 | v << 16;
}
inline uint64_t load_lanes16x4(const uint16_t* e) {
  auto v = detail::load_native<uint64_t>(e);
  if constexpr (kLittleEndian) return v;
  v = v >> 32 | v << 32;
  return (v >> 16 & 0x0000FFFF0000FFFFu) | (v & 0x0000FFFF0000FFFFu) << 16;
}

}  // namespace vek
