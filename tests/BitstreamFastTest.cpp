#include <gtest/gtest.h>

#include <random>

#include "BitstreamTestSupport.h"
#include "foundation/Error.h"

using bitstreamtest::StreamReader;
using bitstreamtest::writeStream;

namespace {

// One decoded bit of the raw stream: on the full interval a one-bit symbol moves the
// code value by exactly one stream bit.
uint32_t decodeRawBit(BitstreamFast& bits) {
    const uint32_t bit = bits.getCountShift(1);
    bits.decodeUpdate(bit, bit + 1);
    return bit;
}

struct Symbol {
    bool shifted;
    uint32_t total;  // the total, or the shift when shifted
    uint32_t cumLow, cumHigh;
};

std::vector<Symbol> randomSymbols(uint32_t seed, size_t count) {
    std::mt19937 rng(seed);
    std::vector<Symbol> symbols;
    for (size_t i = 0; i < count; ++i) {
        Symbol s{};
        s.shifted = rng() % 3 == 0;
        s.total = s.shifted ? 1 + rng() % 16 : 1 + rng() % (rng() % 2 ? 70000 : 12);
        const uint32_t span = s.shifted ? (1u << s.total) : s.total;
        s.cumLow = rng() % span;
        s.cumHigh = s.cumLow + 1 + rng() % (span - s.cumLow);
        symbols.push_back(s);
    }
    return symbols;
}

}  // namespace

TEST(BitstreamFast, PrimeAndFirstSymbolOfKnownBytes) {
    StreamReader reader(bitstreamtest::hexBytes({0x12, 0x34, 0x56, 0x78}));
    reader.bits().primeDecoder();
    EXPECT_EQ(reader.bits().codeValue(), 0x12345678u >> 1);

    StreamReader top(bitstreamtest::hexBytes({0x80, 0x00, 0x00, 0x00}));
    top.bits().primeDecoder();
    EXPECT_EQ(top.bits().getCountShift(1), 1u);
    top.bits().decodeUpdate(1, 2);
    EXPECT_EQ(top.bits().intervalLow(), 0u);
    EXPECT_EQ(top.bits().intervalHigh(), BitstreamFast::TOP_VALUE);
}

TEST(BitstreamFast, FinishedEmptyStreamIsOneByte) {
    // finish owes one opposite bit: 0 then 1, padded with zeros.
    EXPECT_EQ(writeStream([](BitstreamFast& bits) { bits.finish(); }), bitstreamtest::hexBytes({0x40}));
}

TEST(BitstreamFast, BitsAreTakenInOrderAcrossChunks) {
    std::mt19937 rng(7);
    std::vector<uint8_t> bytes(3 * BitstreamFast::CHUNK_BYTES + 100);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    StreamReader reader(bytes);
    reader.bits().primeDecoder();
    // The code value runs 31 bits ahead of the decoded bits.
    const size_t total = bytes.size() * 8 - 31;
    for (size_t i = 0; i < total; ++i) {
        const uint32_t expected = (bytes[i / 8] >> (7 - i % 8)) & 1;
        ASSERT_EQ(decodeRawBit(reader.bits()), expected) << "bit " << i;
    }
}

// Past the end of its input a reader of intact data takes at most 29 bits, within
// the 4 bytes after the end: the bits of those bytes are taken without error, and the
// first bit of the byte after them ends the input, wherever the end falls against the
// chunks: within the first one, at its end, or so close to it that the bytes after
// the end reach into the next.
TEST(BitstreamFast, TakesFourBytesPastTheEndOfItsInputAndNoMore) {
    constexpr int32_t chunk = BitstreamFast::CHUNK_BYTES;
    for (const int32_t size : {4, 10, chunk - 3, chunk, chunk + 1, 2 * chunk - 1}) {
        SCOPED_TRACE("input of " + std::to_string(size) + " bytes");
        StreamReader reader(std::vector<uint8_t>(static_cast<size_t>(size), 0x5A));
        reader.bits().primeDecoder();
        const int64_t bitsWithoutError = 8LL * (size + 4) - 31;
        for (int64_t i = 0; i < bitsWithoutError; ++i) decodeRawBit(reader.bits());
        EXPECT_EQ(testsupport::errorOf([&] { decodeRawBit(reader.bits()); }), "Error - unexpected end of file.");
    }
}

// A chunk read that meets the end of the stream fills only the bytes that were
// there; the rest of the buffer keeps what the chunk before left in it. Here the
// second chunk brings one 00 byte after a chunk of FF bytes: the bytes after it,
// up to four past the end, read as FF.
TEST(BitstreamFast, ShortChunkKeepsTheEarlierBytesOfTheBuffer) {
    std::vector<uint8_t> bytes(BitstreamFast::CHUNK_BYTES, 0xFF);
    bytes.push_back(0x00);
    StreamReader reader(bytes);
    reader.bits().primeDecoder();
    const int64_t total = int64_t{BitstreamFast::CHUNK_BITS} + 8 * 5 - 31;
    for (int64_t i = 0; i < total; ++i) {
        const bool byteOfSecondChunk = i >= BitstreamFast::CHUNK_BITS && i < BitstreamFast::CHUNK_BITS + 8;
        ASSERT_EQ(decodeRawBit(reader.bits()), byteOfSecondChunk ? 0u : 1u) << "bit " << i;
    }
}

TEST(BitstreamFast, WriterAndReaderAgreeWhateverFollows) {
    const struct { uint32_t seed; size_t count; } cases[] = {{1, 1}, {2, 40}, {3, 20000}, {4, 60000}};
    for (const auto& c : cases) {
        const std::vector<Symbol> symbols = randomSymbols(c.seed, c.count);
        std::vector<uint8_t> bytes = writeStream([&](BitstreamFast& bits) {
            for (const Symbol& s : symbols) {
                if (s.shifted)
                    bits.encodeShift(s.cumLow, s.cumHigh, static_cast<int32_t>(s.total));
                else
                    bits.encode(s.cumLow, s.cumHigh, s.total);
            }
            bits.finish();
        });
        // Nothing after the stream, or bytes that the reader takes as lookahead.
        for (const std::vector<uint8_t>& tail : {std::vector<uint8_t>{}, std::vector<uint8_t>(8, 0x00),
                                                 std::vector<uint8_t>(8, 0xFF)}) {
            std::vector<uint8_t> stream = bytes;
            stream.insert(stream.end(), tail.begin(), tail.end());
            StreamReader reader(stream);
            reader.bits().primeDecoder();
            for (size_t i = 0; i < symbols.size(); ++i) {
                const Symbol& s = symbols[i];
                const uint32_t count = s.shifted ? reader.bits().getCountShift(static_cast<int32_t>(s.total))
                                                 : reader.bits().getCount(s.total);
                ASSERT_GE(count, s.cumLow) << "seed " << c.seed << " symbol " << i;
                ASSERT_LT(count, s.cumHigh) << "seed " << c.seed << " symbol " << i;
                reader.bits().decodeUpdate(s.cumLow, s.cumHigh);
            }
            // Where the writer's bytes end follows from the bits taken.
            EXPECT_EQ(reader.bits().codedBytes(), static_cast<int64_t>(bytes.size())) << "seed " << c.seed;
        }
    }
}

TEST(BitstreamFast, TotalWiderThanIntervalIsCorrupt) {
    StreamReader reader(bitstreamtest::hexBytes({0x12, 0x34, 0x56, 0x78}));
    reader.bits().primeDecoder();
    try {
        reader.bits().getCount(0x80000001u);
        FAIL() << "a zero step did not throw";
    } catch (const Error& e) {
        EXPECT_EQ(e.message, "Input data corrupt");
    }
}
