#include "container/Wav.h"

#include <algorithm>
#include <cstdio>

#include "foundation/ByteOrder.h"
#include "foundation/Error.h"
#include "foundation/Names.h"

namespace {

constexpr int32_t readPiece = 10000;
constexpr int32_t regularFmtSize = 16;

int fmtField(const std::string& header, size_t offset) {
    // A stored header too short for the field can only come from a damaged container.
    if (header.size() < offset + 2) throw Error("Input data corrupt");
    return loadLittleEndian16(header.data() + offset);
}

void printNote(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

std::string WavHeaderWalk::formatChunkStart() {
    std::string start = take(kFormatChunkStart);
    if (start.compare(0, 3, "fmt") != 0 || static_cast<int32_t>(loadLittleEndian32(start.data() + 4)) < 0) refuse();
    return start;
}

std::string WavHeaderWalk::chunksAfter(const std::string& formatStart) {
    const int32_t fmtSize = static_cast<int32_t>(loadLittleEndian32(formatStart.data() + 4));
    formatSizeMet(fmtSize);
    std::string rest;
    if (fmtSize > regularFmtSize) {
        rest += take(fmtSize - regularFmtSize);
        if (fmtSize % 2 != 0) rest += take(1);
    }
    for (std::string id; nextChunk(id);) {
        const std::string sizeBytes = take(4);
        const int32_t size = static_cast<int32_t>(loadLittleEndian32(sizeBytes.data()));
        if (size < 0) refuse();
        chunkMet(id, size);
        std::string body = take(size);
        if (size % 2 != 0) body += take(1);
        rest += id + sizeBytes + body;
    }
    return rest;
}

namespace {

// The walk over a container's stored header: its chunks end where its bytes do, and
// a data chunk among them, which the compressor's walk stops at, is damage.
class StoredWalk : public WavHeaderWalk {
public:
    StoredWalk(const std::string& stored, const Error& damage) : stored(stored), damage(damage) {}
    bool atEnd() const { return at == stored.size(); }

private:
    std::string take(int32_t n) override {
        if (n > static_cast<int64_t>(stored.size() - at)) refuse();
        at += static_cast<size_t>(n);
        return stored.substr(at - static_cast<size_t>(n), static_cast<size_t>(n));
    }
    bool nextChunk(std::string& id) override {
        if (atEnd()) return false;
        id = take(4);
        if (id == "data") refuse();
        return true;
    }
    void refuse() const override { throw damage; }

    const std::string& stored;
    const Error& damage;
    size_t at = 0;
};

}  // namespace

void checkStoredHeader(const std::string& stored, bool formatStartOnly, const Error& damage) {
    StoredWalk walk(stored, damage);
    const std::string start = walk.formatChunkStart();
    if (!formatStartOnly) walk.chunksAfter(start);
    if (!walk.atEnd() || fmtBitsPerSample(start) != 16) throw damage;
}

WavReader::WavReader(const std::string& fileName)
    : file(std::make_unique<BinaryFile>(fileName)), name(fileName) {
    readWavHeader();
}

void WavReader::invalidHeader() const {
    throw Error("Error: invalid .wav header for file - " + inputName(name), Error::Subject::input);
}

// Grows the result as the pieces arrive, so a size field larger than the input
// ends at the end-of-file rule rather than in one huge allocation.
std::string WavReader::readBytes(int32_t n) {
    std::string bytes;
    for (int32_t done = 0; done < n;) {
        const int32_t piece = std::min(readPiece, n - done);
        bytes.resize(static_cast<size_t>(done + piece));
        file->read(bytes.data() + done, piece);
        done += piece;
    }
    return bytes;
}

// The walk over the file being read: notes on an irregular format chunk and on every
// chunk before the data chunk, whose id ends the walk.
class WavReader::FileWalk : public WavHeaderWalk {
public:
    explicit FileWalk(WavReader& reader) : reader(reader) {}

private:
    std::string take(int32_t n) override { return reader.readBytes(n); }
    bool nextChunk(std::string& id) override {
        id = reader.readBytes(4);
        return id != "data";
    }
    void refuse() const override { reader.invalidHeader(); }
    void formatSizeMet(int32_t size) override {
        if (size != regularFmtSize) printNote("Warning: irregular format block size: " + std::to_string(size) + "\n");
    }
    void chunkMet(const std::string& id, int32_t size) override {
        printNote("Encountered non-data block: " + id + ", size: " + std::to_string(size) + "\n");
    }

    WavReader& reader;
};

void WavReader::readWavHeader() {
    FileWalk walk(*this);
    riffHeader = readBytes(12);
    restHeader = walk.formatChunkStart();
    if (riffHeader.compare(0, 4, "RIFF") != 0 || riffHeader.compare(8, 4, "WAVE") != 0) invalidHeader();
    restHeader += walk.chunksAfter(restHeader);
    dataSize = static_cast<int32_t>(loadLittleEndian32(readBytes(4).data()));
}

void WavReader::readWavSamples(int32_t count, std::vector<int16_t>& samples, Crc32& crc) {
    const size_t values = static_cast<size_t>(std::max(count, 0));
    if (samples.size() != values) samples.resize(values);
    file->read(samples.data(), static_cast<int32_t>(2 * values));
    swapLittleEndian(samples.data(), values);
    // The read met the end only if the data chunk is shorter than its size says:
    // compressing the zeros put in place of the missing bytes would report a
    // damaged file as a good archive.
    if (values > 0 && !file->notAtEnd()) throw Error("Error - unexpected end of file.");
    crc.updateSamples(samples.data(), values);
}

std::string WavReader::readRemainingBytes() {
    std::string rest;
    for (char byte; file->getByte(byte);) rest += byte;
    tail.feed(rest.data(), rest.size());
    return rest;
}

int64_t WavReader::bytesAfterHeader() const {
    return file->length() < 0 ? -1 : file->length() - file->position();
}

int64_t WavReader::riffShortfall() const {
    return ::riffShortfall(riffHeader, restHeader, dataSize, tail);
}

int fmtChannels(const std::string& header) { return fmtField(header, 10); }
int fmtBitsPerSample(const std::string& header) { return fmtField(header, 22); }

int64_t riffShortfall(const std::string& riffHeader, const std::string& restHeader, int64_t dataBytes,
                      const ChunkTail& tail) {
    // The data chunk's id and size field stand between the stored chunks and the samples.
    const int64_t length = static_cast<int64_t>(riffHeader.size() + restHeader.size()) + 8 + dataBytes + tail.length();
    const uint32_t riffSize = loadLittleEndian32(riffHeader.data() + 4);
    if (riffSize == 0 || riffSize == 0xFFFFFFFFu) return 0;
    const int64_t missing = int64_t{riffSize} + 8 - length;
    if (missing <= 0 || !tail.endsWithinChunk()) return 0;
    return missing;
}

std::string shortfallText(int64_t missing) {
    return std::to_string(missing) + (missing == 1 ? " byte" : " bytes") + " shorter than its RIFF header gives";
}

WavWriter::WavWriter(const std::string& name, RunFiles& files, std::optional<mode_t> inputRights)
    : output(name, files, PendingOutput::Access::inOrder, PendingOutput::Use::output, inputRights) {}

void WavWriter::writeWavHeader(const std::string& riffHeader, const std::string& restHeader, int32_t sampleCount) {
    writeBytes(riffHeader);
    writeBytes(restHeader);
    writeBytes("data");
    output.stream().writeInt32(static_cast<int32_t>(2u * static_cast<uint32_t>(sampleCount)));
    output.stream().flush();
    restHeaderSize = static_cast<int64_t>(restHeader.size());
}

void WavWriter::writeWavSamples(const std::vector<int16_t>& samples) {
    std::vector<int16_t> swapped;
    output.stream().write(littleEndianValues(samples, swapped), static_cast<int32_t>(2 * samples.size()));
    output.stream().flush();
    sampleBytes += static_cast<int64_t>(2 * samples.size());
}

void WavWriter::writeRawBytes(const std::string& bytes) {
    writeBytes(bytes);
    tail.feed(bytes.data(), bytes.size());
}

void WavWriter::writeBytes(const std::string& bytes) {
    output.stream().write(bytes.data(), static_cast<int32_t>(bytes.size()));
    output.stream().flush();
}

PendingOutput::Outcome WavWriter::abandon() {
    // Cut and patched only while the output is pending: a commit that failed has ended it.
    const bool patchable = output.pending() && output.staged();
    if (patchable && firstDoubted() >= 0) {
        try {
            const int64_t headerBytes = restHeaderSize >= 0 ? 12 + restHeaderSize + 8 : 0;
            output.truncate(headerBytes + 2 * doubted);
            sampleBytes = 2 * doubted;
            tail = ChunkTail{};  // any chunks after the samples went with them
        } catch (const Error&) {
            return output.abandon(false);
        }
    }
    const bool keep = sampleBytes > 0;
    if (keep && patchable && restHeaderSize >= 0) {
        try {
            // RIFF size: "WAVE", the stored chunks, the data chunk's header, its
            // samples and what came of the chunks after them.
            output.seek(4);
            output.stream().writeInt32(static_cast<int32_t>(4 + restHeaderSize + 8 + sampleBytes + tail.length()));
            output.seek(12 + restHeaderSize + 4);
            output.stream().writeInt32(static_cast<int32_t>(sampleBytes));
        } catch (const Error&) {
            return output.abandon(false);
        }
    }
    return output.abandon(keep);
}
