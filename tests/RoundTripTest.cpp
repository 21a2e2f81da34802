// The program end to end: WAV files through "qo" into containers and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "TestSupport.h"
#include "container/ContainerFormat.h"

namespace {

using testsupport::contains;
using testsupport::le32;
using testsupport::put32;
using testsupport::readFileBytes;
using Bytes = std::vector<uint8_t>;
using testsupport::canonicalWav;

// Real stereo audio repeated until it spans more than one coding segment
// (19 blocks of 61440 values).
Bytes longStereoWav() {
    const testsupport::Pcm pcm = testsupport::loadPcm16(testsupport::dataPath("real_bass_st.wav"));
    // Whole copies of the clip are appended until at least 21 * 61440 = 1290240 values are held,
    // so the total may pass that bound by up to one clip.
    std::vector<int16_t> samples;
    while (samples.size() < 21u * 61440u) samples.insert(samples.end(), pcm.samples.begin(), pcm.samples.end());
    return canonicalWav(2, samples);
}

// Lists the .wav files in dir, sorted by full path. With accepted true it keeps names without
// "reject_", and with false only those that have it. A directory that does not exist gives an
// empty list, so the suites still instantiate without it.
std::vector<std::string> wavFiles(const std::string& dir, bool accepted) {
    std::vector<std::string> names;
    if (!std::filesystem::is_directory(dir)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".wav") continue;
        // Whether the name lacks "reject_" is compared with accepted, so one test serves both
        // lists.
        if ((name.find("reject_") == std::string::npos) == accepted) names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The test data files come first, then the corpus files; each part is sorted on its own, not the
// joined list.
std::vector<std::string> allFiles(bool accepted) {
    std::vector<std::string> names = wavFiles(QO_TEST_DATA_DIR, accepted);
    const std::vector<std::string> corpus = wavFiles(QO_CORPUS_DIR, accepted);
    names.insert(names.end(), corpus.begin(), corpus.end());
    return names;
}

// Turns a path into a gtest case name: "corpus_" for paths under /shared/corpus/, else "data_",
// then the file stem with each character that is not a letter or digit replaced by '_'. For
// example, .../shared/corpus/a-b.wav gives corpus_a_b.
std::string caseName(const std::string& path) {
    std::string name = (path.find("/shared/corpus/") != std::string::npos ? "corpus_" : "data_") +
                       std::filesystem::path(path).stem().string();
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// Each case is a file path paired with the compression flag to try; an empty flag means the
// default mode.
class AcceptedFile : public ProgramRun, public ::testing::WithParamInterface<std::tuple<std::string, std::string>> {};

TEST_P(AcceptedFile, RoundTripsByteForByte) {
    const auto& [path, mode] = GetParam();
    place(path, "in.wav");
    // No output is named, so the container is expected beside the input as in.qo, which the next
    // assertion checks.
    const RunResult enc = run(mode + " in.wav");
    ASSERT_EQ(enc.status, 0) << enc.err;
    ASSERT_TRUE(exists("in.qo"));
    // The closing line must report the container's actual size on disk, read after the run.
    EXPECT_TRUE(contains(enc.out, "\rFinished in.wav - size: " +
                                      std::to_string(std::filesystem::file_size(dir / "in.qo")) + " ratio: "));
    // The restore names out.wav, so the placed in.wav stays for the byte comparison below.
    const RunResult dec = run("in.qo out.wav");
    ASSERT_EQ(dec.status, 0) << dec.err;
    EXPECT_EQ(dec.err, "");
    EXPECT_TRUE(readFileBytes((dir / "in.wav").string()) == readFileBytes((dir / "out.wav").string()))
        << "restored file differs";
}

// Every accepted file runs in each of the three modes. Names come out as e.g. data_x_high, with
// "normal" for the empty flag, since substr(1) drops the leading '-'.
INSTANTIATE_TEST_SUITE_P(Files, AcceptedFile,
                         ::testing::Combine(::testing::ValuesIn(allFiles(true)),
                                            ::testing::Values("", "-high", "-noseek")),
                         [](const auto& info) {
                             const std::string& mode = std::get<1>(info.param);
                             return caseName(std::get<0>(info.param)) + "_" + (mode.empty() ? "normal" : mode.substr(1));
                         });

class RefusedFile : public ProgramRun, public ::testing::WithParamInterface<std::string> {};

// A refused file must leave the scratch directory holding only the placed input: no container and
// no temporary file.
TEST_P(RefusedFile, IsRefusedWithoutOutput) {
    place(GetParam(), "in.wav");
    const RunResult r = run("in.wav");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nError - Qo currently only supports 16-bit files!\n(while compressing in.wav)\n");
    EXPECT_FALSE(exists("in.qo"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedFile, ::testing::ValuesIn(allFiles(false)),
                         [](const auto& info) { return caseName(info.param); });

// A case of its own, so that the state of the corpus is reported by QO_REQUIRE_CORPUS and not only
// as a shorter list of parameterised cases.
TEST(Corpus, IsPresentForTheWholeCorpusRuns) { QO_REQUIRE_CORPUS(); }

using Program = ProgramRun;

// Compresses audio longer than one coding segment from standard input, then restores it through
// each mix of named file and standard stream. Each restore must equal the original byte for byte,
// so key blocks beyond the first segment must work both ways.
TEST_F(Program, KeyBlocksThroughFilesAndStandardStreams) {
    testsupport::writeFileBytes((dir / "long.wav").string(), longStereoWav());
    const Bytes original = readFileBytes((dir / "long.wav").string());
    ASSERT_EQ(run("-cin long.wav", "long.wav").status, 0);  // named output, input from stdin
    ASSERT_EQ(run("long.qo a.wav").status, 0);
    EXPECT_TRUE(readFileBytes((dir / "a.wav").string()) == original);
    // With -cinout the container comes in on standard input and the WAV goes to standard output,
    // which run sends to b.wav.
    ASSERT_EQ(run("-cinout", "long.qo", "b.wav").status, 0);
    EXPECT_TRUE(readFileBytes((dir / "b.wav").string()) == original);
    // With -cout the WAV goes to standard output; the third argument of run sends it to c.wav.
    ASSERT_EQ(run("-cout long.qo", "", "c.wav").status, 0);
    EXPECT_TRUE(readFileBytes((dir / "c.wav").string()) == original);
    // The container comes on standard input while the command line names long.qo, as in the first
    // compression.
    ASSERT_EQ(run("-cin long.qo d.wav", "long.qo").status, 0);
    EXPECT_TRUE(readFileBytes((dir / "d.wav").string()) == original);
}

TEST_F(Program, StandardInputKeepsTheTrailerAndNoheadDropsHeaderAndTrailer) {
    place(testsupport::dataPath("small_edge_list_trailing_st.wav"), "t.wav");
    const Bytes original = readFileBytes((dir / "t.wav").string());
    ASSERT_EQ(run("t.wav").status, 0);
    const testsupport::Pcm pcm = testsupport::loadPcm16((dir / "t.wav").string());
    // The samples as raw little-endian bytes: -nohead is expected to write exactly these, with no
    // RIFF header and no chunks after the audio.
    const Bytes raw = testsupport::littleEndianBytes(pcm.samples);

    ASSERT_EQ(run("-nohead t.qo raw.wav").status, 0);
    EXPECT_TRUE(readFileBytes((dir / "raw.wav").string()) == raw);
    // The chunks after the audio follow the last segment in the stream.
    ASSERT_EQ(run("-cinout", "t.qo", "piped.wav").status, 0);
    EXPECT_TRUE(readFileBytes((dir / "piped.wav").string()) == original);
    ASSERT_EQ(run("-cin t.qo fromstdin.wav", "t.qo").status, 0);
    EXPECT_TRUE(readFileBytes((dir / "fromstdin.wav").string()) == original);
}

// Both compression and restore refuse an output that already exists and leave it untouched, until
// -overwrite is given.
TEST_F(Program, ExistingOutputIsRefusedUnlessOverwriting) {
    place(testsupport::dataPath("real_tabla_mono.wav"), "a.wav");
    ASSERT_EQ(run("a.wav").status, 0);
    // Four bytes replace the container, so the test can tell whether the refused run wrote over
    // it.
    testsupport::writeFileBytes((dir / "a.qo").string(), {'k', 'e', 'e', 'p'});
    const RunResult refused = run("a.wav");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "\nFile a.qo already exists, skipping (-overwrite forces overwrite).\n(while compressing a.wav)\n");
    EXPECT_EQ(readFileBytes((dir / "a.qo").string()), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(run("-overwrite a.wav").status, 0);
    EXPECT_GT(std::filesystem::file_size(dir / "a.qo"), 4u);
    // a.wav is still there from the first step, so the restore is refused as well.
    const RunResult decodeRefused = run("a.qo a.wav");
    EXPECT_EQ(decodeRefused.status, 1);
    EXPECT_EQ(decodeRefused.err,
              "\nFile a.wav already exists, skipping (-overwrite forces overwrite).\n(while restoring a.qo)\n");
}

// The failure's message names no file, so the line after it names the input; with
// -cout no progress line tells which input it was.
TEST_F(Program, BadFileAmongGoodOnesEndsOnlyItselfAndIsNamed) {
    place(testsupport::dataPath("real_tabla_mono.wav"), "a.wav");
    // b8.wav holds the 24-bit file. The loop below runs the three inputs once with console
    // progress and once with -cout.
    place(testsupport::dataPath("small_reject_pcm24_st.wav"), "b8.wav");
    place(testsupport::dataPath("real_bass_st.wav"), "c.wav");
    for (const char* flags : {"", "-cout"}) {
        SCOPED_TRACE(flags);
        const RunResult r = run("-overwrite " + std::string(flags) + " a.wav b8.wav c.wav");
        // The run's status is 1 even though a.wav and c.wav were compressed; the message names
        // only b8.wav.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "\nError - Qo currently only supports 16-bit files!\n(while compressing b8.wav)\n");
        EXPECT_TRUE(exists("a.qo"));
        EXPECT_FALSE(exists("b8.qo"));
        EXPECT_TRUE(exists("c.qo"));
    }
    // With the WAV inputs gone, the two containers restore without -overwrite, which shows that
    // both were written whole.
    std::filesystem::remove(dir / "a.wav");
    std::filesystem::remove(dir / "c.wav");
    EXPECT_EQ(run("a.qo c.qo").status, 0);
}

// A stream cannot tell its length: one that ends within its samples fails while the
// container is being written.
TEST_F(Program, FailedCompressLeavesNoContainerAndKeepsAnExistingOne) {
    Bytes truncated = readFileBytes(testsupport::dataPath("real_bass_st.wav"));
    // 20000 bytes keep the header but end inside the samples.
    truncated.resize(20000);
    testsupport::writeFileBytes((dir / "cut.wav").string(), truncated);
    const RunResult r = run("-cin cut.wav", "cut.wav");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\nError - unexpected end of file.\n(while compressing standard input)\n");
    // Only cut.wav may remain.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1)
        << "neither the container nor a temporary file is left";
    testsupport::writeFileBytes((dir / "cut.qo").string(), {'o', 'l', 'd'});
    // A second failed compression, this time with -overwrite over an existing cut.qo.
    EXPECT_EQ(run("-cin -overwrite cut.wav", "cut.wav").status, 1);
    EXPECT_EQ(readFileBytes((dir / "cut.qo").string()), (Bytes{'o', 'l', 'd'}));
}

// A container restores the data size as twice its whole samples, so a WAV file
// whose data chunk has an odd size would not come back as it went in: it is
// refused before any output is made, and an existing container stays.
TEST_F(Program, OddDataSizeIsRefusedBeforeAnyOutput) {
    const testsupport::Pcm pcm = testsupport::loadPcm16(testsupport::dataPath("real_tabla_mono.wav"));
    // 500 mono samples give 1000 data bytes. With the sample byte, pad and LIST chunk appended,
    // the data size at offset 40 becomes 1001. The RIFF size at offset 4 is then set to the new
    // file length minus 8.
    Bytes wav = canonicalWav(1, std::vector<int16_t>(pcm.samples.begin(), pcm.samples.begin() + 500));
    const Bytes after = {0x5A, 0, 'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};  // odd byte, pad, chunk
    wav.insert(wav.end(), after.begin(), after.end());
    put32(wav, 40, 1001);  // the data size
    put32(wav, 4, static_cast<uint32_t>(wav.size() - 8));
    testsupport::writeFileBytes((dir / "odd.wav").string(), wav);
    const Bytes old = {'o', 'l', 'd'};
    const struct {
        const char* args;
        const char* input;
        bool existing;
    } cases[] = {{"odd.wav", "", false}, {"-cin odd.wav", "odd.wav", false}, {"-overwrite odd.wav", "", true}};
    // The cases cover a named file, standard input, and an existing container under -overwrite.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        if (c.existing) testsupport::writeFileBytes((dir / "odd.qo").string(), old);
        const RunResult r = run(c.args, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "\nError - wav data chunk of odd size (1001 bytes) is not supported: the file "
                                    "would not be restored exactly.\n"))
            << r.err;
        // No "Encoding" line shows that the refusal came before any work.
        EXPECT_FALSE(contains(r.out, "Encoding")) << "work was done first";
        if (c.existing) {
            EXPECT_TRUE(readFileBytes((dir / "odd.qo").string()) == old);
        }
        // The expected directory listing is just the input, plus the old container where one was
        // placed.
        expectOnly(c.existing ? std::vector<std::string>{"odd.wav", "odd.qo"} : std::vector<std::string>{"odd.wav"});
        // Clears the container before the next case, so only a case with existing set has one.
        std::filesystem::remove(dir / "odd.qo");
    }
}

// What a file holds is checked against its header before any output: a data chunk
// that claims more bytes than the file holds (as some programs leave it) is refused
// with both numbers, and so is a header whose first chunk is not the format chunk (a
// JUNK chunk first, as ffmpeg -rf64 auto writes). From a stream, whose length is not
// known, the data chunk ends at the end of the input.
TEST_F(Program, HeadersThatDoNotFitTheFileAreRefusedBeforeAnyOutput) {
    const testsupport::Pcm pcm = testsupport::loadPcm16(testsupport::dataPath("real_tabla_mono.wav"));
    Bytes claims = canonicalWav(1, std::vector<int16_t>(pcm.samples.begin(), pcm.samples.begin() + 500));
    // Read little-endian, these bytes give 0x7FFFF000 = 2147479552, the number the error quotes.
    const Bytes huge = {0x00, 0xF0, 0xFF, 0x7F};  // 0x7FFFF000 bytes of samples
    std::copy(huge.begin(), huge.end(), claims.begin() + 40);
    Bytes junkFirst = canonicalWav(1, std::vector<int16_t>(pcm.samples.begin(), pcm.samples.begin() + 500));
    const Bytes junk = {'J', 'U', 'N', 'K', 4, 0, 0, 0, 0, 0, 0, 0};
    // Offset 12 lies just after "RIFF", its size and "WAVE", so JUNK becomes the first chunk ahead
    // of the format chunk.
    junkFirst.insert(junkFirst.begin() + 12, junk.begin(), junk.end());
    testsupport::writeFileBytes((dir / "claims.wav").string(), claims);
    testsupport::writeFileBytes((dir / "junk.wav").string(), junkFirst);
    const Bytes old = {'o', 'l', 'd'};
    const struct {
        std::string args;
        std::string input;  // standard input
        std::string error;
    } cases[] = {
        {"claims.wav", "",
         "\nError - the data chunk of claims.wav gives 2147479552 bytes of samples, but the file holds only 1000 "
         "bytes after the chunk's header.\n"},
        {"-cin claims.wav", "claims.wav", "\nError - unexpected end of file.\n(while compressing standard input)\n"},
        {"junk.wav", "", "\nError: invalid .wav header for file - junk.wav\n"},
    };
    for (const auto& c : cases) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(c.args + (existing ? " over an existing container" : ""));
            const std::string container = c.args.substr(c.args.rfind(' ') + 1, 5) + ".qo";
            if (existing) testsupport::writeFileBytes((dir / container).string(), old);
            const RunResult r = run((existing ? "-overwrite " : "") + c.args, c.input);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.error);
            // Only the standard-input case starts encoding: its length is unknown, so the
            // shortfall shows up only when the input ends.
            EXPECT_EQ(contains(r.out, "Encoding"), !c.input.empty()) << "work was done first";
            // The container exists afterwards only where the case placed an old one, and then it
            // must hold the old bytes.
            EXPECT_EQ(exists(container), existing);
            if (existing) {
                EXPECT_TRUE(readFileBytes((dir / container).string()) == old);
            }
            std::filesystem::remove(dir / container);
        }
    }
}

// A container gives back exactly the file compressed, so a WAV file that ends inside
// a chunk, shorter than its RIFF size gives, is named when it is compressed, and its
// restore reports it as incomplete. A file whose chunks are all whole (the final pad
// byte, which writers often leave out, aside) is no shortfall, however much more its
// RIFF size claims, nor does a RIFF size that is no real length count.
TEST_F(Program, WavShorterThanItsRiffSizeIsNamedBothWays) {
    const testsupport::Pcm pcm = testsupport::loadPcm16(testsupport::dataPath("real_bass_st.wav"));
    const std::vector<int16_t> samples(pcm.samples.begin(), pcm.samples.begin() + 3000);
    const Bytes oddChunk = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c'};  // its pad byte left out
    const auto withRiffSize = [](Bytes wav, uint32_t size) {
        put32(wav, 4, size);
        return wav;
    };
    Bytes unpadded = canonicalWav(2, samples);
    unpadded.insert(unpadded.end(), oddChunk.begin(), oddChunk.end());
    // The RIFF size that counts the omitted pad byte: file size + 1 - 8. Each extra byte above it
    // is a byte the file lacks after its whole chunks.
    const uint32_t padded = static_cast<uint32_t>(unpadded.size() + 1 - 8);
    // A chunk of even size has no pad byte: one byte less is a byte of its body.
    Bytes cutBody = canonicalWav(2, samples);
    // The header declares a 4-byte body but only three bytes follow, so the file ends inside an
    // even chunk that has no pad.
    const Bytes evenChunk = {'a', 'b', 'c', 'd', 4, 0, 0, 0, 'w', 'x', 'y'};
    cutBody.insert(cutBody.end(), evenChunk.begin(), evenChunk.end());
    const struct {
        std::string what;
        Bytes wav;
        int64_t missing;
    } cases[] = {
        {"final pad byte left out", withRiffSize(unpadded, padded), 0},
        {"two bytes short, every chunk whole", withRiffSize(unpadded, padded + 1), 0},
        {"last byte of an even-sized chunk missing", withRiffSize(cutBody, static_cast<uint32_t>(cutBody.size() + 1 - 8)),
         1},
        {"1000 bytes short, every chunk whole", withRiffSize(unpadded, padded + 999), 0},
        {"two bytes short, ending inside a chunk's body", withRiffSize(cutBody, static_cast<uint32_t>(cutBody.size() + 2 - 8)),
         2},
        {"RIFF size 0", withRiffSize(unpadded, 0), 0},
        {"RIFF size 0xFFFFFFFF", withRiffSize(unpadded, 0xFFFFFFFFu), 0},
    };
    // Each case is compressed, its warning checked, then restored both from a named file and from
    // standard input.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::writeFileBytes((dir / "s.wav").string(), c.wav);
        const RunResult compressed = run("-overwrite s.wav");
        EXPECT_EQ(compressed.status, 0);
        // For example, a missing of 1 reads "1 byte shorter than its RIFF header gives", and 2
        // reads "2 bytes shorter ...".
        const std::string missing =
            std::to_string(c.missing) + (c.missing == 1 ? " byte" : " bytes") + " shorter than its RIFF header gives";
        EXPECT_EQ(compressed.err, c.missing == 0 ? "" : "Warning: s.wav is " + missing +
                                                            "; its restore will report it as incomplete.\n");
        for (const std::string flags : {"", "-cin"}) {
            std::filesystem::remove(dir / "out.wav");
            const RunResult restored = run(flags + " s.qo out.wav", flags.empty() ? "" : "s.qo");
            EXPECT_EQ(restored.status, c.missing == 0 ? 0 : 1) << flags;
            if (c.missing == 0) {
                EXPECT_EQ(restored.err, "") << flags;
                EXPECT_TRUE(readFileBytes((dir / "out.wav").string()) == c.wav) << flags;
            } else {
                // rfind with position 0 checks that the message begins the error output; more text
                // may follow.
                EXPECT_EQ(restored.err.rfind("\nError - the restored WAV is incomplete: it is " + missing + ".\n", 0),
                          0u)
                    << flags << ": " << restored.err;
            }
        }
    }
}

// A container whose stored checksum was changed still restores its samples to the output, warns
// about the mismatch and ends with status 1.
TEST_F(Program, ChecksumMismatchWarnsKeepsOutputAndFails) {
    place(testsupport::dataPath("real_tabla_mono.wav"), "a.wav");
    ASSERT_EQ(run("a.wav").status, 0);
    Bytes container = readFileBytes((dir / "a.qo").string());
    // The stored WAV header length, read at offset 12, gives where generation04's layout puts the
    // CRC. Flipping its lowest bit corrupts the checksum without touching the samples.
    const uint32_t stored = le32(container, 12);  // length of the stored WAV header
    container[generation04.headerLayout(stored).crc] ^= 0x01;
    testsupport::writeFileBytes((dir / "a.qo").string(), container);
    // What the restore left is said, wherever it went.
    const struct {
        const char* args;
        const char* note;
    } cases[] = {
        {"a.qo out.wav", "out.wav holds all 88200 samples, but they do not match their checksum."},
        {"-cout a.qo", "What was written to standard output does not match its checksum."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // The -cout case sends standard output to out.wav, so both cases compare the same file
        // afterwards.
        const bool toStandardOutput = std::string(c.args).rfind("-cout", 0) == 0;
        const RunResult r = toStandardOutput ? run(c.args, "", "out.wav") : run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Warning: CRC check failed!\n") + c.note + "\n(while restoring a.qo)\n\n");
        // Only the stored checksum was changed, so the kept output still matches the original WAV.
        EXPECT_TRUE(readFileBytes((dir / "out.wav").string()) == readFileBytes((dir / "a.wav").string()));
        std::filesystem::remove(dir / "out.wav");
    }
}

TEST_F(Program, ConsoleTextsOfBothDirections) {
    place(testsupport::dataPath("real_tabla_mono.wav"), "a.wav");
    const RunResult enc = run("a.wav");
    // The banner, a first empty bar and the full bar followed by the closing line are checked
    // separately, since the sizes and times between them vary.
    EXPECT_TRUE(contains(enc.out, "\nQo Compresser\nVersion 0.4"));
    EXPECT_TRUE(contains(enc.out, " (inf%) \rEncoding a.wav [........................]"));
    EXPECT_TRUE(contains(enc.out, "\rEncoding a.wav [************************]\rFinished a.wav - size: "));
    EXPECT_TRUE(contains(enc.out, "s\n")) << enc.out;
    // A compression from standard input names its input as the command line gives it.
    const RunResult given = run("-cin -overwrite x.wav", "a.wav");
    EXPECT_TRUE(contains(given.out, "\rEncoding x.wav [************************]\rFinished x.wav - size: "))
        << given.out;
    const RunResult dec = run("a.qo b.wav");
    EXPECT_TRUE(contains(dec.out, "\rDecoding a.qo [************************]\rFinished a.qo - time taken: "));
    // The closing line ends with the seconds' "s" and eight spaces before the newline.
    EXPECT_EQ(dec.out.substr(dec.out.size() - 10), "s        \n");
    // A restore from standard input names it so in its progress and closing lines.
    const RunResult piped = run("-cin -overwrite a.qo b.wav", "a.qo");
    EXPECT_TRUE(contains(piped.out, "\rDecoding standard input [************************]\rFinished standard input - "))
        << piped.out;
    // With -cout the console stays silent: nothing but the WAV data may reach standard output.
    const RunResult quiet = run("-cout -overwrite a.wav");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
}

TEST_F(Program, ChannelWarningsAndPadValue) {
    // Three values over two channels give the odd-count warning. The file still compresses with
    // status 0, and it is restored below.
    testsupport::writeFileBytes((dir / "odd.wav").string(), canonicalWav(2, {100, -200, 300}));
    const RunResult odd = run("odd.wav");
    EXPECT_EQ(odd.status, 0);
    EXPECT_EQ(odd.err, "Warning: wav file is stereo but has odd number of samples!\n(while compressing odd.wav)\n");
    place(testsupport::dataPath("small_edge_3ch_16bit.wav"), "three.wav");
    const RunResult three = run("three.wav");
    EXPECT_EQ(three.status, 0);
    EXPECT_EQ(three.err,
              "Warning: wav file contains more than 2 channels - only mono or stereo currently supported!\n"
              "(while compressing three.wav)\n");
    ASSERT_EQ(run("odd.qo odd2.wav").status, 0);
    // The restore of the odd-count file must equal the input byte for byte.
    EXPECT_TRUE(readFileBytes((dir / "odd2.wav").string()) == readFileBytes((dir / "odd.wav").string()));
}

// -debug writes debugenc.txt when compressing and debugdec.txt when restoring. Both must have the
// report layout, and their Layer lines must agree line for line.
TEST_F(Program, DebugReportsAgreeLayerByLayer) {
    place(testsupport::dataPath("real_bass_st.wav"), "a.wav");
    ASSERT_EQ(run("-debug a.wav").status, 0);
    ASSERT_EQ(run("-debug a.qo b.wav").status, 0);
    const std::string enc = slurp("debugenc.txt"), dec = slurp("debugdec.txt");
    for (const std::string* report : {&enc, &dec}) {
        EXPECT_EQ(report->rfind("Debug information ...\n\n", 0), 0u);
        EXPECT_TRUE(contains(*report, "\nProfiling information ...\n\n"));
        EXPECT_TRUE(contains(*report, "\neverything: "));
        EXPECT_EQ(report->substr(report->size() - 2), "\n\n");
    }
    // Collects, in order, only the lines that start with "Layer ".
    auto layers = [](const std::string& report) {
        std::string lines;
        std::istringstream in(report);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("Layer ", 0) == 0) lines += line + "\n";
        return lines;
    };
    // Layers -1 and 5 must be among them, so an empty or partial list cannot pass the comparison
    // below.
    EXPECT_TRUE(contains(layers(enc), "Layer -1 budget-crc: "));
    EXPECT_TRUE(contains(layers(enc), "Layer 5 budget-crc: "));
    EXPECT_EQ(layers(enc), layers(dec));
}

}  // namespace
