/*
 * Builds the -debug report from the debug values and the timer totals, then writes it through a
 * PendingOutput opened in order for report use. A failure to open it is rethrown, noted that the
 * report was not written. A failure while writing abandons the output without keeping it and hands
 * produce the same note.
 */
#include "container/DebugReport.h"

#include <optional>
#include <sstream>

#include "container/output/PendingOutput.h"
#include "foundation/Error.h"
#include "foundation/Names.h"
#include "foundation/Registry.h"

void writeDebugReport(const std::string& fileName, RunFiles& files) {
    std::ostringstream text;
    text << "Debug information ...\n\n";
    for (const auto& [key, value] : debugValues) text << key << ": " << value << "\n";
    text << "\nProfiling information ...\n\n";
    for (const auto& [key, value] : timerTotals) text << key << ": " << value << "\n";
    text << "\n";
    const std::string report = text.str();
    // A report in place whose folder could not be synced was written all the same.
    PendingOutput::Content content;
    content.unwritten = "The -debug report " + baseName(fileName) + " was not written.";
    // Kept optional so that a failing constructor can be caught and noted before any output
    // exists.
    std::optional<PendingOutput> output;
    try {
        output.emplace(fileName, files, PendingOutput::Access::inOrder, PendingOutput::Use::report);
    } catch (const Error& failure) {
        throw failure.noted(content.unwritten);
    }
    output->produce(
        [&] {
            output->stream().write(report.data(), static_cast<int32_t>(report.size()));
            output->commit();
        },
        [&] {
            output->abandon(false);
            return content;
        });
}
