/*
 * Draws one progress bar line over the previous one.
 */
#include "container/Progress.h"

#include <cstdio>

#include "foundation/Options.h"

void showProgress(int64_t done, int64_t total, const std::string& label) {
    if (stdoutMode) return;
    // Totals below 2 become 1, so the division never meets zero; done 3 of total 12 fills 6 of 24.
    if (total < 2) total = 1;
    const size_t filled = static_cast<size_t>(done * 24 / total);
    std::string bar(24, '.');
    bar.replace(0, filled, filled, '*');
    std::printf("\r%s [%s]", label.c_str(), bar.c_str());
    std::fflush(stdout);
}
