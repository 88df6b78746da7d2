// The program's own lines on standard error.
#pragma once

#include <string_view>

// Writes "[orquel] " + `text` and a line feed in one write, so lines of other threads never cut
// into it. Lost without an error when there is no standard error.
void diagnostic_line(std::string_view text);
