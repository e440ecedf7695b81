#pragma once
// The one table of ratios, from the sample files that the benchmark runs wrote.

namespace vyxbench {

// Reads the sample files and prints every ratio with its spread and target.
// Returns 1 when a row has no samples to pair, else 0.
int PrintRatioTable(int fileCount, char** files);

} // namespace vyxbench
