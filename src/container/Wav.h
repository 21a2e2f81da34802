#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "container/ChunkTail.h"
#include "container/ContainerFormat.h"
#include "container/output/PendingOutput.h"
#include "entropy/BinaryFile.h"
#include "foundation/Error.h"

// The compressor's walk over a WAV header, from the format chunk up to the data
// chunk: the format chunk's first 24 bytes (an id whose first three bytes are
// "fmt", its size and the 16 bytes of a regular one, kept whole even where a
// smaller size lets them reach into the next chunk), the rest of a larger one and
// its pad byte when the size is odd, then each chunk's id, size, body and pad byte
// when the size is odd. A negative size is refused. The compressor walks the WAV
// file it reads; the restore walks the header a container stored, so that it takes
// exactly the headers the compressor keeps.
class WavHeaderWalk {
public:
    // The format chunk's bytes that every header the walk takes starts with.
    static constexpr int32_t kFormatChunkStart = 24;

    virtual ~WavHeaderWalk() = default;

    // The format chunk's first 24 bytes.
    std::string formatChunkStart();
    // The bytes after them: the rest of the format chunk, then every chunk before the data chunk.
    std::string chunksAfter(const std::string& formatStart);

protected:
    // The header's next n bytes.
    virtual std::string take(int32_t n) = 0;
    // Takes the next chunk's id; false where the chunks before the data chunk have ended.
    virtual bool nextChunk(std::string& id) = 0;
    // Ends the walk of a header the compressor does not take.
    [[noreturn]] virtual void refuse() const = 0;
    // The format chunk's size and every later chunk's id and size, as the walk meets them.
    virtual void formatSizeMet(int32_t) {}
    virtual void chunkMet(const std::string&, int32_t) {}
};

// Throws `damage` unless stored is a header the compressor could have kept: the walk
// takes it to its last byte, meets no data chunk and finds 16 bits per sample. Any
// channel count is kept (the compressor takes them all). Generation 02 keeps only the
// format chunk's first 24 bytes (formatStartOnly).
void checkStoredHeader(const std::string& stored, bool formatStartOnly, const Error& damage);

// Reads a WAV file to be compressed: takes the header apart just far enough to
// find the format chunk and the sample data, keeps every header byte the
// container carries, then hands out the samples and the bytes after them.
// An empty name reads standard input.
class WavReader {
public:
    explicit WavReader(const std::string& name);

    // Reads up to the first sample byte; prints a note for an irregular format
    // chunk and for every chunk met before the data chunk.
    void readWavHeader();
    // Reads count samples into the vector (resized when its size differs) and
    // updates the running checksum over their bytes.
    void readWavSamples(int32_t count, std::vector<int16_t>& samples, Crc32& crc);
    // Everything left in the input: the container's trailer.
    std::string readRemainingBytes();
    // Bytes the input holds after the data chunk's header; -1 when the input cannot
    // tell its length (a stream).
    int64_t bytesAfterHeader() const;
    // Once the remaining bytes are read: how many bytes the input, cut within a
    // chunk, falls short of its RIFF size (riffShortfall).
    int64_t riffShortfall() const;
    // The permission bits of the file read; none for standard input.
    std::optional<mode_t> permissions() const { return file->permissions(); }

    std::string riffHeader;  // "RIFF", the RIFF size, "WAVE"
    std::string restHeader;  // the format chunk and every chunk before the data chunk, verbatim
    int32_t dataSize = 0;    // the data chunk's size field as stored

private:
    class FileWalk;

    std::string readBytes(int32_t n);
    [[noreturn]] void invalidHeader() const;

    std::unique_ptr<BinaryFile> file;
    std::string name;
    ChunkTail tail;  // the bytes readRemainingBytes returned
};

// Channel count and bits per sample of a stored format chunk (its id first).
int fmtChannels(const std::string& header);
int fmtBitsPerSample(const std::string& header);

// The bytes by which a WAV file that was cut short falls short of the length that its
// RIFF header (its first 12 bytes) gives, for a file made of that header, the stored
// header chunks, a data chunk of dataBytes and then the chunks of tail. A file is
// taken to be cut only where tail ends inside a chunk's header or body: where every
// chunk is whole, a RIFF size that claims more is the writer's own (and a cut
// between two chunks cannot be told from it), so this is 0, as it is where the file
// is not short or the RIFF size is no real length (0 or 0xFFFFFFFF).
int64_t riffShortfall(const std::string& riffHeader, const std::string& restHeader, int64_t dataBytes,
                      const ChunkTail& tail);
// How messages state a shortfall: "N bytes shorter than its RIFF header gives".
std::string shortfallText(int64_t missing);

// Writes a restored WAV file through a PendingOutput; every write is flushed at
// once. An empty name writes standard output. A new file gets no permission bit
// that inputRights, those of the container it is restored from, lacks.
class WavWriter {
public:
    WavWriter(const std::string& name, RunFiles& files, std::optional<mode_t> inputRights = std::nullopt);

    // The RIFF header, the stored chunks, then a data chunk header for sampleCount values.
    void writeWavHeader(const std::string& riffHeader, const std::string& restHeader, int32_t sampleCount);
    void writeWavSamples(const std::vector<int16_t>& samples);
    // Bytes after the samples: the chunks that followed them.
    void writeRawBytes(const std::string& bytes);

    // Puts the file in place; one that is not complete (its samples failed their
    // checksum) never replaces a file (PendingOutput::commit).
    PendingOutput::Outcome finish(bool complete = true) { return output.commit(complete); }
    // Ends a failed restore. Where no file stands under the name, the samples
    // written so far (and the chunks after them, as far as they came) are kept
    // there, up to the first one doubted, and the header's RIFF and data sizes are
    // made to match them; a file that stands there is kept unchanged. After a
    // failed finish() the output has ended already and stays as that left it. Only
    // a failed restore comes here: a complete one, whatever its RIFF size claims,
    // keeps every header byte as stored.
    PendingOutput::Outcome abandon();
    // Damage was found in the samples from sample `first` on: a kept file ends
    // before it, and what cannot be cut back (standard output, a FIFO) says it.
    void doubtFrom(int64_t first) { doubted = std::min(doubted, first); }
    // The first sample written that may be wrong; -1 where none is.
    int64_t firstDoubted() const { return samplesWritten() > doubted ? doubted : -1; }

    int64_t samplesWritten() const { return sampleBytes / 2; }
    // The bytes written after the samples: the chunks that followed them.
    const ChunkTail& trailer() const { return tail; }
    const std::string& name() const { return output.name(); }
    // The output the WAV is written to, for the way it is written and ended (PendingOutput::produce).
    PendingOutput& destination() { return output; }

private:
    void writeBytes(const std::string& bytes);

    PendingOutput output;
    int64_t restHeaderSize = -1;  // -1 until a header is written
    int64_t sampleBytes = 0;
    int64_t doubted = INT64_MAX;  // the first sample doubted; none while INT64_MAX
    ChunkTail tail;
};
