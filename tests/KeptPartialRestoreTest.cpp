// What a restore that meets damaged coded data leaves behind. The decoder finds
// damage only some way after it begins, up to the end of its coding segment, so
// a kept file ends where the segment the damage was found in begins: each of its
// samples is the original's. Output that cannot be cut back says from which sample
// on it may be wrong.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "OutputSafety.h"
#include "container/ContainerFormat.h"

namespace outputtests {
namespace {

constexpr size_t kBlock = 61440;   // sample values per block
constexpr size_t kSegment = 19;    // blocks per coding segment
// Three coding segments, the last one short.
constexpr size_t kValues = (2 * kSegment + 1) * kBlock + 3000;

class KeptPartialRestore : public OutputSafety {
protected:
    void SetUp() override {
        OutputSafety::SetUp();
        if (testing::Test::IsSkipped()) return;  // qo cannot be started here
        wav = stereoWav(kValues);
        seekable = compress("c", wav);
        const HeaderLayout at = generation04.headerLayout(le32(seekable, 12));
        const size_t seekTable = at.seekTable;
        starts = {static_cast<size_t>(at.firstSegment(2)), le32(seekable, seekTable), le32(seekable, seekTable + 4)};
    }

    // Writes the container with the bits of mask flipped in its byte at as d.qo.
    void putDamaged(const Bytes& container, size_t at, uint8_t mask) {
        Bytes damaged = container;
        damaged.at(at) ^= mask;
        put("d.qo", damaged);
    }

    // The original's first count sample values, as bytes.
    Bytes originalSamples(size_t count) const {
        return Bytes(wav.begin() + 44, wav.begin() + 44 + static_cast<std::ptrdiff_t>(2 * count));
    }

    Bytes wav;
    Bytes seekable;
    std::vector<size_t> starts;  // where each coding segment of seekable starts
};

TEST_F(KeptPartialRestore, KeptFileEndsWhereTheDamagedSegmentBegins) {
    const std::string total = " of " + std::to_string(kValues) + " samples.\n";
    // The same audio written as one segment, and where that segment starts.
    const Bytes oneSegment = compress("n", wav, "-noseek");
    const size_t oneStart = generation04.headerLayout(le32(oneSegment, 12)).firstSegment(0);
    // The flips in the second segment marked "a block later" are found only in the
    // block after the one they damage; "at once" is found in the block it damages.
    const struct {
        const char* what;
        const Bytes& container;
        size_t at;
        uint8_t mask;
        std::string flags;
        size_t kept;  // sample values kept; 0: nothing
    } cases[] = {
        {"second segment, found a block later", seekable, starts[1] + 383452, 0x01, "", kSegment * kBlock},
        {"second segment, found a block later, read in order", seekable, starts[1] + 605136, 0x40, "-cin",
         kSegment * kBlock},
        {"second segment, found a block later, without header", seekable, starts[1] + 383452, 0x01, "-nohead",
         kSegment * kBlock},
        {"second segment, found at once", seekable, starts[1], 0x01, "", kSegment * kBlock},
        {"third segment", seekable, starts[2] + 13222, 0x01, "", 2 * kSegment * kBlock},
        {"third segment, read in order", seekable, starts[2] + 13222, 0x01, "-cin", 2 * kSegment * kBlock},
        {"first segment", seekable, starts[0] + 1000, 0x01, "", 0},
        {"one segment, found a block later", oneSegment, oneStart + 1319425, 0x01, "", 0},
        {"one segment, near the end", oneSegment, oneStart + 1849947, 0x01, "-cin", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        putDamaged(c.container, c.at, c.mask);
        std::filesystem::remove(dir / "d.wav");
        const RunResult r = run(c.flags + " d.qo d.wav", c.flags == "-cin" ? "d.qo" : "");
        EXPECT_EQ(r.status, 1);
        const std::string input = c.flags == "-cin" ? "standard input" : "d.qo";
        if (c.kept == 0) {
            EXPECT_EQ(r.err, "\nInput data corrupt\nNothing was kept under the name d.wav.\n(while restoring " + input +
                                 ")\n");
            EXPECT_FALSE(exists("d.wav"));
            continue;
        }
        EXPECT_EQ(r.err, "\nInput data corrupt\nThe restore is incomplete: d.wav holds only the first " +
                             std::to_string(c.kept) + total + "(while restoring " + input + ")\n");
        const Bytes kept = bytes("d.wav");
        const size_t header = c.flags == "-nohead" ? 0 : 44;
        EXPECT_EQ(kept.size(), header + 2 * c.kept);
        if (kept.size() != header + 2 * c.kept) continue;
        EXPECT_TRUE(std::equal(kept.begin() + static_cast<std::ptrdiff_t>(header), kept.end(),
                               originalSamples(c.kept).begin()))
            << "the kept samples are the original's";
        if (header == 0) continue;
        EXPECT_EQ(le32(kept, 4), kept.size() - 8) << "RIFF size";
        EXPECT_EQ(le32(kept, 40), 2 * c.kept) << "data size";
    }
}

// Standard output and a FIFO keep what was written: the message says from which
// sample on it may be wrong, where any sample of the damaged segment went out.
TEST_F(KeptPartialRestore, OutputThatCannotBeCutBackSaysFromWhichSampleOnItMayBeWrong) {
    const std::string from = ", and the samples from sample " + std::to_string(kSegment * kBlock) + " on may be wrong.\n";
    ASSERT_EQ(::mkfifo((dir / "p.wav").c_str(), 0600), 0);
    const struct {
        const char* what;
        size_t at;
        std::string args;
        std::string note;
    } cases[] = {
        {"standard output, found a block later", starts[1] + 383452, "-cout d.qo",
         "What was written to standard output is incomplete" + from},
        {"standard output, found at once", starts[1], "-cout d.qo",
         "What was written to standard output is incomplete.\n"},
        {"a FIFO, found a block later", starts[1] + 383452, "-overwrite d.qo p.wav",
         "What was written to p.wav is incomplete" + from},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        putDamaged(seekable, c.at, 0x01);
        std::filesystem::remove(dir / "got.wav");
        const bool fifo = contains(c.args, "p.wav");
        launcher = fifo ? "(cat p.wav > got.wav &); timeout 60" : "timeout 60";
        const RunResult r = run(c.args, "", fifo ? "" : "got.wav");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "\nInput data corrupt\n" + c.note + "(while restoring d.qo)\n");
        // The samples before the damaged segment went out as they were.
        const size_t expected = 44 + 2 * kSegment * kBlock;
        for (int i = 0; i < 1000 && bytes("got.wav").size() < expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const Bytes got = bytes("got.wav");
        ASSERT_GE(got.size(), expected);
        EXPECT_TRUE(std::equal(got.begin() + 44, got.begin() + static_cast<std::ptrdiff_t>(expected),
                               originalSamples(kSegment * kBlock).begin()));
    }
}

}  // namespace
}  // namespace outputtests
