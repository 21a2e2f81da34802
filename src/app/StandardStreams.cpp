#include "app/StandardStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/Error.h"

void reserveStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
}

namespace {

// The file a standard stream writes into, where that can be a file of the run: a
// regular file, a block device or a named FIFO, anything a name on a file system
// leads to. Left out are sockets, which are two streams, one each way, so that one
// socket may be standard input and output at once, and character devices
// (terminals, /dev/null), where console text takes nothing from a file: a restore
// thrown away into /dev/null may have its text thrown away there too. A pipe
// counts, though only a run that reads its own standard output or error, through
// -cin or a name under /proc such as /dev/stdin, can have one among its files.
std::optional<FileIdentity> fileOfRun(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || S_ISCHR(status.st_mode) || S_ISSOCK(status.st_mode)) return std::nullopt;
    return identityOf(status);
}

// What the stream shown is to the input's files; empty when none of them.
std::string roleOf(const std::optional<FileIdentity>& stream, const InputFiles& files, const std::string& shown) {
    if (!stream) return "";
    if (files.input == stream) return "Error - " + shown + " is an input of this run, skipping.";
    if (files.output == stream || files.report == stream) return "Error - " + shown + " is an output of this run, skipping.";
    return "";
}

// Takes the descriptor fd off the file it was given: what is written there from
// now on goes to /dev/null, or, where that cannot be opened, into the read end of
// a pipe, where writing fails. False where neither can be had.
bool drop(int fd) {
    int sink = ::open("/dev/null", O_WRONLY);
    int ends[2];
    if (sink < 0 && ::pipe(ends) == 0) {
        ::close(ends[1]);
        sink = ends[0];
    }
    if (sink < 0) return false;
    ::dup2(sink, fd);
    ::close(sink);
    return true;
}

}  // namespace

ConsoleStreams::ConsoleStreams(const std::vector<InputFiles>& inputs, bool wavOnStandardOutput) {
    const std::optional<FileIdentity> output = fileOfRun(STDOUT_FILENO);
    const std::optional<FileIdentity> error = fileOfRun(STDERR_FILENO);
    // The restored WAV of every input goes to standard output: any input there is lost.
    const bool wavOverInput = wavOnStandardOutput && output && std::any_of(inputs.begin(), inputs.end(), [&](const InputFiles& files) {
                                  return files.input == output;
                              });
    for (const InputFiles& files : inputs) {
        std::string refusal = wavOverInput ? "Error - standard output is an input of this run, skipping."
                              : wavOnStandardOutput ? ""
                                                    : roleOf(output, files, "standard output");
        outputTaken = outputTaken || !refusal.empty();
        const std::string errorRole = roleOf(error, files, "standard error");
        errorTaken = errorTaken || !errorRole.empty();
        refusals.push_back(refusal.empty() ? errorRole : refusal);
    }
    outputFree = !outputTaken && !wavOnStandardOutput;
}

bool ConsoleStreams::settle() const {
    if (errorTaken && outputFree) ::dup2(STDOUT_FILENO, STDERR_FILENO);
    else if (errorTaken && !drop(STDERR_FILENO)) return false;
    return !outputTaken || drop(STDOUT_FILENO);
}

void ConsoleStreams::refuse(size_t i) const {
    if (!refusals[i].empty()) throw Error(refusals[i]);
}
