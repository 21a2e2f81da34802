/*
 * Tests the WAV reader and writer by building small RIFF files as strings, writing them to a
 * folder of the running test and reading them back through WavReader. The rebuild helper copies
 * header, samples and trailer through WavWriter the way the compressor would, so tests can compare
 * bytes, samples and checksum with the independent loader of the test support. Other tests check
 * the notes the reader prints, the Error messages of damaged headers, huge size fields under an
 * address-space limit, reading from standard input, checkStoredHeader, and the format field
 * accessors.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "container/ContainerFormat.h"
#include "container/Wav.h"
#include "foundation/Error.h"
#include "foundation/Options.h"

namespace {

namespace fs = std::filesystem;
using testsupport::errorOf;

// A little-endian field of `size` bytes as text.
std::string field(uint32_t v, int size) {
    // appendLe stores the value low byte first, so field(0x1234, 2) is the two characters 0x34,
    // 0x12 in file order on any host.
    std::vector<uint8_t> bytes;
    testsupport::appendLe(bytes, v, size);
    return {bytes.begin(), bytes.end()};
}
std::string le32(uint32_t v) { return field(v, 4); }
std::string le16(uint32_t v) { return field(v, 2); }

// A chunk with its pad byte after an odd body.
std::string chunk(const std::string& id, const std::string& body) {
    // The size field counts only the body, not the pad byte, so chunk("LIST", 25 bytes) takes 8 +
    // 25 + 1 = 34 bytes.
    return id + le32(static_cast<uint32_t>(body.size())) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

std::string pcmFormat(int channels, int bits) {
    // For pcmFormat(2, 16), frame is 4 and the byte rate 176400; the body is always 16 bytes,
    // which makes a 24-byte chunk.
    const int frame = channels * bits / 8;
    return chunk("fmt ", le16(1) + le16(channels) + le32(44100) + le32(44100 * frame) + le16(frame) + le16(bits));
}

// The RIFF size counts everything after the size field: the 4 bytes of "WAVE" plus the chunks.
std::string riff(const std::string& chunks) { return "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks; }

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// What rebuild learned from the reader, with the bytes the writer produced from it.
struct Rebuilt {
    std::string notes;  // what the reader printed
    int channels = 0, bits = 0;
    // Size of the reader's restHeader: the format chunk with its 8-byte header plus any chunks
    // before the data, e.g. 24 for a plain 16-byte format chunk.
    size_t restHeaderSize = 0;
    int32_t dataSize = 0;
    std::vector<int16_t> samples;
    uint32_t crc = 0;
    std::vector<uint8_t> bytes;  // the file written back
};

class WavFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts with overwriteMode cleared, whatever an earlier test set.
        overwriteMode = false;
        dir = testsupport::freshTestFolder("wav");
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string scratch(const std::string& name) { return (dir / name).string(); }

    std::string fixture(const std::string& name, const std::string& content) {
        const std::string path = scratch(name);
        testsupport::writeFileBytes(path, bytesOf(content));
        return path;
    }

    // Splits a WAV file into header, samples (in blocks, as the compressor reads
    // them) and trailer, and writes them back through WavWriter.
    Rebuilt rebuild(const std::string& path) {
        Rebuilt r;
        // The output sits beside the fixtures under a "rebuilt_" name and is removed once its
        // bytes are read.
        const std::string out = scratch("rebuilt_" + fs::path(path).filename().string());
        ::testing::internal::CaptureStdout();
        {
            WavReader reader(path);
            // The reader prints its notes while its constructor parses the header, so the capture
            // is ended right after construction, before the writer could print anything.
            r.notes = ::testing::internal::GetCapturedStdout();
            r.channels = fmtChannels(reader.restHeader);
            r.bits = fmtBitsPerSample(reader.restHeader);
            r.restHeaderSize = reader.restHeader.size();
            r.dataSize = reader.dataSize;
            // An odd dataSize loses its last byte here, e.g. 5 gives n = 2; that byte then comes
            // back from readRemainingBytes as the start of the trailer.
            const int32_t n = reader.dataSize / 2;
            RunFiles files;
            WavWriter writer(out, files);
            writer.writeWavHeader(reader.riffHeader, reader.restHeader, n);
            Crc32 crc;
            std::vector<int16_t> block;
            // Blocks of 61440 samples with a shorter last one: n = 130000 reads 61440, 61440, then
            // 7120.
            for (int32_t done = 0; done < n; done += 61440) {
                reader.readWavSamples(std::min(61440, n - done), block, crc);
                writer.writeWavSamples(block);
                r.samples.insert(r.samples.end(), block.begin(), block.end());
            }
            // The trailer goes out raw after the samples; finish completes the file before the
            // reader and writer are destroyed at the end of the scope.
            writer.writeRawBytes(reader.readRemainingBytes());
            writer.finish();
            r.crc = crc.value();
        }
        // Read only after the scope has closed, so the writer's file is complete.
        r.bytes = testsupport::readFileBytes(out);
        fs::remove(out);
        return r;
    }

    // A rebuild passes only when the bytes are identical, the samples match the independent
    // loader, and the checksum equals the bitwise CRC of the samples' little-endian bytes.
    void expectExactRebuild(const std::string& path) {
        const Rebuilt r = rebuild(path);
        const std::vector<uint8_t> original = testsupport::readFileBytes(path);
        EXPECT_EQ(r.bytes, original) << path;
        const testsupport::Pcm pcm = testsupport::loadPcm16(path);
        EXPECT_EQ(r.samples, pcm.samples) << path;
        const std::vector<uint8_t> sampleBytes = testsupport::littleEndianBytes(pcm.samples);
        EXPECT_EQ(r.crc, testsupport::bitwiseCrcRegister(sampleBytes.data(), sampleBytes.size())) << path;
    }

    template <typename Body>
    void expectError(Body body, const std::string& message, const std::string& what) {
        try {
            body();
            ADD_FAILURE() << what << ": no Error";
        } catch (const Error& e) {
            EXPECT_EQ(e.message, message) << what;
        }
    }

    fs::path dir;
};

TEST_F(WavFiles, EveryTestDataFileRebuildsByteForByte) {
    int files = 0;
    for (const auto& entry : fs::directory_iterator(QO_TEST_DATA_DIR))
        if (entry.path().extension() == ".wav") {
            expectExactRebuild(entry.path().string());
            ++files;
        }
    // At least 15 files, so an empty or misplaced data folder cannot pass by testing nothing.
    EXPECT_GE(files, 15);
}

TEST_F(WavFiles, EveryCorpusFileRebuildsByteForByte) {
    QO_REQUIRE_CORPUS();
    for (const auto& entry : fs::directory_iterator(QO_CORPUS_DIR))
        if (entry.path().extension() == ".wav") expectExactRebuild(entry.path().string());
}

// Format values, stored header length and the notes printed, for the
// structures the compressor meets; 8-, 24- and 32-bit files are recognisable.
TEST_F(WavFiles, HeaderFieldsAndNotes) {
    // Expected restHeader sizes are 8 + format size (+ pad): 18 gives 26, 17 plus its pad also 26,
    // 40 gives 48, and a LIST chunk of 54 adds 8 + 54 to 24.
    const struct {
        const char* file;
        int channels, bits;
        size_t restHeader;
        int32_t dataSize;
        const char* notes;
    } cases[] = {
        {"edge_empty_data_st.wav", 2, 16, 24, 0, ""},
        {"edge_one_sample_mono.wav", 1, 16, 24, 2, ""},
        {"small_edge_3ch_16bit.wav", 3, 16, 24, 1800, ""},
        {"small_edge_odd_frames_st.wav", 2, 16, 24, 1204, ""},
        {"small_edge_fmt18_mono.wav", 1, 16, 26, 600, "Warning: irregular format block size: 18\n"},
        // An odd-sized format chunk is followed by its pad byte, which belongs to it.
        {"small_edge_fmt17_pad_mono.wav", 1, 16, 26, 600, "Warning: irregular format block size: 17\n"},
        {"small_edge_extensible_st.wav", 2, 16, 48, 1200, "Warning: irregular format block size: 40\n"},
        {"small_edge_list_trailing_st.wav", 2, 16, 24 + 8 + 54, 1200, "Encountered non-data block: LIST, size: 54\n"},
        {"small_reject_pcm8_mono.wav", 1, 8, 24, 300, ""},
        {"small_reject_pcm24_st.wav", 2, 24, 24, 1800, ""},
        {"small_reject_float32_mono.wav", 1, 32, 24, 1200, ""},
    };
    for (const auto& c : cases) {
        const Rebuilt r = rebuild(testsupport::dataPath(c.file));
        EXPECT_EQ(r.channels, c.channels) << c.file;
        EXPECT_EQ(r.bits, c.bits) << c.file;
        EXPECT_EQ(r.restHeaderSize, c.restHeader) << c.file;
        EXPECT_EQ(r.dataSize, c.dataSize) << c.file;
        EXPECT_EQ(r.notes, c.notes) << c.file;
    }
    // The bytes after the data chunk are the trailer, carried unchanged.
    const std::vector<uint8_t> list = testsupport::readFileBytes(testsupport::dataPath("small_edge_list_trailing_st.wav"));
    // 12 bytes of RIFF header, 86 of restHeader, 8 of data chunk header, 1200 of samples, leaving
    // 116 trailer bytes.
    EXPECT_EQ(list.size(), 12u + 86 + 8 + 1200 + 116);
}

TEST_F(WavFiles, ChunksBeforeTheData) {
    // 0xFFFF and 0x8000 must come back as -1 and INT16_MIN, so the sign is taken from the high
    // byte.
    const std::string samples = le16(0x1234) + le16(0xFFFF) + le16(0x8000);
    // An odd-sized chunk keeps its pad byte; only "data" in lower case ends the header.
    const std::string list = chunk("LIST", std::string(25, 'x'));
    const std::string capitals = chunk("DATA", "abcd");
    const std::string path = fixture("chunks.wav", riff(pcmFormat(1, 16) + list + capitals + chunk("data", samples)));

    const Rebuilt r = rebuild(path);
    EXPECT_EQ(r.notes, "Encountered non-data block: LIST, size: 25\nEncountered non-data block: DATA, size: 4\n");
    // 24 for the format chunk, 34 for LIST (8 + 25 + pad) and 12 for DATA (8 + 4).
    EXPECT_EQ(r.restHeaderSize, 24u + 34 + 12);
    EXPECT_EQ(r.samples, (std::vector<int16_t>{0x1234, -1, INT16_MIN}));
    EXPECT_EQ(r.bytes, testsupport::readFileBytes(path));
}

// The values' bytes go out low byte first whatever the host's byte order.
TEST_F(WavFiles, SamplesAreWrittenLowByteFirst) {
    const std::string path = scratch("written.wav");
    {
        RunFiles files;
        WavWriter writer(path, files);
        // Without a header the file holds only the sample bytes, so they can be compared directly.
        writer.writeWavSamples({0x1234, -2, INT16_MIN, 0x007F});
        writer.finish();
    }
    EXPECT_EQ(testsupport::readFileBytes(path), (std::vector<uint8_t>{0x34, 0x12, 0xFE, 0xFF, 0x00, 0x80, 0x7F, 0x00}));
}

TEST_F(WavFiles, OddDataSizeStartsTheTrailerWithItsLastByte) {
    const std::string data = le16(7) + le16(8) + "z";
    const std::string after = chunk("JUNK", "tail");
    // The data chunk is built by hand with size 5 and its pad byte, and the JUNK chunk follows it.
    const std::string path = fixture("odd.wav", riff(pcmFormat(1, 16) + "data" + le32(5) + data + std::string(1, '\0') + after));
    {
        WavReader reader(path);
        EXPECT_EQ(reader.dataSize, 5);
        Crc32 crc;
        std::vector<int16_t> block;
        reader.readWavSamples(2, block, crc);
        EXPECT_EQ(block, (std::vector<int16_t>{7, 8}));
        // The trailer starts with the fifth data byte "z" and its pad, then the whole JUNK chunk.
        EXPECT_EQ(reader.readRemainingBytes(), std::string("z\0", 2) + after);
    }
    // The rebuilt header states the even size of the whole samples.
    const Rebuilt r = rebuild(path);
    const std::string written(r.bytes.begin(), r.bytes.end());
    // Offset 36 is the 12-byte RIFF header plus the 24-byte format chunk; writeWavHeader was given
    // n = 2 samples, hence 4.
    EXPECT_EQ(written.substr(36, 8), "data" + le32(4));
}

TEST_F(WavFiles, SampleReadsKeepTheChecksumAndRefuseADataChunkCutShort) {
    // The data chunk claims 400 bytes but only three samples, 6 bytes, follow.
    const std::string path = fixture("short.wav", riff(pcmFormat(2, 16) + "data" + le32(400) + le16(5) + le16(6) + le16(7)));
    WavReader reader(path);
    Crc32 crc;
    std::vector<int16_t> block(3, 99);
    // Reading zero samples empties the block of three 99s and leaves the checksum register at its
    // start of all ones.
    reader.readWavSamples(0, block, crc);
    EXPECT_TRUE(block.empty());
    EXPECT_EQ(crc.value(), 0xFFFFFFFFu);

    reader.readWavSamples(2, block, crc);
    EXPECT_EQ(block, (std::vector<int16_t>{5, 6}));
    const uint8_t bytes[] = {5, 0, 6, 0};
    // The checksum covers the samples' bytes as stored, low byte first.
    EXPECT_EQ(crc.value(), testsupport::bitwiseCrcRegister(bytes, 4));

    // The file ends 394 bytes before its data chunk says: never archive invented zeros.
    try {
        // 198 samples need 396 bytes while only the 2 bytes of sample 7 remain.
        reader.readWavSamples(198, block, crc);
        ADD_FAILURE() << "a data chunk cut short was read as complete";
    } catch (const Error& e) {
        EXPECT_EQ(e.message, "Error - unexpected end of file.");
    }
}

TEST_F(WavFiles, DamagedHeadersEndWithAnError) {
    const std::string fmt = pcmFormat(1, 16);
    const std::string data = chunk("data", le16(1));
    // For most cases the expected message is this text followed by the fixture's path.
    const std::string header = "Error: invalid .wav header for file - ";
    const std::string endOfFile = "Error - unexpected end of file.";
    const struct {
        const char* what;
        std::string content;
        std::string message;  // empty: the header message with the file's name
    } cases[] = {
        {"not RIFF", "RIFX" + riff(fmt + data).substr(4), ""},
        {"not WAVE", riff(fmt + data).replace(8, 4, "AVI "), ""},
        {"format chunk not first", riff(chunk("LIST", "abcd") + fmt + data), ""},
        {"negative format size", riff("fmt " + le32(0xFFFFFFF0u) + fmt.substr(8) + data), ""},
        {"negative chunk size", riff(fmt + "LIST" + le32(0x80000000u) + "abcd" + data), ""},
        {"shorter than a header", riff(fmt).substr(0, 30), endOfFile},
        {"no data chunk", riff(fmt), endOfFile},
        {"cut inside a chunk", riff(fmt + "LIST" + le32(100) + "abc"), endOfFile},
        {"chunk larger than the file", riff(fmt + "LIST" + le32(0x7FFFFFF1u) + data), endOfFile},
        {"format larger than the file", riff("fmt " + le32(0x7FFFFFF0u) + fmt.substr(8) + data), endOfFile},
    };
    // Each case overwrites the same damaged.wav; the negative cases use sizes whose top bit is
    // set, the end-of-file cases run out of bytes before the header ends.
    for (const auto& c : cases) {
        const std::string path = fixture("damaged.wav", c.content);
        ::testing::internal::CaptureStdout();
        // The reader may print notes before failing; stdout is captured and the text discarded so
        // each loop iteration ends its capture.
        expectError([&] { WavReader reader(path); }, c.message.empty() ? header + path : c.message, c.what);
        ::testing::internal::GetCapturedStdout();
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// Exits 0 when the reader ends with the end-of-file Error under a 512 MiB address-space limit.
[[noreturn]] void readUnderMemoryLimit(const std::string& path) {
    // 512 MiB, so an allocation near the 2 GiB of a size field fails instead of succeeding.
    const rlimit limit{512u << 20, 512u << 20};
    setrlimit(RLIMIT_AS, &limit);
    try {
        ::testing::internal::CaptureStdout();
        WavReader reader(path);
    } catch (const Error& e) {
        // Exit 2 for any other Error message, 3 below when no Error was thrown; EXPECT_EXIT runs
        // this in a child process, so the limit never reaches the test binary.
        std::exit(e.message == "Error - unexpected end of file." ? 0 : 2);
    }
    std::exit(3);
}
#endif

// A size field near 2^31 in a tiny file must not turn into an allocation of that
// size: under a 512 MiB address-space limit the reader still ends with an Error.
TEST_F(WavFiles, HugeSizeFieldsNeedNoHugeAllocation) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves far more address space than the limit allows.
    GTEST_SKIP() << "an address-space limit does not combine with AddressSanitizer";
#else
    const std::string fmt = pcmFormat(1, 16);
    // The LIST chunk claims 0x7FFFFFFF bytes in a file of about 60.
    const std::string path = fixture("huge.wav", riff(fmt + "LIST" + le32(0x7FFFFFFFu) + chunk("data", "ab")));
    EXPECT_EXIT(readUnderMemoryLimit(path), ::testing::ExitedWithCode(0), "");
#endif
}

// Exits 0 when a reader over standard input (bound to the file) sees the header,
// the samples and the trailer that the named file holds.
[[noreturn]] void readFromStandardInput(const std::string& path, const std::string& trailer) {
    // Rebinds standard input to the file; exit 2 if it cannot be opened.
    if (std::freopen(path.c_str(), "rb", stdin) == nullptr) std::exit(2);
    ::testing::internal::CaptureStdout();
    // An empty name makes the reader take standard input, as this test relies on.
    WavReader reader("");
    Crc32 crc;
    std::vector<int16_t> block;
    reader.readWavSamples(reader.dataSize / 2, block, crc);
    // The same layout as in HeaderFieldsAndNotes: 86 header bytes, 1200 data bytes as 600 samples,
    // then the trailer.
    const bool ok = reader.restHeader.size() == 24 + 8 + 54 && block.size() == 600 &&
                    reader.readRemainingBytes() == trailer;
    std::exit(ok ? 0 : 3);
}

TEST_F(WavFiles, StandardInputIsReadToItsEnd) {
    const std::string path = testsupport::dataPath("small_edge_list_trailing_st.wav");
    const std::vector<uint8_t> bytes = testsupport::readFileBytes(path);
    // The last 116 bytes of this file are its trailer, per the size check in HeaderFieldsAndNotes.
    const std::string trailer(bytes.end() - 116, bytes.end());
    EXPECT_EXIT(readFromStandardInput(path, trailer), ::testing::ExitedWithCode(0), "");
}

// The restore takes a stored header exactly where the compressor's walk of a WAV file
// would have kept it: every header of the reader passes, whole or (generation 02) as
// the format chunk's first 24 bytes; a header the walk does not end on, or that
// holds a data chunk, the wrong bits or a negative size, is refused.
TEST_F(WavFiles, StoredHeadersPassWhereTheReaderWouldHaveKeptThem) {
    const Error damage("damaged");
    const auto passes = [&](const std::string& stored, bool formatStartOnly) {
        // A header passes only when checkStoredHeader throws nothing at all; damage is the Error
        // it is handed.
        return errorOf([&] { checkStoredHeader(stored, formatStartOnly, damage); }) == "(no error)";
    };
    const std::string fmt = pcmFormat(2, 16);
    const std::string data = chunk("data", le16(1) + le16(2));
    // Format chunks of 14 and 0 bytes, whose 24 bytes reach into the next chunk, and
    // chunks of odd and of no size.
    const std::string small = "fmt " + le32(14) + fmt.substr(8);
    const std::vector<std::string> files = {
        riff(fmt + data),
        riff(small + chunk("LIST", "abcd") + data),
        riff("fmt " + le32(0) + fmt.substr(8) + data),
        riff(fmt + chunk("odd ", "abc") + chunk("none", "") + chunk("DATA", "x") + data),
        riff(chunk("fmt ", fmt.substr(8) + "ab") + data),
        riff(chunk("fmt ", fmt.substr(8) + "abc") + data),
    };
    // Every header the reader kept for the built files and for each test data file goes through
    // both checks below.
    std::vector<std::string> headers;
    for (const std::string& content : files) {
        ::testing::internal::CaptureStdout();
        headers.push_back(WavReader(fixture("kept.wav", content)).restHeader);
        ::testing::internal::GetCapturedStdout();
    }
    for (const auto& entry : fs::directory_iterator(QO_TEST_DATA_DIR)) {
        // Files named reject_ hold 8-, 24- or 32-bit samples, which checkStoredHeader refuses, as
        // the "24 bits" cases below show.
        if (entry.path().filename().string().find("reject_") != std::string::npos) continue;
        ::testing::internal::CaptureStdout();
        headers.push_back(WavReader(entry.path().string()).restHeader);
        ::testing::internal::GetCapturedStdout();
    }
    for (const std::string& header : headers) {
        EXPECT_TRUE(passes(header, false)) << header.size();
        // Generation 02 stores only the first 24 bytes of the format chunk.
        EXPECT_TRUE(passes(header.substr(0, 24), true)) << header.size();
    }

    const std::string list = chunk("LIST", "abc");
    const struct {
        const char* what;
        std::string stored;
        bool formatStartOnly;
    } refused[] = {
        {"shorter than a format chunk", fmt.substr(0, 23), false},
        {"one byte more", fmt + "x", false},
        {"a chunk without its pad byte", fmt + list.substr(0, list.size() - 1), false},
        {"a chunk cut within its header", fmt + list.substr(0, 7), false},
        {"a data chunk", fmt + data, false},
        {"the rest of a larger format chunk missing", chunk("fmt ", fmt.substr(8) + "ab").substr(0, 25), false},
        {"no format chunk first", list + fmt, false},
        {"negative format size", "fmt " + le32(0x80000000u) + fmt.substr(8), false},
        {"negative chunk size", fmt + "LIST" + le32(0xFFFFFFFFu), false},
        {"24 bits", pcmFormat(2, 24), false},
        {"24 bits, generation 02", pcmFormat(2, 24), true},
        {"no format chunk, generation 02", "fmx " + fmt.substr(4), true},
        {"25 bytes, generation 02", fmt + "x", true},
    };
    // Each case must be refused, whichever of the two modes it names.
    for (const auto& c : refused) EXPECT_FALSE(passes(c.stored, c.formatStartOnly)) << c.what;
}

TEST(WavFormat, FormatFieldsOfAShortHeaderAreRefused) {
    // Twelve bytes reach just past the channel count at offsets 10 and 11; the bits field at
    // offset 22 is missing, so fmtBitsPerSample throws below.
    const std::string twelve = "fmt " + le32(16) + le16(1) + le16(2);
    EXPECT_EQ(fmtChannels(twelve), 2);
    for (const auto& field : {fmtChannels, fmtBitsPerSample}) {
        try {
            // Eleven bytes cut into the channel field itself, so both accessors must throw.
            field(twelve.substr(0, 11));
            ADD_FAILURE() << "no Error";
        } catch (const Error& e) {
            EXPECT_EQ(e.message, "Input data corrupt");
        }
    }
    EXPECT_THROW(fmtBitsPerSample(twelve), Error);
}

}  // namespace
