#include "app/CommandLine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/Arguments.h"
#include "app/StandardStreams.h"
#include "app/Usage.h"
#include "container/Drivers.h"
#include "container/output/FileIdentity.h"
#include "container/output/RunFiles.h"
#include "foundation/Arith.h"
#include "foundation/Diagnostics.h"
#include "foundation/Error.h"
#include "foundation/Names.h"
#include "foundation/Options.h"

namespace {

constexpr int statusDone = 0;
constexpr int statusFailed = 1;
constexpr int statusInvalid = 255;

void printQuitNumbers(std::FILE* console) {
    for (int i = 0; i < 20; ++i) printConsole(console, std::to_string(i) + "\n");
}

int rejectArguments(std::FILE* console) {
    printConsole(console, "Error - invalid command-line arguments\n\n");
    printUsage(console);
    return statusInvalid;
}

bool runFile(Direction direction, const Job& job, const Arguments& arguments, RunFiles& files) {
    if (direction == Direction::compress) {
        encodeFile(job.inName, job.givenName, job.outName, arguments.seekable, arguments.high, files);
        return true;
    }
    return decodeFile(job.inName, job.outName, files);
}

// Prints a failure framed by line ends on standard error, with the line that
// names its input where the message does not.
void reportFailure(const Error& error) {
    printConsole(stderr, "\n" + aboutInput(error.message, error.subject) + "\n");
}

// Runs input number i; an Error ends only this file. True when the file was done
// without an error and its checksum matched.
bool runGuarded(const RunPlan& plan, size_t i, const Arguments& arguments, const ConsoleStreams& streams,
                RunFiles& files) {
    const Job& job = plan.jobs[i];
    const InputInHand inHand(plan.direction == Direction::compress, inputName(job.inName));
    try {
        streams.refuse(i);
        if (job.inName.empty()) files.claimStandardInput(job.givenName);
        return runFile(plan.direction, job, arguments, files);
    } catch (const Error& error) {
        reportFailure(error);
    }
    return false;
}

// The files each input of the plan reads or replaces, as they stand before the run.
std::vector<InputFiles> filesOf(const RunPlan& plan) {
    const bool compressing = plan.direction == Direction::compress;
    const std::optional<FileIdentity> report =
        debugMode ? identityOf(compressing ? compressReportName : restoreReportName) : std::nullopt;
    std::vector<InputFiles> files;
    for (const Job& job : plan.jobs) {
        const std::optional<FileIdentity> input =
            job.inName.empty() ? identityOfDescriptor(STDIN_FILENO) : identityOf(job.inName);
        const std::optional<FileIdentity> output = job.outName.empty() ? std::nullopt : identityOf(job.outName);
        files.push_back({input, output, report});
    }
    return files;
}

int runArguments(const std::vector<std::string>& args) {
    // With -cout standard output carries the restored WAV, so every console text goes
    // to standard error, also when the arguments are refused before -cout is reached.
    std::FILE* console = asksForStandardOutput(args) ? stderr : stdout;
    const Arguments arguments = sortArguments(args);
    switch (arguments.stop) {
        case Arguments::Stop::quit:
        case Arguments::Stop::crash: printQuitNumbers(console); return statusDone;
        case Arguments::Stop::invalid: return rejectArguments(console);
        case Arguments::Stop::none: break;
    }
    applyOptionFlags(arguments);
    const std::optional<RunPlan> plan = planRun(arguments);
    if (!plan) {
        if (!stdoutMode) printBanner(stdout);
        return rejectArguments(console);
    }
    // Settled before the banner: not a byte of console text may reach a file of the run.
    const bool outputToConsole =
        std::any_of(plan->jobs.begin(), plan->jobs.end(), [](const Job& job) { return job.outName.empty(); });
    const ConsoleStreams streams(filesOf(*plan), outputToConsole);
    if (!streams.settle()) return statusFailed;
    if (!stdoutMode) printBanner(stdout);
    std::vector<std::string> inputNames;
    bool readsStandardInput = false;
    for (const Job& job : plan->jobs) {
        if (job.inName.empty()) readsStandardInput = true;
        else inputNames.push_back(job.inName);
    }
    RunFiles files(inputNames, readsStandardInput);
    bool allDone = true;
    for (size_t i = 0; i < plan->jobs.size(); ++i) allDone = runGuarded(*plan, i, arguments, streams, files) && allDone;
    return allDone ? statusDone : statusFailed;
}

}  // namespace

int runCommandLine(int argc, char** argv) {
    initPow2Table();
    if (argc <= 1) {
        printUsage(stdout);
        return statusDone;
    }
    try {
        return runArguments(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& failure) {
        // Anything but an Error (exhausted memory, a failed bounds check) stops the whole run.
        // In pieces, as the failure may be exhausted memory.
        printConsole(stderr, "\nError - run stopped by an unexpected failure: ");
        printConsole(stderr, failure.what());
        printConsole(stderr, "\n");
        return statusFailed;
    }
}
