#include <cstdio>
#include <optional>
#include <string>

#include "container/ContainerFormat.h"
#include "container/ContainerReader.h"
#include "container/DebugReport.h"
#include "container/Drivers.h"
#include "container/Progress.h"
#include "container/Wav.h"
#include "foundation/Diagnostics.h"
#include "foundation/Error.h"
#include "foundation/Names.h"
#include "foundation/Options.h"
#include "foundation/Registry.h"

namespace {

const std::string kCrcWarning = "Warning: CRC check failed!";

// What a restore tells of its output: a complete one, whose samples did not
// match their checksum (the only complete one worth a note), or the remains of one
// that failed, which say so too where every sample was restored but did not match.
PendingOutput::Content restored(const WavWriter& writer, int32_t sampleCount, std::optional<bool> intact,
                                bool complete) {
    const std::string name = baseName(writer.name());
    const std::string all = name + " holds all " + std::to_string(sampleCount) + " samples";
    PendingOutput::Content content;
    content.remainsTold = true;
    content.matching = intact != false;
    if (intact == false) content.warning = kCrcWarning;
    if (complete || (intact == false && writer.samplesWritten() == sampleCount)) {
        content.held = all + ", but they do not match their checksum.";
    } else if (writer.samplesWritten() < sampleCount) {
        // The checksum covers every sample: what a restore that stopped early keeps is unchecked.
        content.held = "The restore is incomplete: " + name + " holds only the first " +
                       std::to_string(writer.samplesWritten()) + " of " + std::to_string(sampleCount) +
                       " samples, which could not be checked against the checksum.";
    } else {
        content.held = all + (writer.trailer().length() > 0 ? ", but not all of the chunks after them."
                                                            : ", without the chunks after them.");
    }
    if (writer.firstDoubted() >= 0)
        content.doubted = ", and the samples from sample " + std::to_string(writer.firstDoubted()) + " on may be wrong.";
    return content;
}

void restoreSamples(ContainerReader& reader, WavWriter& writer, const std::string& label, Crc32& crc) {
    if (headerMode) writer.writeWavHeader(reader.riffHeader, reader.restHeader, reader.sampleCount);
    SampleBlock samples;
    for (int32_t i = 0; i < reader.blockCount; ++i) {
        showProgress(i, reader.blockCount, label);
        try {
            reader.readBlock(samples, i);
        } catch (const Error& failure) {
            writer.doubtFrom(reader.firstDoubtedSample(failure));
            throw;
        }
        writer.writeWavSamples(samples);
        crc.updateSamples(samples.data(), samples.size());
    }
    showProgress(reader.blockCount, reader.blockCount, label);
}

// Copies the chunks that followed the samples; false where none are written. A
// failure of the chunks alone leaves every sample restored, so its message says
// so, and says whether they matched their checksum.
bool restoreTrailer(ContainerReader& reader, WavWriter& writer, bool intact) {
    if (reader.version < 3 || !headerMode) return false;
    try {
        reader.copyTrailer(writer, intact);
        return true;
    } catch (const Error& failure) {
        // Damaged coded data found at the end of the last segment puts samples in doubt.
        if (writer.firstDoubted() >= 0) throw;
        const std::string samples = intact ? "The samples are complete and match their checksum;"
                                           : "The samples are complete, but";
        throw failure.noted(samples + " the chunks after them were not restored.");
    }
}

// A restored WAV that ends inside a chunk, short of its RIFF size, is incomplete: the
// container was cut within the chunks after the samples (or the WAV compressed was
// cut already). Where every chunk is whole the restore is complete and its header
// stays as stored, whatever the RIFF size claims.
void checkRestoredLength(const ContainerReader& reader, const WavWriter& writer) {
    const int64_t missing =
        riffShortfall(reader.riffHeader, reader.restHeader, 2 * int64_t{reader.sampleCount}, writer.trailer());
    if (missing == 0) return;
    throw Error("Error - the restored WAV is incomplete: it is " + shortfallText(missing) + ".");
}

}  // namespace

bool decodeFile(const std::string& inName, const std::string& outName, RunFiles& files) {
    startTimer("everything");
    ContainerReader reader(inName);
    WavWriter writer(outName, files, reader.permissions());
    Crc32 crc;
    // Known once every sample is restored; a mismatch is said whatever follows.
    std::optional<bool> intact;
    PendingOutput& output = writer.destination();
    output.produce(
        [&] {
            restoreSamples(reader, writer, "Decoding " + displayName(inputName(inName)), crc);
            // Compared before the trailer is read, so that damaged samples are reported
            // whatever becomes of the trailer.
            intact = crc.value() == reader.storedCrc;
            if (restoreTrailer(reader, writer, *intact)) checkRestoredLength(reader, writer);
            writer.finish(*intact);
        },
        // Any failure of the restore ends here, whatever step it came from.
        [&] {
            writer.abandon();
            return restored(writer, reader.sampleCount, intact, false);
        });
    stopTimer("everything");

    if (!stdoutMode)
        std::printf("\rFinished %s - time taken: %.1fs        \n", baseName(inputName(inName)).c_str(),
                    static_cast<double>(timerTotals["everything"]) * 0.000001);
    if (intact == false) {
        const PendingOutput::Content content = restored(writer, reader.sampleCount, intact, true);
        printWarning(withNote(content.warning, output.leftNote(content)));
        printConsole(stderr, "\n");
    }
    if (debugMode) writeDebugReport(restoreReportName, files);
    return *intact;
}
