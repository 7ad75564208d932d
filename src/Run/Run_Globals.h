#pragma once
// Process-wide values of the game shell that the lower subsystems read.

// Set while the data file's general header gives a major version above 1. Older games keep the
// pre-version-2 text rules ("#" in drawn text is a line break), among other differences.
extern bool g_Version2Runtime;
