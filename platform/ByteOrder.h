#pragma once
// Little-endian integers in byte buffers, for record layouts of peers and files. Any thread.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vesk::platform {

template <class T> T GetLittleEndian(const uint8_t *at) {
  std::make_unsigned_t<T> u = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    u |= static_cast<std::make_unsigned_t<T>>(at[i]) << (8 * i);
  return static_cast<T>(u);
}

template <class T> void PutLittleEndian(uint8_t *at, T value) {
  auto u = static_cast<std::make_unsigned_t<T>>(value);
  for (size_t i = 0; i < sizeof(T); ++i)
    at[i] = static_cast<uint8_t>(u >> (8 * i));
}

} // namespace vesk::platform
