// Feeds every file of a corpus folder to one harness's entry point, as the
// fuzzer would: quillo_fuzz_replay <harness> <folder>. A fault aborts.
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

// The target list is expanded twice, here into declarations and below into table rows, so the two
// cannot drift apart.
#define QUILLO_FUZZ_TARGET(name) extern "C" int quilloFuzz_##name(const std::uint8_t* data, std::size_t size);
#include "FuzzTargets.inc"
#undef QUILLO_FUZZ_TARGET

namespace {

using EntryPoint = int (*)(const std::uint8_t*, std::size_t);

struct Harness {
    std::string_view name;
    EntryPoint entry;
};

// An entry named abc becomes {"abc", &quilloFuzz_abc}; the name is matched exactly against the
// first argument.
const Harness harnesses[] = {
#define QUILLO_FUZZ_TARGET(name) {#name, &quilloFuzz_##name},
#include "FuzzTargets.inc"
#undef QUILLO_FUZZ_TARGET
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <harness> <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::string_view name = argv[1];
    const auto harness = std::find_if(std::begin(harnesses), std::end(harnesses),
                                      [&](const Harness& h) { return h.name == name; });
    if (harness == std::end(harnesses)) {
        std::fprintf(stderr, "no harness named %s\n", argv[1]);
        return 2;
    }
    std::vector<std::filesystem::path> files;
    std::error_code error;
    // Subfolders are not entered. If the folder cannot be opened, error is set and the loop has
    // nothing to visit.
    for (const auto& entry : std::filesystem::directory_iterator(argv[2], error))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    // An empty folder counts as a failure, so that a run without inputs does not pass as a
    // success.
    if (error || files.empty()) {
        std::fprintf(stderr, "no corpus files in %s\n", argv[2]);
        return 2;
    }
    // Directory order is unspecified; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that could not be opened has failbit without eofbit and stops the replay.
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 2;
        }
        // Printed before the call, so after an abort the last name shown is the input that caused
        // it.
        std::fprintf(stderr, "%s\n", file.filename().c_str());
        harness->entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::fprintf(stderr, "%zu inputs ran\n", files.size());
    return 0;
}
