// Diagnostics: one line on standard output per call, written whole and flushed
// at once, so lines from different threads never interleave.
#pragma once

#include <string>

namespace quillet {

void log_line(const std::string& line);

// Inside a catch block: logs `what`, followed by the caught exception's
// message when it has one, as one line. Never throws.
void log_caught(const std::string& what) noexcept;

// Sends diagnostics to standard error instead (command-line calls keep standard
// output for their result).
void log_to_stderr(bool on);

}  // namespace quillet
