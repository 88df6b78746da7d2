/*
 * Tags a diagnostic line and writes it to standard error.
 */
#include "diagnostics.hpp"

#include <unistd.h>

#include <string>

void diagnostic_line(std::string_view text) {
  std::string line = "[orquel] ";
  line += text;
  line += '\n';
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}
