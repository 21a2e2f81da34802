#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "container/output/FileIdentity.h"

// Holds every standard stream (input, output, error) that the caller closed open
// on /dev/null, in the direction the stream is not used in: standard input for
// writing only, standard output and error for reading only. Otherwise the next
// file the program opens would take the closed stream's descriptor: a file of
// the run would be read as standard input, or console text meant for standard
// output written into it. Reads of a held standard input and writes to a held
// output fail as they would on the closed descriptor ("Bad file descriptor"), and
// are reported where they carry data ("-cin", the WAV of "-cout").
void reserveStandardStreams();

// The files one input of a run reads or replaces: the input itself (the file on
// standard input when that is read), the file that stands under its output name,
// and the -debug report's file; none where nothing stands there.
struct InputFiles {
    std::optional<FileIdentity> input;
    std::optional<FileIdentity> output;
    std::optional<FileIdentity> report;
};

// Keeps console text out of the run's files. Standard output or standard error
// that is a file of an input of the run would take the banner, the progress or a
// message into that file while the input is read or before its output replaces
// it, so such a stream gets no console text during the whole run, and each input
// whose files it is fails before any of them is read or written. What would go to
// standard error then goes to standard output where that is a console stream left
// free, and is dropped otherwise. With "-cout" standard output carries the
// restored WAV, so no input of the run may be its file. Any stream a name can lead
// to counts, a named FIFO as much as a regular file; the run's files are told by
// device and inode through their names, without being opened, as opening a FIFO
// can wait for the other end. Sockets and character devices are left out: a
// socket or terminal on both standard input and output is two streams, and what
// /dev/null takes is thrown away in any case.
class ConsoleStreams {
public:
    // Looks at standard output and error as the run starts, before anything is
    // written. inputs: the files of each input of the run, in order.
    ConsoleStreams(const std::vector<InputFiles>& inputs, bool wavOnStandardOutput);

    // Points the standard streams that are files of the run away from them; false
    // where that cannot be done (no descriptor is left), and the run must not start.
    bool settle() const;
    // Throws Error when a standard stream is one of the files of input number i.
    void refuse(size_t i) const;

private:
    std::vector<std::string> refusals;  // per input: the message, empty when none
    bool outputTaken = false;
    bool errorTaken = false;
    bool outputFree = false;  // standard output takes the text of standard error
};
