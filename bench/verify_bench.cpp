// Checking the corpus's archives where they lie, side by side with
// `unzip -tq` and `7zz t` of the same files.
//
//   verify_bench [--size 1g|100m] [--rounds N]
//
// The archives are rerun_bench's (made by it under /tmp/salvenda-rerun-SIZE
// when missing: run rerun_bench first): every archive and version of its
// backup folder, checked only (nothing is written). The page cache is warm
// for all three; each contender runs `rounds` times, alternating, and its
// best time counts.

#include "backup/verify.h"
#include "bench/benchtools.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace salvenda::backup;
using namespace benchtools;

int main(int argc, char** argv)
{
    std::string size = "1g";
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc)
            size = argv[++i];
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: verify_bench [--size 1g|100m] [--rounds N]\n");
            return 2;
        }
    }
    userCorpus("verify_bench", argv[0], size);
    const fs::path backup = "/tmp/salvenda-rerun-" + size + "/respaldo";
    std::vector<std::string> archives;
    std::uintmax_t bytes = 0;
    if (fs::is_directory(backup)) {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(backup)) {
            if (entry.is_regular_file() && entry.path().extension() == ".zip") {
                archives.push_back(entry.path().string());
                bytes += entry.file_size();
            }
        }
    }
    std::sort(archives.begin(), archives.end());
    if (archives.empty()) {
        std::fprintf(stderr, "verify_bench: no archives in %s; run rerun_bench first\n", backup.c_str());
        return 2;
    }
    // Into the page cache, as after a backup.
    for (const std::string& archive : archives)
        runTool("verify_bench", {"cat", archive});

    int failures = 0;
    double engine = 1e9;
    double engineCpu = 0;
    double unzip = 1e9;
    double sevenZip = 1e9;
    for (int round = 0; round < rounds; ++round) {
        VerifyRequest request;
        request.backupFolder = backup.string();
        request.checkOnly = true;
        std::atomic<bool> cancel {false};
        const auto start = Clock::now();
        const double cpuBefore = cpuSeconds();
        const VerifyReport report = verifyCopies(request, {}, cancel);
        const double took = seconds(start);
        if (took < engine) {
            engine = took;
            engineCpu = cpuSeconds() - cpuBefore;
        }
        if (report.places.empty() || report.places[0].checked != archives.size()
            || report.places[0].good != archives.size()) {
            std::printf("CHECK FAILED: %llu of %zu archives checked and good\n",
                        report.places.empty() ? 0ULL : static_cast<unsigned long long>(report.places[0].good),
                        archives.size());
            ++failures;
        }

        auto at = Clock::now();
        for (const std::string& archive : archives)
            runTool("verify_bench", {"unzip", "-tq", archive});
        unzip = std::min(unzip, seconds(at));

        at = Clock::now();
        for (const std::string& archive : archives)
            runTool("verify_bench", {"7zz", "t", "-bd", archive});
        sevenZip = std::min(sevenZip, seconds(at));
    }

    std::printf("%zu archives and versions, %.1f MB, best of %d:\n", archives.size(), double(bytes) / 1e6, rounds);
    std::printf("  salvenda (verifyCopies, only checking) %8.3f s   (%.3f s of CPU)\n", engine, engineCpu);
    std::printf("  unzip -tq                              %8.3f s   (salvenda / unzip %.2f; bar 0.50)\n", unzip,
                engine / unzip);
    std::printf("  7zz t                                  %8.3f s   (salvenda / 7zz %.2f; bar 1.00)\n", sevenZip,
                engine / sevenZip);
    std::printf("checks: %s\n", failures == 0 ? "all passed" : (std::to_string(failures) + " FAILED").c_str());
    return failures == 0 ? 0 : 1;
}
