// What keeping versions costs on disk: 30 simulated days of small changes
// to the benchmark corpus, one backup run a day with a fixed clock, and the
// backup folder's size at the end against 30 full copies of the archives and
// against hard-link snapshots of the same days (`rsync -a --link-dest`, what
// Back In Time does), side by side.
//
//   versions_bench [--size 1g|100m] [--days 30]
//
// The corpus (rerun_bench's, made with salvenda_zipcorpus on first use) is
// copied under /tmp/salvenda-versions-SIZE/datos, which the days change:
// each day a line is appended to four text files, one text file of some
// 50 KB is written anew, two new files of 20 KB appear, one file is removed
// and one renamed, all picked by a fixed random sequence. Every kept date of
// every folder is then read back through the engine and checked against the
// list it carries (sizes and CRC-32); a lost entry fails the benchmark.

#include "backup/backuprun.h"
#include "backup/versions.h"
#include "bench/benchtools.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace salvenda::backup;
using namespace benchtools;

namespace {

std::uint64_t bytesIn(const fs::path& folder)
{
    std::uint64_t total = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && !entry.is_symlink())
            total += entry.file_size();
    }
    return total;
}

// The disk space of a tree of hard-link snapshots, each file counted once
// (du -sb's own rule).
std::uint64_t duBytes(const fs::path& folder)
{
    const std::string command = "du -sb '" + folder.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    unsigned long long bytes = 0;
    if (!pipe || std::fscanf(pipe, "%llu", &bytes) != 1)
        bytes = 0;
    if (pipe)
        ::pclose(pipe);
    return bytes;
}

std::vector<fs::path> filesOf(const fs::path& folder, const std::string& extension = {})
{
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && !entry.is_symlink()
            && (extension.empty() || entry.path().extension() == extension))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string words(std::mt19937& random, std::size_t bytes)
{
    static const char* const list[] = {"copia ", "respaldo ", "carpeta ", "archivo ", "lunes ", "disco\n", "zip "};
    std::string text;
    while (text.size() < bytes)
        text += list[random() % 7];
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string size = "1g";
    int days = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc)
            size = argv[++i];
        else if (a == "--days" && i + 1 < argc)
            days = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: versions_bench [--size 1g|100m] [--days 30]\n");
            return 2;
        }
    }
    const fs::path user = userCorpus("versions_bench", argv[0], size);
    const fs::path work = "/tmp/salvenda-versions-" + size;
    const fs::path data = work / "datos";
    const fs::path backup = work / "respaldo";
    const fs::path snapshots = work / "instantaneas";
    fs::remove_all(work);
    fs::create_directories(backup);
    fs::create_directories(snapshots);
    runTool("versions_bench", {"cp", "-a", user.string(), data.string()});

    std::vector<BackupEntry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(data)) {
        if (entry.is_directory())
            entries.push_back({0, entry.path().string()});
    }
    std::sort(entries.begin(), entries.end(),
              [](const BackupEntry& a, const BackupEntry& b) { return a.folder < b.folder; });
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].index = static_cast<int>(i);

    constexpr std::int64_t kStart = 1767614400;  // 2026-01-05 12:00 UTC
    std::mt19937 random(2026);
    int failures = 0;
    std::uint64_t firstArchives = 0;
    double runSeconds = 0;
    double rsyncSeconds = 0;
    for (int day = 0; day <= days; ++day) {
        if (day > 0) {
            std::vector<fs::path> texts = filesOf(data, ".txt");
            for (int k = 0; k < 4 && !texts.empty(); ++k) {
                std::ofstream out(texts[random() % texts.size()], std::ios::app | std::ios::binary);
                out << "día " << day << ": una línea más\n";
            }
            if (!texts.empty()) {
                std::ofstream out(texts[random() % texts.size()], std::ios::trunc | std::ios::binary);
                out << words(random, 50'000);
            }
            for (int k = 0; k < 2; ++k) {
                const BackupEntry& folder = entries[random() % entries.size()];
                std::ofstream out(fs::path(folder.folder)
                                      / ("nuevo día " + std::to_string(day) + "-" + std::to_string(k) + ".txt"),
                                  std::ios::binary);
                out << words(random, 20'000);
            }
            std::vector<fs::path> all = filesOf(data);
            fs::remove(all[random() % all.size()]);
            all = filesOf(data);
            const fs::path renamed = all[random() % all.size()];
            fs::rename(renamed, renamed.parent_path()
                                    / ("renombrado " + std::to_string(day) + " " + renamed.filename().string()));
        }
        BackupOptions options;
        const std::int64_t now = kStart + day * 86400;
        options.clock = [now] { return now; };
        std::atomic<bool> cancel {false};
        auto start = Clock::now();
        const RunReport report =
            runBackup(entries, static_cast<int>(entries.size()), backup.string(), {}, cancel, {}, {}, options);
        const double runTime = seconds(start);
        if (report.packedCount() != static_cast<int>(entries.size())) {
            std::printf("day %d: %d of %zu folders backed up\n", day, report.packedCount(), entries.size());
            ++failures;
        }
        std::uint64_t versionBytes = 0;
        int versions = 0;
        for (const EntryReport& entry : report.entries) {
            if (entry.version) {
                versionBytes += entry.version->size;
                ++versions;
            }
        }
        const fs::path snapshot = snapshots / ("día " + std::to_string(day));
        std::vector<std::string> rsync {"rsync", "-a", "--delete"};
        if (day > 0)
            rsync.push_back("--link-dest=" + (snapshots / ("día " + std::to_string(day - 1))).string());
        rsync.push_back(data.string() + "/");
        rsync.push_back(snapshot.string());
        const double rsyncTime = runTool("versions_bench", rsync);
        if (day == 0) {
            firstArchives = bytesIn(backup);
        } else {
            runSeconds += runTime;
            rsyncSeconds += rsyncTime;
        }
        std::printf("day %2d: run %.2f s (%d folders packed again, versions %.1f KB), rsync %.2f s\n", day, runTime,
                    report.packedCount() - report.unchangedCount(), static_cast<double>(versionBytes) / 1024,
                    rsyncTime);
        std::fflush(stdout);
    }

    // Every kept date of every folder: each entry of its list found with its
    // size and CRC-32.
    std::uint64_t dates = 0;
    for (const BackupEntry& entry : entries) {
        const auto archive = archiveOfFolder(entry.folder, backup.string());
        if (!archive) {
            ++failures;
            continue;
        }
        for (const KeptDate& date : keptDates(backup.string(), *archive)) {
            StateOf state;
            if (stateAt(backup.string(), *archive, date.state, state) || state.lost != 0) {
                std::printf("CHECK FAILED: %s at %lld: %llu entries lost\n", archive->c_str(),
                            static_cast<long long>(date.state), static_cast<unsigned long long>(state.lost));
                ++failures;
            }
            ++dates;
        }
    }

    const std::uint64_t backupBytes = bytesIn(backup);
    const std::uint64_t versionBytes = bytesIn(backup / std::string(kVersionsFolder));
    const std::uint64_t archiveBytes = backupBytes - versionBytes;
    const std::uint64_t snapshotBytes = duBytes(snapshots);
    const double mb = 1048576.0;
    std::printf("\n%d days of small changes, %zu folders, %llu kept dates:\n", days, entries.size(),
                static_cast<unsigned long long>(dates));
    std::printf("  backup folder                        %10.1f MB (archives %.1f MB, versions %.1f MB)\n",
                backupBytes / mb, archiveBytes / mb, versionBytes / mb);
    std::printf("  %d full copies of the archives       %10.1f MB (%.1f x the backup folder)\n", days,
                days * static_cast<double>(archiveBytes) / mb,
                days * static_cast<double>(archiveBytes) / static_cast<double>(backupBytes));
    std::printf("  rsync --link-dest snapshots (du -sb) %10.1f MB (%.2f x the backup folder)\n", snapshotBytes / mb,
                static_cast<double>(snapshotBytes) / static_cast<double>(backupBytes));
    std::printf("  first backup's archives              %10.1f MB\n", firstArchives / mb);
    std::printf("  daily runs: %.1f s in all; rsync: %.1f s in all\n", runSeconds, rsyncSeconds);
    std::printf("checks: %s\n", failures == 0 ? "all passed" : (std::to_string(failures) + " FAILED").c_str());
    return failures == 0 ? 0 : 1;
}
