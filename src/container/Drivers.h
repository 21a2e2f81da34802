#pragma once
#include <string>

#include "container/output/RunFiles.h"

// The -debug reports of the two drivers, in the working directory.
inline const std::string compressReportName = "debugenc.txt";
inline const std::string restoreReportName = "debugdec.txt";

// Compresses one WAV file into a container, one of the run's files: reads inName
// (empty: standard input), shows givenName in its progress and closing lines and
// writes outName. Failures leave by Error.
void encodeFile(const std::string& inName, const std::string& givenName, const std::string& outName, bool seekable,
                bool high, RunFiles& files);

// Restores one WAV file from a container, one of the run's files: reads inName
// (empty: standard input) and writes outName (empty: standard output). Failures leave
// by Error; returns false when the decoded samples do not match the stored checksum.
bool decodeFile(const std::string& inName, const std::string& outName, RunFiles& files);
