#pragma once
#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/Error.h"

// The input a run is working on, for the messages about it. A batch without
// progress lines (-cout, several runs side by side) must still tell which input a
// message is about, so a message that does not name its input is followed by a
// line that does: "(while compressing NAME)" or "(while restoring NAME)".
class InputInHand {
public:
    // name: the input as messages name it ("standard input" for the stream).
    InputInHand(bool compressing, const std::string& name);
    ~InputInHand();
    InputInHand(const InputInHand&) = delete;
    InputInHand& operator=(const InputInHand&) = delete;
};

// The text, followed on a line of its own by the line that names the input in
// hand, unless the text names it already or no input is in hand.
std::string aboutInput(const std::string& text, Error::Subject subject = Error::Subject::other);

// Writes console text to stream, standard output or standard error, and flushes
// it. Every line to standard error goes through here: standard output, which is
// buffered, first writes what it holds, so that a log taking both streams keeps
// the order in which their lines were written. Left alone with -cout, where
// standard output carries the restored WAV and its writer must see its own
// failures. Takes a view of the text, so that the report of exhausted memory
// needs no new string.
void printConsole(std::FILE* stream, std::string_view text);

// Writes a warning about the input in hand to standard error, with the line that
// names the input where the text does not, and a line end.
void printWarning(const std::string& text, Error::Subject subject = Error::Subject::other);

// The failure to open or examine the output file name, with the system's reason.
Error cannotOpenOutput(const std::string& name, int error);
// The refusal of name, which stands for a directory where a file is needed.
Error notAFile(const std::string& name, Error::Subject subject);
