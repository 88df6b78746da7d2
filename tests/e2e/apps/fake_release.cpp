// Stands in for a newer release of the program in the update test: when started, it writes its
// version and arguments to the file named by ORQUEL_TEST_RELEASE_MARK and ends.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* mark = std::getenv("ORQUEL_TEST_RELEASE_MARK");
  if (!mark) return 1;
  std::FILE* out = std::fopen(mark, "w");
  if (!out) return 1;
  std::fputs("0.3.0", out);
  for (int i = 1; i < argc; ++i) std::fprintf(out, " %s", argv[i]);
  std::fputs("\n", out);
  return std::fclose(out) == 0 ? 0 : 1;
}
