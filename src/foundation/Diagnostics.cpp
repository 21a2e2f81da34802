/*
 * Keeps the line naming the input being worked on in one file-scope string. An InputInHand sets it
 * when constructed and clears it when destroyed, and aboutInput, and through it printWarning,
 * appends it to messages. Overlapping InputInHand objects share that string: the latest one
 * constructed sets it, and the first one destroyed empties it.
 */
#include "foundation/Diagnostics.h"

#include <cstdio>

#include "foundation/Names.h"
#include "foundation/Options.h"

namespace {

// The line naming the input in hand; empty when none is.
std::string namingLine;

}  // namespace

InputInHand::InputInHand(bool compressing, const std::string& name) {
    namingLine = std::string(compressing ? "(while compressing " : "(while restoring ") + name + ")";
}

InputInHand::~InputInHand() { namingLine.clear(); }

std::string aboutInput(const std::string& text, Error::Subject subject) {
    // Example: compressing foo.wav, the text "Error - x" becomes "Error - x\n(while compressing
    // foo.wav)".
    if (subject == Error::Subject::input || namingLine.empty()) return text;
    return text + "\n" + namingLine;
}

void printConsole(std::FILE* stream, std::string_view text) {
    if (stream == stderr && !stdoutMode) std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void printWarning(const std::string& text, Error::Subject subject) {
    printConsole(stderr, aboutInput(text, subject) + "\n");
}

Error cannotOpenOutput(const std::string& name, int error) {
    return Error("Cannot open output file " + baseName(name) + systemReason(error) + ".");
}

Error notAFile(const std::string& name, Error::Subject subject) {
    return Error("Error - " + baseName(name) + " is a directory, not a file.", subject);
}
