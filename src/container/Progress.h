#pragma once
#include <cstdint>
#include <string>

// The console progress bar of both drivers: a carriage return, the label and a bar
// of 24 characters; nothing with -cout.
void showProgress(int64_t done, int64_t total, const std::string& label);
