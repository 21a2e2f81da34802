#pragma once
#include <cstddef>
#include <cstdint>

// Follows the chunks after a WAV file's samples as their bytes go by, to tell a
// file cut short from one whose RIFF size merely claims more than it holds:
// a cut ends inside a chunk's header or body, while a file that writers left with
// too large a RIFF size (the file's own size, room claimed and never written, the
// pad byte after a last chunk of odd size left out) ends with every chunk whole.
// The bytes are taken to start at a chunk's header, as they do after a data chunk
// of even size.
class ChunkTail {
public:
    void feed(const char* bytes, size_t count);
    // Bytes fed so far.
    int64_t length() const { return fed; }
    // True when the bytes end inside a chunk's header or body. A chunk whose body is
    // whole counts as whole without its pad byte.
    bool endsWithinChunk() const { return headerBytes > 0 || bodyLeft > 0; }

private:
    uint8_t header[8] = {};
    size_t headerBytes = 0;  // bytes of the next chunk's header seen so far
    int64_t bodyLeft = 0;    // bytes of the current chunk's body still to come
    bool padDue = false;     // the current chunk's size is odd and its pad byte has not come
    int64_t fed = 0;
};
