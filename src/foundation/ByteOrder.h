#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

// Numbers in files are stored little-endian: the low byte first, whatever the host's order.

// The number in the 2 bytes at `bytes`.
inline uint16_t loadLittleEndian16(const void* bytes) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

// The number in the 4 bytes at `bytes`.
inline uint32_t loadLittleEndian32(const void* bytes) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// Puts value into the 4 bytes at `bytes`.
inline void storeLittleEndian32(void* bytes, uint32_t value) {
    auto* b = static_cast<uint8_t*>(bytes);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
}

// WAV sample data holds each int16 value low byte first. Samples move between a file
// and memory as raw bytes, so on a big-endian host every value is byte-swapped on the
// way; on a little-endian host the bytes already lie in that order and nothing is done.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "sample byte order is defined for little- and big-endian hosts");

// Turns values read as little-endian bytes into the host's order, or the host's values
// into little-endian bytes: the same swap, in place.
inline void swapLittleEndian(int16_t* values, size_t count) {
    if constexpr (std::endian::native == std::endian::big) {
        for (size_t i = 0; i < count; ++i) {
            const auto u = static_cast<uint16_t>(values[i]);
            values[i] = static_cast<int16_t>(static_cast<uint16_t>(u << 8 | u >> 8));
        }
    }
}

// The values laid out as little-endian bytes for writing: the values themselves on a
// little-endian host, else a swapped copy kept in scratch.
inline const int16_t* littleEndianValues(const std::vector<int16_t>& values, std::vector<int16_t>& scratch) {
    if constexpr (std::endian::native == std::endian::little) {
        return values.data();
    } else {
        scratch = values;
        swapLittleEndian(scratch.data(), scratch.size());
        return scratch.data();
    }
}
