#include "container/ContainerReader.h"

#include <algorithm>
#include <cstdio>

#include "container/Wav.h"
#include "entropy/SegmentDecoder.h"
#include "foundation/Arith.h"
#include "foundation/Error.h"
#include "foundation/Names.h"
#include "foundation/Options.h"
#include "foundation/Registry.h"
#include "pipeline/PredictorChain.h"
#include "pipeline/TransformerCombiner.h"

namespace {

// Pieces in which header bytes, skipped bytes and the trailer pass through memory,
// so that no number read from a container decides the size of an allocation.
constexpr int32_t kPiece = 1 << 16;

const std::string kUnableToSeek = "Unable to seek - corrupt input file?";

// The largest sample count the compressor writes: its data chunk, twice the count,
// stays below 2 GB.
constexpr int32_t kMaxSampleCount = INT32_MAX / 2;

}  // namespace

ContainerReader::ContainerReader(const std::string& name) : file(name), fileName(name) {
    readContainerHeader();
}

ContainerReader::~ContainerReader() { releaseSegment(); }

Error ContainerReader::damagedHeaderError() const {
    return Error("Error - file " + inputName(fileName) + " has a damaged header.", Error::Subject::input);
}

void ContainerReader::damagedHeader() const { throw damagedHeaderError(); }

// A container shorter than its header is cut: the end of the input is told before
// anything that its missing bytes would decide. The magic alone is judged on the
// bytes there: two that are not "QO" are no container, and a whole magic of another
// generation is another program's.
void ContainerReader::readContainerHeader() {
    initPow2Table();
    riffHeader.assign(12, '\0');
    const int32_t got = file.read(riffHeader.data(), 12);
    if ((got >= 1 && riffHeader[0] != 'Q') || (got >= 2 && riffHeader[1] != 'O'))
        throw Error("Error - file " + inputName(fileName) + " does not appear to be in .qo format!",
                    Error::Subject::input);
    if (got < 4) file.throwEndOfInput();
    for (const Generation* g : {&generation02, &generation03, &generation04})
        if (riffHeader.compare(0, 4, g->magic) == 0) gen = g;
    if (gen == nullptr)
        throw Error("Error - file " + inputName(fileName) +
                    " appears to compressed by a different version of Qo.\nVisit "
                    "the qo project page to retrieve the latest version.",
                    Error::Subject::input);
    if (got < 12) file.throwEndOfInput();
    // The compressor reads RIFF/WAVE files only.
    if (riffHeader.compare(8, 4, "WAVE") != 0) damagedHeader();
    version = gen->version;
    riffHeader.replace(0, 4, "RIFF");

    // A stored length beyond the input's end cannot be told from a cut within the
    // stored header, so it ends there, from a file as from a stream.
    int32_t storedLength = WavHeaderWalk::kFormatChunkStart;
    if (gen->hasTrailer) {
        storedLength = file.readInt32();
        if (storedLength < WavHeaderWalk::kFormatChunkStart) damagedHeader();
    }
    restHeader.clear();
    for (int32_t done = 0; done < storedLength;) {
        const int32_t piece = std::min(kPiece, storedLength - done);
        restHeader.resize(static_cast<size_t>(done + piece));
        file.readWhole(restHeader.data() + done, piece);
        done += piece;
    }
    checkStoredHeader(restHeader, !gen->hasTrailer, damagedHeaderError());
    const HeaderLayout layout = gen->headerLayout(storedLength);

    sampleCount = file.readInt32();
    if (sampleCount < 0 || sampleCount > kMaxSampleCount) damagedHeader();
    const int32_t flags = file.readInt8();
    seekable = (flags & 1) != 0;
    high = (flags & 2) != 0;
    storedCrc = static_cast<uint32_t>(file.readInt32());
    channels = fmtChannels(restHeader);
    blockCount = gen->blockCount(sampleCount);

    const int32_t entries = gen->seekEntryCount(blockCount, seekable);
    seekTable.assign(1, 0);
    for (int32_t s = 0; s < entries; ++s) seekTable.push_back(static_cast<uint32_t>(file.readInt32()));
    seekTable[0] = layout.firstSegment(entries);
    segmentStart = seekTable[0];
    // Generation 02 has no trailer offset: its block data follows the seek table.
    if (gen->hasTrailer) trailerOffset = static_cast<uint32_t>(file.readInt32());
}

void ContainerReader::releaseSegment() {
    segment.reset();
}

void ContainerReader::positionAtSegment(int32_t segment) {
    const int64_t target = seekTable.at(static_cast<size_t>(segment));
    // A segment starts after the header and before the end of the file. One that
    // lies past the end is where a file cut short ends.
    if (target < seekTable[0]) throw Error(kUnableToSeek);
    if (file.length() >= 0 && target > file.length())
        throw Error(kUnableToSeek, Error::Subject::other, Error::Cause::inputEnded);
    segmentStart = target;
    if (!file.sequential()) {
        // On the descriptor opened first: what the name stands for by now does not matter.
        if (!file.restartAt(target) || file.tell() != target) throw Error(kUnableToSeek);
        return;
    }
    // A range decoder takes its bytes straight from the stream, past the history, so
    // in generation 04 the bytes behind a segment's end cannot be delivered again;
    // an intact stream stands right at the next segment's start.
    if (version == 4 && target < file.byteCount) throw Error(kUnableToSeek);
    if (!stepBackTo(target)) throw Error(kUnableToSeek);
    const int64_t ahead = std::max<int64_t>(target - file.byteCount, 0);
    std::vector<char> skipped(static_cast<size_t>(std::min<int64_t>(kPiece, ahead)));
    for (int64_t left = ahead; left > 0;) {
        const int32_t piece = static_cast<int32_t>(std::min<int64_t>(kPiece, left));
        file.read(skipped.data(), piece);
        left -= piece;
    }
}

// On an input read in order: a target at or behind the bytes taken is reached by
// delivering them again from the history. False when the history does not reach back
// so far; a target ahead is left for the caller to skip to, from the bytes taken on
// (bytes still due again from an earlier step back lie behind it).
bool ContainerReader::stepBackTo(int64_t target) {
    return file.replayLast(std::max<int64_t>(file.byteCount - target, 0));
}

void ContainerReader::entropyDecodeBlock(SampleBlock& samples, int32_t count, bool key) {
    if (key) releaseSegment();
    if (!segment) segment = std::make_unique<SegmentDecoder>(file, version, channels);
    segment->model().decodeResiduals(samples, count);
}

void ContainerReader::readBlock(SampleBlock& samples, int32_t i) {
    blockAsked = i;
    const bool key = gen->isKeyBlock(i, seekable);
    if (key) {
        // A file is sought to the segment's start, so its end met there leaves the
        // segment before as it was; an input read in order checks that segment's
        // end here (firstDoubtedSample).
        if (!file.sequential()) segmentFirstBlock = i;
        positionAtSegment(seekable ? i / gen->seekInterval : 0);
        segmentFirstBlock = i;
    }
    const int32_t count = gen->blockLength(i, sampleCount);
    // Generation 04 stores a pad value after an odd-length block of a file that is
    // not mono. The older generations' stereo models and inverse mid/side
    // transforms work on whole pairs only, so such a block is decoded with one
    // value more there too; the extra value is dropped like the pad value.
    const bool padded = hasPadValue(channels, count);
    startTimer("Entropy Coding");
    entropyDecodeBlock(samples, padded ? count + 1 : count, key);
    stopTimer("Entropy Coding");
    // A bit coder reads ahead and decodes the bytes that stand for those past the end
    // of its input: a segment whose coded data runs past that end is cut, whether
    // the next segment's start would be sought there or the trailer's. Coded data
    // that ends within the input but not where the next segment starts is damage in
    // this segment, found while it is still the one being decoded.
    const bool segmentEnds = i == blockCount - 1 || gen->isKeyBlock(i + 1, seekable);
    if (segmentEnds && codedEnd() > (file.sequential() ? file.bytesTaken() : file.length())) file.throwEndOfInput();
    if (segmentEnds && i != blockCount - 1) checkSegmentEnd((i + 1) / gen->seekInterval);
    const StageList stages = buildPredictorChain(high, channels, key, version);
    TransformerCombiner(stages).inverseTransformFast(samples);
    if (padded) samples.pop_back();
}

// Generations 03 and 04 store where their coded data ends (the trailer offset), and
// their writers put each segment right after the one before: coded data that ends
// elsewhere than segment next starts is damage in the segment just decoded, which
// decoded without an error until here. Generation 02 stores no such end, so nothing
// tells that its segments lie back to back.
void ContainerReader::checkSegmentEnd(int32_t next) const {
    if (gen->hasTrailer && codedEnd() != seekTable.at(static_cast<size_t>(next)))
        throw Error(kUnableToSeek, Error::Subject::other, Error::Cause::wrongSegmentEnd);
}

int64_t ContainerReader::firstDoubtedSample(const Error& failure) const {
    // Key blocks after block 0 are those of a seekable container, every seekInterval blocks.
    const bool atSegmentStart = blockAsked > 0 && gen->isKeyBlock(blockAsked, seekable);
    int32_t first = segmentFirstBlock;
    if (failure.cause == Error::Cause::wrongSegmentEnd)
        first = std::max(segmentFirstBlock - gen->seekInterval, 0);
    else if (failure.cause != Error::Cause::inputEnded && atSegmentStart)
        first = blockAsked - gen->seekInterval;
    return int64_t{first} * gen->blockSize;
}

int64_t ContainerReader::copyTrailer(WavWriter& writer, bool samplesMatch) {
    // The trailer starts where the last segment's coded bytes end. Any other stored
    // offset is damage: copying from it would drop bytes of the trailer or append
    // coded bytes to the restored file. Samples that match their checksum tell that
    // the coded data is sound and the offset is not. Samples that do not tell of
    // damaged coded data: bytes lost from it or put into it move its end away from
    // the offset, past the end of the file too, in the last segment, which is doubted
    // as at the end of any other segment.
    const int64_t length = file.length();
    if (trailerOffset != codedEnd()) {
        if (samplesMatch) damagedTrailer();
        const Error damage("Input data corrupt", Error::Subject::other, Error::Cause::wrongSegmentEnd);
        writer.doubtFrom(firstDoubtedSample(damage));
        throw damage;
    }
    std::string piece;
    int64_t copied = 0;
    if (file.sequential()) {
        // The trailer is the rest of the stream from its offset on, which lies within
        // the bytes taken once every block is decoded: they are delivered again from
        // the history.
        if (trailerOffset > file.bytesTaken() || !stepBackTo(trailerOffset)) damagedTrailer();
        piece.resize(kPiece);
        for (int32_t got; (got = file.readTail(piece.data(), kPiece)) > 0; copied += got)
            writer.writeRawBytes(piece.substr(0, static_cast<size_t>(got)));
        return copied;
    }
    // Read through to the length the file had when it was opened: a file cut
    // meanwhile ends in an Error, never in zeros.
    if (!file.restartAt(trailerOffset)) damagedTrailer();
    for (int64_t left = length - trailerOffset; left > 0; left -= static_cast<int64_t>(piece.size())) {
        piece.resize(static_cast<size_t>(std::min<int64_t>(kPiece, left)));
        file.read(piece.data(), static_cast<int32_t>(piece.size()));
        writer.writeRawBytes(piece);
        copied += static_cast<int64_t>(piece.size());
    }
    return copied;
}

// Where the coded data read so far ends: right after the header before any block.
int64_t ContainerReader::codedEnd() const {
    return segment ? segment->codedEnd(segmentStart) : file.position();
}

void ContainerReader::damagedTrailer() const {
    throw Error("Error - file " + inputName(fileName) +
                " has a damaged trailer offset; the trailer was not restored.",
                Error::Subject::input);
}
