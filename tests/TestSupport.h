#pragma once
// Shared helpers of the tests: where the test audio lives, the message of a
// thrown Error, little-endian fields of files, and a small WAV loader written
// independently of the program's own reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/ByteOrder.h"
#include "foundation/Error.h"

namespace testsupport {

inline std::string dataPath(const std::string& name) { return std::string(QO_TEST_DATA_DIR) + "/" + name; }
inline std::string corpusPath(const std::string& name) { return std::string(QO_CORPUS_DIR) + "/" + name; }
inline bool haveCorpus() { return std::filesystem::is_directory(QO_CORPUS_DIR); }

// Skips the calling test, visibly, when the shared corpus is not beside the checkout.
#define QO_REQUIRE_CORPUS()                                                                 \
    do {                                                                                    \
        if (!testsupport::haveCorpus())                                                     \
            GTEST_SKIP() << "../shared/corpus not found beside the checkout; corpus test skipped"; \
    } while (0)

// The message of the Error that f throws, or "(no error)".
inline std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.message;
    }
    return "(no error)";
}

// A new, empty folder of the running test, named after it and this process, so
// that tests run side by side never share one; the caller removes it.
inline std::filesystem::path freshTestFolder(const std::string& tag) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qo_" + tag + "_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The little-endian 16- and 32-bit fields of files, read and written in place at a
// byte offset whatever the host's byte order.
inline uint16_t le16(const std::vector<uint8_t>& bytes, size_t at) { return loadLittleEndian16(&bytes.at(at + 1) - 1); }
inline uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) { return loadLittleEndian32(&bytes.at(at + 3) - 3); }
inline void put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    auto stored = static_cast<int16_t>(value);
    swapLittleEndian(&stored, 1);
    std::memcpy(&bytes[at], &stored, 2);
}
inline void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    storeLittleEndian32(&bytes.at(at + 3) - 3, value);
}
// Appends a field of `size` bytes, 2 or 4.
inline void appendLe(std::vector<uint8_t>& bytes, uint32_t value, int size) {
    bytes.resize(bytes.size() + static_cast<size_t>(size));
    if (size == 2)
        put16(bytes, bytes.size() - 2, static_cast<uint16_t>(value));
    else
        put32(bytes, bytes.size() - 4, value);
}

inline std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The container's checksum register over bytes, computed bit by bit without a
// table: reflected CRC-32 started at all ones, no final complement.
inline uint32_t bitwiseCrcRegister(const uint8_t* bytes, size_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

// The little-endian bytes of sample values, as WAV data and the checksum hold them,
// worked out from the values alone whatever the host's byte order.
inline std::vector<uint8_t> littleEndianBytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes;
    bytes.reserve(2 * samples.size());
    for (int16_t s : samples) {
        const auto u = static_cast<uint16_t>(s);
        bytes.push_back(static_cast<uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    return bytes;
}

// A canonical 16-bit PCM WAV file of the interleaved samples: a format chunk of 16
// bytes, the extra chunks, the data chunk, then the trailer bytes.
inline std::vector<uint8_t> canonicalWav(int channels, const std::vector<int16_t>& samples,
                                         const std::vector<uint8_t>& chunksBeforeData = {},
                                         const std::vector<uint8_t>& trailer = {}) {
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    const uint32_t ch = static_cast<uint32_t>(channels);
    std::vector<uint8_t> b;
    b.reserve(44 + chunksBeforeData.size() + dataBytes + trailer.size());
    b = {'R', 'I', 'F', 'F'};
    appendLe(b, static_cast<uint32_t>(36 + chunksBeforeData.size() + dataBytes + trailer.size()), 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    appendLe(b, 16, 4);
    appendLe(b, 1, 2);
    appendLe(b, ch, 2);
    appendLe(b, 44100, 4);
    appendLe(b, 44100u * 2 * ch, 4);
    appendLe(b, 2u * ch, 2);
    appendLe(b, 16, 2);
    b.insert(b.end(), chunksBeforeData.begin(), chunksBeforeData.end());
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    appendLe(b, dataBytes, 4);
    const std::vector<uint8_t> data = littleEndianBytes(samples);
    b.insert(b.end(), data.begin(), data.end());
    b.insert(b.end(), trailer.begin(), trailer.end());
    return b;
}

struct Pcm {
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved
};

// Reads the 16-bit samples of a RIFF/WAVE file; fails the test on anything else.
inline Pcm loadPcm16(const std::string& path) {
    const std::vector<uint8_t> b = readFileBytes(path);
    Pcm pcm;
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0) {
        ADD_FAILURE() << path << " is not a RIFF file";
        return pcm;
    }
    size_t pos = 12;
    while (pos + 8 <= b.size()) {
        const uint32_t size = le32(b, pos + 4);
        if (std::memcmp(&b[pos], "fmt ", 4) == 0) pcm.channels = le16(b, pos + 10);
        if (std::memcmp(&b[pos], "data", 4) == 0) {
            const size_t end = std::min(b.size(), pos + 8 + size);
            // The samples are decoded byte by byte, apart from the swap the program's
            // reader uses, so that a wrong swap shows against them.
            for (size_t p = pos + 8; p + 1 < end; p += 2) pcm.samples.push_back(static_cast<int16_t>(b[p] | b[p + 1] << 8));
            return pcm;
        }
        pos += 8 + size + (size & 1);
    }
    ADD_FAILURE() << path << " has no data chunk";
    return pcm;
}

}  // namespace testsupport
