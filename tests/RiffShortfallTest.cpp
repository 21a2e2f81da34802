// WAV files whose RIFF size claims more than they hold, through the "qo" binary.
// Writers leave such sizes with every chunk whole, and the restore must give those
// bytes back as they were; only a restore that ends inside a chunk is incomplete.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "OldContainerWriter.h"
#include "OutputSafety.h"

namespace outputtests {
namespace {

// Every case compresses wav, cuts cut bytes off the end of the container and
// restores it. missing is what the restore reports short of the RIFF size; 0 means
// the restore is complete and gives back wav without the bytes cut, unchanged.
struct ShortfallCase {
    std::string what;
    Bytes wav;
    size_t cut;
    size_t missing;
};

Bytes withRiffSize(Bytes wav, uint32_t size) {
    testsupport::put32(wav, 4, size);
    return wav;
}

std::string shortfall(size_t missing) {
    return std::to_string(missing) + (missing == 1 ? " byte" : " bytes") + " shorter than its RIFF header gives";
}

TEST_F(OutputSafety, RiffSizeClaimingMoreIsIncompleteOnlyWhereAChunkIsCut) {
    const testsupport::Pcm pcm = testsupport::loadPcm16(testsupport::dataPath("real_bass_st.wav"));
    const std::vector<int16_t> samples(pcm.samples.begin(), pcm.samples.begin() + 3000);
    const Bytes list = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'a', 'b', 'c', 'd'};
    const Bytes note = {'n', 'o', 't', 'e', 3, 0, 0, 0, 'x', 'y', 'z'};  // odd: a pad byte is due
    Bytes chunks = list;
    chunks.insert(chunks.end(), note.begin(), note.end());
    const Bytes unpadded = testsupport::canonicalWav(2, samples, {}, chunks);
    chunks.push_back(0);
    const Bytes wellFormed = testsupport::canonicalWav(2, samples, {}, chunks);
    const auto size = [](const Bytes& wav) { return static_cast<uint32_t>(wav.size()); };
    const Bytes ownSize = withRiffSize(wellFormed, size(wellFormed));
    const Bytes padCounted = withRiffSize(unpadded, size(unpadded) + 1 - 8);
    const Bytes noLength = withRiffSize(wellFormed, 0xFFFFFFFFu);
    const Bytes noLengthCut(noLength.begin(), noLength.end() - 2);

    const ShortfallCase cases[] = {
        // Every chunk whole: the RIFF size is the writer's own.
        {"the file's own size in place of size - 8", ownSize, 0, 0},
        {"room claimed and never written", withRiffSize(wellFormed, size(wellFormed) - 8 + 4096), 0, 0},
        {"odd last chunk without its pad byte", padCounted, 0, 0},
        // A cut between two chunks cannot be told from the writer's own shortfall.
        {"cut exactly between two chunks", wellFormed, note.size() + 1, 0},
        {"own size, cut exactly between two chunks", ownSize, note.size() + 1, 0},
        // Ending inside a chunk is a cut.
        {"cut inside a chunk header", wellFormed, note.size() + 1 - 3, note.size() + 1 - 3},
        {"cut inside a chunk body", wellFormed, 2, 2},
        {"own size, cut inside a chunk body", ownSize, 2, 2 + 8},
        // The pad byte alone may be missing, not a byte of the body before it.
        {"odd last chunk without its pad byte, cut by one more byte", padCounted, 1, 2},
        // A size of 0xFFFFFFFF, as writers leave it that do not know the length, gives
        // none to fall short of: an end inside a chunk is no cut there.
        {"no length given, the file itself ending inside a chunk body", noLengthCut, 0, 0},
        {"no length given, cut inside a chunk body", noLength, 2, 0},
    };
    const Bytes old = {'o', 'l', 'd'};
    for (const ShortfallCase& c : cases) {
        put("s.wav", c.wav);
        const RunResult compressed = run("-overwrite s.wav s.qo");
        ASSERT_EQ(compressed.status, 0) << c.what;
        EXPECT_EQ(compressed.err, "") << c.what << ": an uncut file restores as it was";
        const Bytes container = bytes("s.qo");
        put("c.qo", Bytes(container.begin(), container.end() - static_cast<std::ptrdiff_t>(c.cut)));
        const Bytes expected(c.wav.begin(), c.wav.end() - static_cast<std::ptrdiff_t>(c.cut));
        for (const std::string flags : {"", "-cin"}) {
            for (const bool existing : {false, true}) {
                SCOPED_TRACE(c.what + " " + flags + (existing ? " over an existing file" : ""));
                std::filesystem::remove(dir / "out.wav");
                if (existing) put("out.wav", old);
                const RunResult r = run("-overwrite " + flags + " c.qo out.wav", flags.empty() ? "" : "c.qo");
                const Bytes out = bytes("out.wav");
                if (c.missing == 0) {
                    EXPECT_EQ(r.status, 0);
                    EXPECT_EQ(r.err, "");
                    EXPECT_TRUE(out == expected) << "restored byte for byte";
                    continue;
                }
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err.rfind("\nError - the restored WAV is incomplete: it is " + shortfall(c.missing) + ".\n", 0),
                          0u)
                    << r.err;
                if (existing) {
                    EXPECT_TRUE(out == old) << "an incomplete restore replaces no file";
                } else {
                    ASSERT_EQ(out.size(), expected.size());
                    EXPECT_TRUE(std::equal(out.begin() + 8, out.end(), expected.begin() + 8)) << "what came is kept";
                }
            }
        }
    }
}

}  // namespace
}  // namespace outputtests
