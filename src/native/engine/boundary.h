#pragma once
// The rule every entry point of the native engine follows: no exception leaves
// an entry towards the bridge (except the RAW entries, whose exception text is
// their error), a failure is reported as one "[tag] ..." line on standard error
// and the entry returns its empty value.

#include <string_view>

namespace orvo::pipeline {

// Writes `line` and a line feed to standard error in one write, so lines of
// concurrent entries never interleave.
void report_line(std::string_view line) noexcept;

}  // namespace orvo::pipeline
