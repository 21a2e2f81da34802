/*
 * Holds descriptors 0-2 before any file opens, then installs cleanup and runs.
 */
#include "app/CommandLine.h"
#include "app/StandardStreams.h"
#include "container/output/InterruptCleanup.h"

int main(int argc, char** argv) {
    reserveStandardStreams();
    installInterruptCleanup();
    return runCommandLine(argc, argv);
}
