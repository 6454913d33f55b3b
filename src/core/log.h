// Diagnostics: one line on standard output per call, written whole and flushed
// at once, so lines from different threads never interleave.
#pragma once

#include <string>

namespace quillet {

void log_line(const std::string& line);

// Sends diagnostics to standard error instead (command-line calls keep standard
// output for their result).
void log_to_stderr(bool on);

}  // namespace quillet
