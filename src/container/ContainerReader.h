#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "container/ContainerFormat.h"
#include "entropy/BinaryFile.h"
#include "foundation/Error.h"
#include "pipeline/Transform.h"

class Error;
class SegmentDecoder;
class WavWriter;

// Reads a container of any generation: checks the header, then hands out the
// decoded samples block by block. At every key block it positions the stream at
// the segment's start (a seek in a file; a skip or a step back on an input that
// cannot seek, such as standard input or a FIFO)
// and starts a fresh model and coder there.
class ContainerReader {
public:
    explicit ContainerReader(const std::string& name);
    ~ContainerReader();
    ContainerReader(const ContainerReader&) = delete;
    ContainerReader& operator=(const ContainerReader&) = delete;

    void readContainerHeader();
    // Block i's samples. Blocks come in order; only key blocks may be asked for out of order.
    void readBlock(SampleBlock& samples, int32_t i);
    // Writes the bytes after the last coding segment and returns their count. A stored
    // trailer offset other than the end of the coded data is damage: of the offset
    // where the samples match their checksum; else of the coded data, which puts the
    // samples of the last segment (and the one before) in doubt in the writer.
    int64_t copyTrailer(WavWriter& writer, bool samplesMatch);
    // The first sample that the failure of the latest readBlock leaves in doubt.
    // Damage decodes without an error for a while before it is found, so it doubts
    // the coding segment being decoded. Found within the first block of segment
    // s >= 1 (an Error while positioning at its start or decoding its key block),
    // it doubts segment s-1 too: a burst over a segment's start begins in the last
    // bytes of the segment before, which decoded without an error. The input's end
    // (Error::Cause::inputEnded) is no damage: the bytes before it are as written,
    // so it doubts the segment being decoded only. Generations 03 and 04 check a
    // segment's end against the next segment's start at its last block: coded data
    // that ends elsewhere was damaged somewhere in that segment, which decoded without
    // an error, its first bytes included, so the segment before is doubted too. An
    // input read in order reaches a segment through the one before, whose end
    // generation 02 checks only there: until the stream stands at a segment's start,
    // the segment before is the one being decoded.
    int64_t firstDoubtedSample(const Error& failure) const;
    // The permission bits of the file read; none for standard input.
    std::optional<mode_t> permissions() const { return file.permissions(); }

    std::string riffHeader;  // the container's first 12 bytes with "RIFF" restored
    std::string restHeader;  // the stored WAV header chunks
    int channels = 0;
    int32_t sampleCount = 0;
    int32_t blockCount = 0;
    bool seekable = false;
    bool high = false;
    uint32_t storedCrc = 0;
    int version = 0;

private:
    void entropyDecodeBlock(SampleBlock& samples, int32_t count, bool key);
    void positionAtSegment(int32_t segment);
    bool stepBackTo(int64_t target);
    void checkSegmentEnd(int32_t next) const;
    int64_t codedEnd() const;
    void releaseSegment();
    Error damagedHeaderError() const;
    [[noreturn]] void damagedHeader() const;
    [[noreturn]] void damagedTrailer() const;

    BinaryFile file;
    std::string fileName;
    const Generation* gen = nullptr;
    std::vector<int64_t> seekTable;
    int64_t segmentStart = 0;  // where the current coding segment starts
    int32_t segmentFirstBlock = 0;  // its key block
    int32_t blockAsked = 0;  // the block of the latest readBlock
    int64_t trailerOffset = 0;
    // The current segment's coder and model; none before the first block.
    std::unique_ptr<SegmentDecoder> segment;
};
