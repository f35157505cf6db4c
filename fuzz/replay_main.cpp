// Replays fuzz inputs without libFuzzer: `kestrune_fuzz_replay TARGET DIR...` feeds every file of
// each DIR (a missing DIR is skipped) to TARGET's entry point, so the test build keeps the
// checked-in corpora and the inputs of past findings passing. The sanitizers of the test build
// turn a fault into a failure. Fails when no input was found at all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#define KESTRUNE_FUZZ_TARGET(name) \
  extern "C" int kestrune_fuzz_##name(const std::uint8_t* data, std::size_t size);
#include "fuzz_targets.inc"
#undef KESTRUNE_FUZZ_TARGET

namespace {

struct Target {
  std::string_view name;
  int (*run)(const std::uint8_t* data, std::size_t size);
};

constexpr Target k_targets[] = {
#define KESTRUNE_FUZZ_TARGET(name) {#name, kestrune_fuzz_##name},
#include "fuzz_targets.inc"
#undef KESTRUNE_FUZZ_TARGET
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TARGET DIR...\n", argv[0]);
    return 2;
  }
  const std::string_view name = argv[1];
  const auto target = std::find_if(std::begin(k_targets), std::end(k_targets),
                                   [&](const Target& t) { return t.name == name; });
  if (target == std::end(k_targets)) {
    std::fprintf(stderr, "unknown fuzz target: %s\n", argv[1]);
    return 2;
  }
  std::size_t count = 0;
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path dir = argv[i];
    if (!std::filesystem::is_directory(dir)) continue;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      std::fprintf(stderr, "%s\n", file.c_str());
      target->run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++count;
    }
  }
  std::fprintf(stderr, "%zu inputs replayed through %s\n", count, argv[1]);
  return count == 0 ? 1 : 0;
}
