/*
 * Keeps the banner and usage text as constants and writes them to whichever console stream the
 * caller passes, through printConsole. printBanner writes the banner alone; printUsage writes the
 * same banner and then the instructions, so both screens open alike.
 */
#include "app/Usage.h"

#include <string_view>

#include "foundation/Diagnostics.h"

namespace {

constexpr std::string_view banner = "\nQo Compresser\nVersion 0.4\n\n";

// One literal made of adjacent pieces, which the language joins into one; each piece ends in its
// own newline, and the examples run last.
constexpr std::string_view instructions =
    "Usage instructions ...\n\n"
    "qo [flags] input-filename [output-filename]\n\n"
    "Flags\n"
    " -high      - high compression mode - slower, but better compression\n"
    " -overwrite - automatically overwrite existing files\n"
    " -cin       - when decoding/encoding, use console input\n"
    " -cout      - when decoding,          use console output\n"
    " -cinout    - when decoding, use console input+output\n"
    " -noseek    - disable seeking (improves compression slightly)\n"
    " -nohead    - when decoding, disables outputting of .wav headers\n\n"
    "Example usage\n"
    "  qo foo.wav          - compress   foo.wav to foo.qo\n"
    "  qo foo.qo           - decompress foo.qo  to foo.wav\n"
    "  qo -overwrite *.wav - compress all .wavs in directory, replacing\n"
    "                        any existing .qo files.\n"
    "  cat  foo.qo | qo -cinout > foo.wav - decompress foo.qo to foo.wav\n";

}  // namespace

void printBanner(std::FILE* console) { printConsole(console, banner); }

void printUsage(std::FILE* console) {
    printConsole(console, banner);
    printConsole(console, instructions);
}
