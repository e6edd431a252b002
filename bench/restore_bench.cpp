// Restoring the corpus's current archives into an empty folder, side by side
// with `unzip -q` and `7zz x` of the same archives, and the listing of a
// folder's tree as of a date.
//
//   restore_bench [--size 1g|100m] [--only-salvenda]
//
// The archives are rerun_bench's (made by it under /tmp/salvenda-rerun-SIZE
// when missing: run rerun_bench first). Each contender writes into a fresh
// folder under /tmp/salvenda-restore-SIZE, removed after it; the page cache
// is warm for all three.

#include "backup/backuprun.h"
#include "backup/restore.h"
#include "backup/versions.h"
#include "bench/benchtools.h"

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
    bool onlyEngine = false;  // for profiling the engine alone
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc)
            size = argv[++i];
        else if (a == "--only-salvenda")
            onlyEngine = true;
        else {
            std::fprintf(stderr, "usage: restore_bench [--size 1g|100m] [--only-salvenda]\n");
            return 2;
        }
    }
    const fs::path user = userCorpus("restore_bench", argv[0], size);
    const fs::path backup = "/tmp/salvenda-rerun-" + size + "/respaldo";
    const fs::path work = "/tmp/salvenda-restore-" + size;
    std::vector<std::string> folders;
    for (const fs::directory_entry& entry : fs::directory_iterator(user)) {
        if (entry.is_directory())
            folders.push_back(entry.path().string());
    }
    std::sort(folders.begin(), folders.end());
    std::vector<std::pair<std::string, std::string>> archives;  // folder, archive
    for (const std::string& folder : folders) {
        if (const auto archive = archiveOfFolder(folder, backup.string()))
            archives.emplace_back(folder, *archive);
    }
    if (archives.size() != folders.size()) {
        std::fprintf(stderr, "restore_bench: %zu of %zu folders have an archive in %s; run rerun_bench first\n",
                     archives.size(), folders.size(), backup.c_str());
        return 2;
    }

    int failures = 0;
    const auto fresh = [&](const std::string& name) {
        const fs::path out = work / name;
        fs::remove_all(out);
        fs::create_directories(out);
        // The removal's own writing to disk (the journal, the freed blocks
        // given back to the device) done before the clock starts, whoever
        // came before.
        runTool("restore_bench", {"sync"});
        return out;
    };
    // The engine.
    fs::path out = fresh("salvenda");
    std::uint64_t files = 0;
    auto start = Clock::now();
    const double cpuBefore = cpuSeconds();
    for (const auto& [folder, archive] : archives) {
        const std::vector<KeptDate> dates = keptDates(backup.string(), archive);
        RestoreRequest request;
        request.place = backup.string();
        request.archive = archive;
        request.folder = folder;
        request.state = dates.back().state;
        request.destination = out.string();
        std::atomic<bool> cancel {false};
        const RestoreReport report = restoreState(request, {}, cancel);
        if (!report.complete()) {
            std::printf("CHECK FAILED: %s not restored whole\n", folder.c_str());
            ++failures;
        }
        files += report.restored;
    }
    const double engine = seconds(start);
    const double engineCpu = cpuSeconds() - cpuBefore;
    fs::remove_all(out);
    if (onlyEngine) {
        std::printf("salvenda (restoreState, flushed): %.3f s, %.3f s of CPU\n", engine, engineCpu);
        return failures == 0 ? 0 : 1;
    }

    std::vector<std::string> names;
    for (const auto& entry : archives)
        names.push_back(entry.second);
    out = fresh("unzip");
    start = Clock::now();
    for (const std::string& archive : names)
        runTool("restore_bench", {"unzip", "-q", "-o", archive, "-d", out.string()});
    runTool("restore_bench", {"sync"});
    const double unzip = seconds(start);
    fs::remove_all(out);

    out = fresh("7zz");
    start = Clock::now();
    for (const std::string& archive : names)
        runTool("restore_bench", {"7zz", "x", "-y", "-bd", "-o" + out.string(), archive});
    runTool("restore_bench", {"sync"});
    const double sevenZip = seconds(start);
    fs::remove_all(out);

    // The tree of the largest folder as of its current date (what the
    // restore window lists).
    start = Clock::now();
    std::uint64_t entries = 0;
    for (const auto& [folder, archive] : archives) {
        const std::vector<KeptDate> dates = keptDates(backup.string(), archive);
        StateOf state;
        if (!stateAt(backup.string(), archive, dates.back().state, state))
            entries += state.entries.size();
    }
    const double listing = seconds(start);

    std::printf("%zu archives, %llu files restored:\n", archives.size(), static_cast<unsigned long long>(files));
    std::printf("  salvenda (restoreState, flushed)  %8.3f s   (%.3f s of CPU)\n", engine, engineCpu);
    std::printf("  unzip -q, then sync               %8.3f s   (salvenda / unzip %.2f; bar 0.50)\n", unzip,
                engine / unzip);
    std::printf("  7zz x, then sync                  %8.3f s   (salvenda / 7zz %.2f; bar 1.00)\n", sevenZip,
                engine / sevenZip);
    std::printf("  every folder's tree as of today   %8.3f s   (%llu entries)\n", listing,
                static_cast<unsigned long long>(entries));
    std::printf("checks: %s\n", failures == 0 ? "all passed" : (std::to_string(failures) + " FAILED").c_str());
    return failures == 0 ? 0 : 1;
}
