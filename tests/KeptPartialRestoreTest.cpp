// What a restore that meets damaged coded data leaves behind. The decoder finds
// damage only some way after it begins, up to the end of its coding segment, so
// a kept file ends where the segment the damage was found in begins, or where the
// segment before it begins when the damage was found at a segment's start. The
// checksum covers every sample, so the kept samples are unchecked, and the message
// says so. Output that cannot be cut back says from which sample on it may be wrong.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "OldContainerWriter.h"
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

    // Where coding segment s >= 1 of a seekable container of generation g starts.
    static size_t segmentStart(const Bytes& container, const Generation& g, size_t s) {
        const int64_t storedHeader = g.hasTrailer ? le32(container, 12) : 24;
        return le32(container, static_cast<size_t>(g.headerLayout(storedHeader).seekTable) + 4 * (s - 1));
    }

    // Sample values per coding segment of a seekable container of generation g.
    static size_t segmentValues(const Generation& g) { return static_cast<size_t>(g.seekInterval * g.blockSize); }

    // The original's first count sample values, as bytes.
    Bytes originalSamples(size_t count) const {
        return Bytes(wav.begin() + 44, wav.begin() + 44 + static_cast<std::ptrdiff_t>(2 * count));
    }

    Bytes wav;
    Bytes seekable;
    std::vector<size_t> starts;  // where each coding segment of seekable starts
};

TEST_F(KeptPartialRestore, KeptFileEndsWhereTheDamagedSegmentBegins) {
    const std::string total =
        " of " + std::to_string(kValues) + " samples, which could not be checked against the checksum.\n";
    // The same audio written as one segment, and where that segment starts.
    const Bytes oneSegment = compress("n", wav, "-noseek");
    const size_t oneStart = generation04.headerLayout(le32(oneSegment, 12)).firstSegment(0);
    // The flips in the second segment marked "a block later" are found only in the
    // block after the one they damage. Damage found in a segment's first block may
    // have begun in the segment before, which is doubted too.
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
        {"second segment's first byte, found in its first block", seekable, starts[1], 0x01, "", 0},
        {"third segment, found in its first block", seekable, starts[2] + 13222, 0x01, "", kSegment * kBlock},
        {"third segment, found in its first block, read in order", seekable, starts[2] + 13222, 0x01, "-cin",
         kSegment * kBlock},
        {"third segment, found in its second block", seekable, starts[2] + 50000, 0x01, "", 2 * kSegment * kBlock},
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
        {"standard output, found in the segment's first block", starts[1], "-cout d.qo",
         "What was written to standard output is incomplete, and the samples from sample 0 on may be wrong.\n"},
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

// The last segment's end is checked against the trailer offset once its samples are
// known not to match their checksum: coded data that ends elsewhere was damaged in
// that segment, which is doubted with the one before it, as at any other segment's
// end, wherever the damaged offset points.
TEST_F(KeptPartialRestore, DamageFoundAtTheEndOfTheLastSegmentDoubtsIt) {
    // Where the trailer offset of a container of k seek entries stands.
    const auto offsetField = [](const Bytes& container, int32_t k) {
        return static_cast<size_t>(generation04.headerLayout(le32(container, 12)).trailerOffset(k));
    };
    const size_t end = le32(seekable, offsetField(seekable, 2));
    // One byte more in the last segment's coded data, 1000 bytes before its end.
    const auto inserted = [](Bytes container, size_t where) {
        container.insert(container.begin() + static_cast<std::ptrdiff_t>(where), 0xFF);
        return container;
    };
    // One byte lost there, which leaves the offset past the end of the file.
    Bytes deleted = seekable;
    deleted.erase(deleted.begin() + static_cast<std::ptrdiff_t>(end - 1000));
    const Bytes oneSegment = compress("n", wav, "-noseek");
    const size_t oneEnd = le32(oneSegment, offsetField(oneSegment, 0));
    // The stored checksum and the trailer offset both damaged.
    Bytes bothDamaged = seekable;
    const size_t crc = static_cast<size_t>(generation04.headerLayout(le32(seekable, 12)).crc);
    testsupport::put32(bothDamaged, crc, le32(seekable, crc) ^ 1);
    testsupport::put32(bothDamaged, offsetField(seekable, 2), static_cast<uint32_t>(seekable.size() + 1));
    const std::string warning = "\nWarning: CRC check failed!\n";
    const std::string kept = "The restore is incomplete: d.wav holds only the first " +
                             std::to_string(kSegment * kBlock) + " of " + std::to_string(kValues) +
                             " samples, which could not be checked against the checksum.\n";
    const struct {
        const char* what;
        Bytes container;
        std::string args;
        std::string err;
        size_t keptValues;
    } cases[] = {
        {"from a file", inserted(seekable, end - 1000), "d.qo d.wav",
         warning + "Input data corrupt\n" + kept + "(while restoring d.qo)\n", kSegment * kBlock},
        {"from standard input", inserted(seekable, end - 1000), "-cin d.qo d.wav",
         warning + "Input data corrupt\n" + kept + "(while restoring standard input)\n", kSegment * kBlock},
        {"a byte lost, from a file", deleted, "d.qo d.wav",
         warning + "Input data corrupt\n" + kept + "(while restoring d.qo)\n", kSegment * kBlock},
        {"a byte lost, from standard input", deleted, "-cin d.qo d.wav",
         warning + "Input data corrupt\n" + kept + "(while restoring standard input)\n", kSegment * kBlock},
        {"to standard output", inserted(seekable, end - 1000), "-cout d.qo",
         warning + "Input data corrupt\nWhat was written to standard output is incomplete, and the samples from sample " +
             std::to_string(kSegment * kBlock) + " on may be wrong.\n(while restoring d.qo)\n",
         0},
        // Found before the end, as the decoding failed: the samples were not all restored.
        {"one segment", inserted(oneSegment, oneEnd - 1000), "d.qo d.wav",
         "\nInput data corrupt\nNothing was kept under the name d.wav.\n(while restoring d.qo)\n", 0},
        // Samples that fail their checksum tell of damaged coded data, not of a damaged
        // offset, wherever the offset points: past the end of the file too, as where
        // bytes were lost from the coded data. A stream is not read on to find its end.
        {"checksum and trailer offset past the end", bothDamaged, "d.qo d.wav",
         warning + "Input data corrupt\n" + kept + "(while restoring d.qo)\n", kSegment * kBlock},
        {"checksum and trailer offset past the end, from standard input", bothDamaged, "-cin d.qo d.wav",
         warning + "Input data corrupt\n" + kept + "(while restoring standard input)\n", kSegment * kBlock},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("d.qo", c.container);
        std::filesystem::remove(dir / "d.wav");
        const bool cin = contains(c.args, "-cin");
        const RunResult r = run(c.args, cin ? "d.qo" : "", contains(c.args, "-cout") ? "got.wav" : "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        if (c.keptValues == 0) continue;
        const Bytes restored = bytes("d.wav");
        ASSERT_GE(restored.size(), 44 + 2 * c.keptValues);
        const auto samples = restored.begin() + 44;
        EXPECT_TRUE(std::equal(samples, samples + static_cast<std::ptrdiff_t>(2 * c.keptValues),
                               originalSamples(c.keptValues).begin()));
    }
}

// A burst over a coding segment's start damages the last bytes of the segment
// before it too, and those decode without an error: the damage is found at the
// segment's start (here in every generation, normal and -high), and the segment
// before is doubted too. A kept file ends where that segment begins and holds the
// original's samples, or nothing is kept, from a file and from standard input
// alike; standard output says from that segment's first sample on that what it
// received may be wrong.
TEST_F(KeptPartialRestore, BurstOverASegmentStartDoubtsTheSegmentBefore) {
    const oldcontainer::WavParts parts = oldcontainer::splitWav(wav);
    const struct {
        const char* what;
        Bytes container;
        const Generation& generation;
        size_t segment;  // the one whose start the burst lies over
    } containers[] = {
        {"generation 04", seekable, generation04, 2},
        {"generation 04, -high", compress("h", wav, "-high"), generation04, 2},
        {"generation 03", oldcontainer::writeOldContainer(parts, {3, true, 0, std::nullopt}), generation03, 1},
        {"generation 02", oldcontainer::writeOldContainer(parts, {2, true, 0, std::nullopt}), generation02, 1},
    };
    for (const auto& c : containers) {
        // 16 bytes of 0x0F, 8 of them before the segment's start.
        Bytes damaged = c.container;
        const auto start =
            damaged.begin() + static_cast<std::ptrdiff_t>(segmentStart(c.container, c.generation, c.segment));
        std::fill(start - 8, start + 8, 0x0F);
        put("d.qo", damaged);
        // The samples of the segments before the one before the burst.
        const size_t kept = (c.segment - 1) * segmentValues(c.generation);
        for (const std::string door : {"", "-cin", "-cinout"}) {
            SCOPED_TRACE(std::string(c.what) + (door.empty() ? ", from a file" : ", " + door));
            std::filesystem::remove(dir / "d.wav");
            const bool console = door == "-cinout";
            const RunResult r =
                console ? run(door, "d.qo", "d.wav") : run(door + " d.qo d.wav", door.empty() ? "" : "d.qo");
            EXPECT_EQ(r.status, 1);
            std::string left = "Nothing was kept under the name d.wav.";
            if (kept > 0)
                left = "The restore is incomplete: d.wav holds only the first " + std::to_string(kept) + " of " +
                       std::to_string(kValues) + " samples, which could not be checked against the checksum.";
            if (console)
                left = "What was written to standard output is incomplete, and the samples from sample " +
                       std::to_string(kept) + " on may be wrong.";
            const std::string input = door.empty() ? "d.qo" : "standard input";
            EXPECT_TRUE(contains(r.err, "\n" + left + "\n(while restoring " + input + ")\n")) << r.err;
            if (!console && kept == 0) {
                EXPECT_FALSE(exists("d.wav"));
                continue;
            }
            const Bytes got = bytes("d.wav");
            if (!console) {
                EXPECT_EQ(got.size(), 44 + 2 * kept);
            }
            ASSERT_GE(got.size(), 44 + 2 * kept);
            EXPECT_TRUE(std::equal(got.begin() + 44, got.begin() + 44 + static_cast<std::ptrdiff_t>(2 * kept),
                                   originalSamples(kept).begin()))
                << "the samples before the doubted segment are the original's";
        }
    }
}

// A burst of 0xFF over the start of a generation-03 container's second coding
// segment decodes without an error to the end of the file, and its trailer offset
// matches, but the coded data of the segment it lies in no longer ends where the
// next segment starts. That ends the restore there, before a sample of the segment
// after goes out, and doubts that segment and the one before it, whose last bytes
// the burst damaged too: nothing is kept, from a file and from standard input, and
// standard output is told that every sample it received may be wrong.
TEST_F(KeptPartialRestore, SegmentEndingElsewhereThanTheNextStartsDoubtsItAndTheOneBefore) {
    Bytes damaged = oldcontainer::writeOldContainer(oldcontainer::splitWav(wav), {3, true, 0, std::nullopt});
    const auto start = damaged.begin() + static_cast<std::ptrdiff_t>(segmentStart(damaged, generation03, 1));
    std::fill(start - 8, start + 8, 0xFF);
    put("d.qo", damaged);
    const std::string unableToSeek = "\nUnable to seek - corrupt input file?\n";
    for (const std::string door : {"", "-cin", "-cinout"}) {
        SCOPED_TRACE(door.empty() ? "from a file" : door);
        std::filesystem::remove(dir / "d.wav");
        const RunResult r = door == "-cinout" ? run(door, "d.qo", "d.wav")
                                              : run(door + " d.qo d.wav", door.empty() ? "" : "d.qo");
        EXPECT_EQ(r.status, 1);
        if (door == "-cinout") {
            EXPECT_EQ(r.err, unableToSeek +
                                 "What was written to standard output is incomplete, and the samples from sample 0 "
                                 "on may be wrong.\n(while restoring standard input)\n");
            EXPECT_LE(bytes("d.wav").size(), 44 + 2 * segmentValues(generation03) * 2) << "nothing past the segment";
            continue;
        }
        EXPECT_EQ(r.err, unableToSeek + "Nothing was kept under the name d.wav.\n(while restoring " +
                             (door.empty() ? "d.qo" : "standard input") + ")\n");
        EXPECT_FALSE(exists("d.wav"));
    }
}

// A container only cut short is no damage: the bytes before its end are as
// written, so the kept file ends where the segment the input ended in begins,
// from a file and from standard input alike. Here a flip near the first segment's
// end decodes without an error; the checksum that would show it covers every
// sample, so the message says the kept samples are unchecked.
TEST_F(KeptPartialRestore, CutContainerKeepsUncheckedSamplesUpToTheSegmentItEndedIn) {
    const oldcontainer::WavParts parts = oldcontainer::splitWav(wav);
    const struct {
        const char* what;
        Bytes container;
        const Generation& generation;
    } containers[] = {
        {"generation 04", seekable, generation04},
        {"generation 03", oldcontainer::writeOldContainer(parts, {3, true, 0, std::nullopt}), generation03},
        {"generation 02", oldcontainer::writeOldContainer(parts, {2, true, 0, std::nullopt}), generation02},
    };
    for (const auto& c : containers) {
        // A flip 20 bytes before the second segment, and the end 100 bytes into the third.
        const size_t end = segmentStart(c.container, c.generation, 2) + 100;
        Bytes damaged(c.container.begin(), c.container.begin() + static_cast<std::ptrdiff_t>(end));
        damaged.at(segmentStart(c.container, c.generation, 1) - 20) ^= 0x01;
        put("d.qo", damaged);
        const size_t kept = 2 * segmentValues(c.generation);
        for (const std::string door : {"", "-cin"}) {
            SCOPED_TRACE(std::string(c.what) + (door.empty() ? ", from a file" : ", from standard input"));
            std::filesystem::remove(dir / "d.wav");
            const RunResult r = run(door + " d.qo d.wav", door.empty() ? "" : "d.qo");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "\nError - unexpected end of file.\nThe restore is incomplete: d.wav holds only the first " +
                                 std::to_string(kept) + " of " + std::to_string(kValues) +
                                 " samples, which could not be checked against the checksum.\n(while restoring " +
                                 (door.empty() ? "d.qo" : "standard input") + ")\n");
            EXPECT_EQ(bytes("d.wav").size(), 44 + 2 * kept);
        }
    }
}

}  // namespace
}  // namespace outputtests
