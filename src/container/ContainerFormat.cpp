/*
 * Fixes each generation's block size and seek interval, and derives blocks, key blocks, seek
 * entries and header offsets from them. Crc32 folds bytes through four constant tables, four bytes
 * per step where it can and one byte at a time for the rest.
 */
#include "container/ContainerFormat.h"

#include <array>

#include "foundation/ByteOrder.h"

const Generation generation02{2, "QO02", 73728, 16, false};
const Generation generation03{3, "QO03", 73728, 16, true};
const Generation generation04{4, "QO04", 61440, 19, true};

// For example, 61441 values at 61440 per block give (61441 + 61439) / 61440 = 2 blocks.
int32_t Generation::blockCount(int32_t sampleCount) const {
    if (sampleCount <= 0) return 0;
    // 64-bit so that counts near 2^31 do not wrap while rounding up.
    return static_cast<int32_t>((static_cast<int64_t>(sampleCount) + blockSize - 1) / blockSize);
}

// Every block but the last is full; with 61441 values, block 1 holds 1 value and block 2 holds 0.
int32_t Generation::blockLength(int32_t block, int32_t sampleCount) const {
    const int64_t rest = static_cast<int64_t>(sampleCount) - static_cast<int64_t>(block) * blockSize;
    if (rest <= 0) return 0;
    return rest < blockSize ? static_cast<int32_t>(rest) : blockSize;
}

bool Generation::isKeyBlock(int32_t block, bool seekable) const {
    return block == 0 || (seekable && block % seekInterval == 0);
}

// With 40 blocks and an interval of 19, the key blocks are 0, 19 and 38, so (40 - 1) / 19 = 2
// entries.
int32_t Generation::seekEntryCount(int32_t blocks, bool seekable) const {
    if (!seekable || blocks <= 1) return 0;
    return (blocks - 1) / seekInterval;
}

HeaderLayout Generation::headerLayout(int64_t storedHeaderLength) const {
    // Generation 02 has no length field before the stored header.
    const int64_t storedHeader = hasTrailer ? 16 : 12;
    const int64_t sampleCount = storedHeader + storedHeaderLength;
    // Each field follows the one before: for generation 03 with 24 stored bytes, the count is at
    // 40, flags at 44, CRC at 45 and the seek table at 49.
    return {storedHeader, sampleCount, sampleCount + 4, sampleCount + 5, sampleCount + 9, hasTrailer};
}

int64_t HeaderLayout::trailerOffset(int32_t seekEntries) const {
    return seekTable + 4 * static_cast<int64_t>(seekEntries);
}

// Adds the 4-byte trailer offset field when present: 49 plus two entries gives 57, and the first
// segment starts at 61.
int64_t HeaderLayout::firstSegment(int32_t seekEntries) const {
    return trailerOffset(seekEntries) + (hasTrailer ? 4 : 0);
}

bool hasPadValue(int channels, int32_t blockLength) {
    return channels != 1 && blockLength % 2 != 0;
}

uint8_t containerFlags(bool seekable, bool high) {
    return static_cast<uint8_t>((seekable ? 1 : 0) | (high ? 2 : 0));
}

namespace {

// Row 0 is the byte-at-a-time table; row k advances a byte's contribution through k
// more zero bytes, so four bytes are folded in with four lookups (slicing by four).
constexpr std::array<std::array<uint32_t, 256>, 4> makeCrcTables() {
    std::array<std::array<uint32_t, 256>, 4> tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables[0][i] = c;
    }
    for (size_t k = 1; k < 4; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xFF];
    return tables;
}

constexpr std::array<std::array<uint32_t, 256>, 4> crcTables = makeCrcTables();

}  // namespace

void Crc32::updateByte(uint8_t byte) {
    reg = (reg >> 8) ^ crcTables[0][(reg ^ byte) & 0xFF];
}

// Four bytes, the first in the low eight bits.
void Crc32::updateWord(uint32_t word) {
    // The first byte still has three bytes after it in this word, so it goes through table 3; the
    // last byte goes through table 0.
    const uint32_t x = reg ^ word;
    reg = crcTables[3][x & 0xFF] ^ crcTables[2][(x >> 8) & 0xFF] ^ crcTables[1][(x >> 16) & 0xFF] ^
          crcTables[0][x >> 24];
}

void Crc32::update(const uint8_t* bytes, size_t count) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4)
        updateWord(loadLittleEndian32(bytes + i));
    for (; i < count; ++i) updateByte(bytes[i]);
}

void Crc32::updateSamples(const int16_t* samples, size_t count) {
    size_t i = 0;
    // Samples 0x0102 and 0x0304 pack to 0x03040102, the bytes 02 01 04 03 as the WAV data holds
    // them.
    for (; i + 2 <= count; i += 2)
        updateWord(static_cast<uint16_t>(samples[i]) | uint32_t{static_cast<uint16_t>(samples[i + 1])} << 16);
    if (i < count) {
        const uint16_t v = static_cast<uint16_t>(samples[i]);
        updateByte(static_cast<uint8_t>(v & 0xFF));
        updateByte(static_cast<uint8_t>(v >> 8));
    }
}
