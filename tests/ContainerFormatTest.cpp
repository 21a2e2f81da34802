/*
 * Checks the container format's per-generation constants and arithmetic against hand-worked
 * tables: block and seek entry counts, block lengths, key blocks, the pad rule, header field
 * offsets, flag bits and the CRC register. Each test loops over a table of cases and streams the
 * magic or inputs into the failure message, so a failing row names itself. The CRC tests compare
 * against testsupport::bitwiseCrcRegister, an independent bit-at-a-time reference.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "container/ContainerFormat.h"

namespace {

TEST(ContainerFormat, GenerationParameters) {
    const struct { const Generation& g; const char* magic; int32_t blockSize, interval; bool trailer; } cases[] = {
        {generation02, "QO02", 73728, 16, false},
        {generation03, "QO03", 73728, 16, true},
        {generation04, "QO04", 61440, 19, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.g.magic, c.magic);
        EXPECT_EQ(c.g.blockSize, c.blockSize) << c.magic;
        EXPECT_EQ(c.g.seekInterval, c.interval) << c.magic;
        EXPECT_EQ(c.g.hasTrailer, c.trailer) << c.magic;
    }
}

TEST(ContainerFormat, BlockAndSeekEntryCounts) {
    const int32_t b4 = 61440, b3 = 73728;
    // Blocks round up and non-positive counts give none; the entry values fit (blocks - 1) /
    // seekInterval when seekable, else 0. For example, 19 * 61440 + 1 samples give 20 blocks and
    // 19 / 19 = 1 entry, and INT32_MAX gives 34953 blocks and 34952 / 19 = 1839 entries.
    const struct { const Generation& g; int32_t samples; bool seekable; int32_t blocks, entries; } cases[] = {
        {generation04, 0, true, 0, 0},
        {generation04, -5, true, 0, 0},
        {generation04, 1, true, 1, 0},
        {generation04, b4, true, 1, 0},
        {generation04, b4 + 1, true, 2, 0},
        {generation04, 19 * b4, true, 19, 0},
        {generation04, 19 * b4 + 1, true, 20, 1},
        {generation04, 19 * b4 + 1, false, 20, 0},
        {generation04, 38 * b4, true, 38, 1},
        {generation04, 38 * b4 + 1, true, 39, 2},
        {generation04, INT32_MAX, true, 34953, 1839},
        {generation03, 16 * b3, true, 16, 0},
        {generation03, 16 * b3 + 1, true, 17, 1},
        {generation02, 33 * b3, true, 33, 2},
    };
    for (const auto& c : cases) {
        const int32_t blocks = c.g.blockCount(c.samples);
        EXPECT_EQ(blocks, c.blocks) << c.g.magic << " " << c.samples;
        EXPECT_EQ(c.g.seekEntryCount(blocks, c.seekable), c.entries) << c.g.magic << " " << c.samples;
    }
}

TEST(ContainerFormat, BlockLengthsCoverTheSamplesExactly) {
    const int32_t b = generation04.blockSize;
    const std::vector<int32_t> mono = {b, b, 1};
    // A count of 2b + 1 splits into two full blocks and a last block of 1, and index 3 lies past
    // the end, so its length is 0.
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(generation04.blockLength(i, 2 * b + 1), mono[i]) << i;
    EXPECT_EQ(generation04.blockLength(3, 2 * b + 1), 0);
    EXPECT_EQ(generation03.blockLength(0, 100), 100);
    // The last block of the largest count ends exactly at it, without wrapping.
    const int32_t last = generation04.blockCount(INT32_MAX) - 1;
    // last is 34952, and 34952 * 61440 = 2147450880 still fits in int32, so the expected length is
    // 32767.
    EXPECT_EQ(generation04.blockLength(last, INT32_MAX), INT32_MAX - last * b);
}

TEST(ContainerFormat, KeyBlocksAndPadValue) {
    // Block 0 is always key; with a seek table, so is every multiple of the generation's interval
    // (19 for 04, 16 for 03 and 02), and without one, 19 is not.
    const struct { const Generation& g; int32_t block; bool seekable, key; } keys[] = {
        {generation04, 0, false, true}, {generation04, 0, true, true},   {generation04, 19, true, true},
        {generation04, 19, false, false}, {generation04, 20, true, false}, {generation04, 38, true, true},
        {generation04, 16, true, false}, {generation03, 16, true, true},  {generation02, 32, true, true},
    };
    for (const auto& c : keys) EXPECT_EQ(c.g.isKeyBlock(c.block, c.seekable), c.key) << c.g.magic << " " << c.block;

    // Every channel count but 1 pads an odd block, 0 and 3 included.
    const struct { int channels; int32_t length; bool pad; } pads[] = {
        {1, 1, false}, {1, 61439, false}, {2, 1, true}, {2, 2, false}, {3, 3, true}, {0, 5, true}, {2, 0, false},
    };
    for (const auto& c : pads) EXPECT_EQ(hasPadValue(c.channels, c.length), c.pad) << c.channels << " " << c.length;
}

TEST(ContainerFormat, HeaderLayoutAndFlags) {
    const struct {
        const Generation& g;
        int64_t stored;
        int32_t entries;
        int64_t storedAt, count, flags, crc, seekTable, trailerOffset, firstSegment;
    } cases[] = {
        {generation04, 24, 0, 16, 40, 44, 45, 49, 49, 53},
        {generation04, 24, 1, 16, 40, 44, 45, 49, 53, 57},
        {generation03, 60, 2, 16, 76, 80, 81, 85, 93, 97},
        // No length field, no trailer offset: the blocks follow the seek table.
        {generation02, 24, 0, 12, 36, 40, 41, 45, 0, 45},
        {generation02, 24, 3, 12, 36, 40, 41, 45, 0, 57},
    };
    for (const auto& c : cases) {
        const HeaderLayout at = c.g.headerLayout(c.stored);
        const std::string what = c.g.magic + " " + std::to_string(c.stored) + " " + std::to_string(c.entries);
        EXPECT_EQ(at.storedHeader, c.storedAt) << what;
        EXPECT_EQ(at.sampleCount, c.count) << what;
        EXPECT_EQ(at.flags, c.flags) << what;
        EXPECT_EQ(at.crc, c.crc) << what;
        EXPECT_EQ(at.seekTable, c.seekTable) << what;
        if (c.g.hasTrailer) {
            EXPECT_EQ(at.trailerOffset(c.entries), c.trailerOffset) << what;
        }
        EXPECT_EQ(at.firstSegment(c.entries), c.firstSegment) << what;
    }

    // The first argument sets bit 0 and the second sets bit 1; the layout test expects bit 0 with
    // a seek table and bit 1 with -high.
    EXPECT_EQ(containerFlags(false, false), 0);
    EXPECT_EQ(containerFlags(true, false), 1);
    EXPECT_EQ(containerFlags(false, true), 2);
    EXPECT_EQ(containerFlags(true, true), 3);
}

TEST(ContainerFormat, CrcIsTheUncomplementedRegister) {
    Crc32 empty;
    // The register starts at all ones, and value() returns it without the final complement, so
    // nothing fed leaves 0xFFFFFFFF.
    EXPECT_EQ(empty.value(), 0xFFFFFFFFu);

    // The usual CRC-32 of "123456789" is 0xCBF43926; the stored register is its complement.
    const std::string check = "123456789";
    Crc32 crc;
    crc.update(reinterpret_cast<const uint8_t*>(check.data()), check.size());
    EXPECT_EQ(crc.value(), ~0xCBF43926u);

    std::vector<uint8_t> bytes(1001);
    uint32_t x = 12345;
    // Bytes are the high byte of a linear congruential sequence, so the data is varied but the
    // same on every run.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    Crc32 pieces;
    // The split at 10 bytes, with a zero-length update between, shows that updates chain as one
    // pass and that an empty update changes nothing.
    pieces.update(bytes.data(), 10);
    pieces.update(bytes.data() + 10, 0);
    pieces.update(bytes.data() + 10, bytes.size() - 10);
    EXPECT_EQ(pieces.value(), testsupport::bitwiseCrcRegister(bytes.data(), bytes.size()));
}

TEST(ContainerFormat, CrcOfSamplesTakesLowByteFirst) {
    const std::vector<int16_t> samples = {0x0102, -1, INT16_MIN, 0x7F80, 0};
    Crc32 crc;
    crc.updateSamples(samples.data(), samples.size());
    // Each sample is fed low byte first: 0x0102 becomes 02 01, INT16_MIN becomes 00 80 and 0x7F80
    // becomes 80 7F.
    const uint8_t bytes[] = {0x02, 0x01, 0xFF, 0xFF, 0x00, 0x80, 0x80, 0x7F, 0x00, 0x00};
    EXPECT_EQ(crc.value(), testsupport::bitwiseCrcRegister(bytes, sizeof bytes));

    // Every count of whole sample pairs and an odd last one, from every register state
    // the earlier samples leave.
    std::vector<int16_t> many;
    uint32_t x = 987;
    for (int count = 0; count < 12; ++count) {
        Crc32 run;
        // Each count is checked before its sample is pushed, so lengths 0 to 11 are covered, the
        // empty one included.
        run.updateSamples(many.data(), many.size());
        const std::vector<uint8_t> manyBytes = testsupport::littleEndianBytes(many);
        EXPECT_EQ(run.value(), testsupport::bitwiseCrcRegister(manyBytes.data(), manyBytes.size())) << count;
        many.push_back(static_cast<int16_t>((x = x * 1103515245u + 12345u) >> 16));
    }
}

}  // namespace
