#pragma once
// Files for bit-coder tests: a writer's output collected as bytes, and a reader over
// given bytes, both through BinaryFile on scratch files.
#include <functional>
#include <vector>

#include "CoderTestSupport.h"
#include "entropy/BinaryFile.h"
#include "entropy/BitstreamFast.h"

namespace bitstreamtest {

// Runs body on a writing BitstreamFast and returns every byte it wrote.
inline std::vector<uint8_t> writeStream(const std::function<void(BitstreamFast&)>& body) {
    codertest::ScratchFile file;
    return file.written([&](BinaryFile& out) {
        BitstreamFast coder(&out, false);
        body(coder);
    });
}

// A reading BitstreamFast over the given bytes.
class StreamReader {
public:
    explicit StreamReader(const std::vector<uint8_t>& bytes) : coder(&file.input(bytes), true) {}
    BitstreamFast& bits() { return coder; }

private:
    codertest::ScratchFile file;
    BitstreamFast coder;
};

inline std::vector<uint8_t> hexBytes(std::initializer_list<int> values) {
    return std::vector<uint8_t>(values.begin(), values.end());
}

}  // namespace bitstreamtest
