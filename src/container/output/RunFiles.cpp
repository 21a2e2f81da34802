/*
 * Takes the identities of the run's inputs once, at construction; the refuse checks then compare
 * each output or report file against them and against the outputs recorded so far, and
 * claimStandardInput lets only the first input read standard input.
 */
#include "container/output/RunFiles.h"

#include <unistd.h>

#include "foundation/Error.h"
#include "foundation/Names.h"

RunFiles::RunFiles(const std::vector<std::string>& inputNames, bool readsStandardInput) {
    // With standard input, the named inputs are not looked at; if its identity cannot be taken, no
    // input is recorded.
    if (readsStandardInput) {
        if (const std::optional<FileIdentity> file = identityOfDescriptor(STDIN_FILENO)) inputs.insert(*file);
        return;
    }
    // A name whose identity cannot be taken is left out.
    for (const std::string& name : inputNames)
        if (const std::optional<FileIdentity> file = identityOf(name)) inputs.insert(*file);
}

void RunFiles::refuseAsOutput(const std::string& shown, const FileIdentity& file) const {
    if (inputs.count(file) != 0) throw Error("Error - " + baseName(shown) + " is an input of this run, skipping.");
    if (written.count(file) != 0)
        throw Error("Error - " + baseName(shown) + " was already written in this run, skipping.");
}

void RunFiles::refuseAsReport(const std::string& shown, const FileIdentity& file) const {
    refuseAsOutput(shown, file);
    // Where standard output has no identity, this comparison is false.
    if (identityOfDescriptor(STDOUT_FILENO) == file)
        throw Error("Error - " + baseName(shown) + " is the standard output of this run, skipping.");
}

void RunFiles::claimStandardInput(const std::string& inputName) {
    if (standardInputReadFor)
        throw Error("Error - standard input was already read for " + *standardInputReadFor +
                        "; it cannot be read again for " + inputName + ", skipping.",
                    Error::Subject::input);
    // Set only after the check, so a refused later input leaves the first name recorded.
    standardInputReadFor = inputName;
}
