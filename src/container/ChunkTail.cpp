/*
 * Skips chunk bodies and pad bytes and gathers 8-byte headers across calls, so the bytes may
 * arrive split anywhere.
 */
#include "container/ChunkTail.h"

#include <algorithm>

#include "foundation/ByteOrder.h"

void ChunkTail::feed(const char* bytes, size_t count) {
    fed += static_cast<int64_t>(count);
    for (size_t at = 0; at < count;) {
        if (bodyLeft > 0) {
            const size_t body = static_cast<size_t>(std::min<int64_t>(bodyLeft, static_cast<int64_t>(count - at)));
            bodyLeft -= static_cast<int64_t>(body);
            at += body;
        } else if (padDue) {
            padDue = false;
            ++at;
        } else {
            header[headerBytes++] = static_cast<uint8_t>(bytes[at++]);
            if (headerBytes < sizeof header) continue;
            headerBytes = 0;
            // The size sits in header bytes 4 to 7; a size of 5 means five body bytes, then one
            // pad byte.
            const uint32_t size = loadLittleEndian32(header + 4);
            bodyLeft = size;
            padDue = size % 2 != 0;
        }
    }
}
