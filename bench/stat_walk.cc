// The floor of a stat-validated cache check: walk the classes and nodes
// directories of an inventory and stat every definition file, nothing else.
// Prints the median CPU time of the walks in milliseconds.
//   stat_walk INVENTORY_DIR [RUNS]
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

double cpu_ms() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

std::size_t walk(const fs::path& root) {
  std::size_t files = 0;
  for (const char* sub : {"classes", "nodes"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / sub)) {
      if (entry.is_directory()) continue;
      const fs::path ext = entry.path().extension();
      if (ext != ".yml" && ext != ".yaml") continue;
      struct stat st;
      if (::stat(entry.path().c_str(), &st) == 0) ++files;
    }
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: stat_walk INVENTORY_DIR [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  std::vector<double> times;
  std::size_t files = 0;
  for (int i = 0; i < runs; ++i) {
    const double start = cpu_ms();
    files = walk(argv[1]);
    times.push_back(cpu_ms() - start);
  }
  std::sort(times.begin(), times.end());
  std::printf("%zu files %.3f ms\n", files, times[times.size() / 2]);
  return 0;
}
