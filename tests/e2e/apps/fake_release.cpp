// Stands in for a newer release of the program in the update test: when started, it writes its
// version and arguments to the file named by ORQUEL_TEST_RELEASE_MARK and ends. The file is
// written beside it and renamed into place, so a test that sees it sees it whole.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* mark = std::getenv("ORQUEL_TEST_RELEASE_MARK");
  if (!mark) return 1;
  const std::string part = std::string(mark) + ".part";
  std::FILE* out = std::fopen(part.c_str(), "w");
  if (!out) return 1;
  std::fputs("0.3.0", out);
  for (int i = 1; i < argc; ++i) std::fprintf(out, " %s", argv[i]);
  std::fputs("\n", out);
  if (std::fclose(out) != 0) return 1;
  return std::rename(part.c_str(), mark) == 0 ? 0 : 1;
}
