/*
 * Keeps named debug values and process-time timers in global maps. startTimer records the start in
 * microseconds of processor time, and stopTimer adds the time since then to the name's total. A
 * stop with no start counts from zero.
 */
#include "foundation/Registry.h"

#include <cstdio>
#include <ctime>

#include "foundation/Diagnostics.h"
#include "foundation/Options.h"

std::map<std::string, double> debugValues;
std::map<std::string, int64_t> timerTotals;
std::map<std::string, int64_t> timerStarts;

namespace {
int64_t processMicroseconds() {
    // Multiplying before dividing keeps fractions of a second: with CLOCKS_PER_SEC at 1000000, the
    // clock value passes through unchanged.
    return static_cast<int64_t>(std::clock()) * 1000000 / CLOCKS_PER_SEC;
}
}  // namespace

void startTimer(const std::string& name) {
    timerStarts[name] = processMicroseconds();
}

void stopTimer(const std::string& name) {
    const int64_t now = processMicroseconds();
    timerTotals[name] += now - timerStarts[name];
}

void debugAssert(bool condition, const std::string& text) {
    if (condition || !debugMode) return;
    // With -cout the decoded WAV goes to standard output; keep the text out of it.
    printConsole(stdoutMode ? stderr : stdout, "\nAssert Failed! - " + text + "\n");
}
