// Re-run speed of the backup run: how long a run takes when nothing changed
// since the last one, side by side with `du -sb` plus `find -type f` over the
// same folders, and a run after one small file changed.
//
//   rerun_bench [--size 1g|100m] [--runs R]
//
// The corpus is the ZIP benchmark's user folder (salvenda_zipcorpus, built
// beside this program), made under /tmp/salvenda-rerun-SIZE on the first run
// and reused afterwards; the top-level subfolders of its "Documentos de Ana"
// are the run's folders. The backup folder beside it is emptied at the start.
//
//   run 1  every folder packed (the first backup);
//   run 2  nothing changed: every folder must come out unchanged; after one
//          warm-up run of each contender, R rounds alternate du, find and the
//          run; medians are compared (bar: run 2 at most 1.5 x du + find);
//          each round also times the parts of a run one by one (the walks,
//          reading the archives' central directories, the fingerprints);
//   run 3  a line appended to one small text file, R times: only that folder
//          may be packed, every other one must come out unchanged; a last run
//          with nothing changed must keep all of them. Each round changes the
//          file twice: once packed whole (the files' compressed data not
//          copied from the previous archive), once as the run packs it (they
//          are); then `cp` + `sync` of that folder's archive, for scale.
//   run 4  as run 3, with a 1 MB text file written anew in the folder with
//          the largest archive (removed again at the end); the version each
//          run leaves must hold only that file's earlier data and the list
//          (bar for the run, not enforced: 1.5 x cp + sync).
// Exits with 1 when a check fails or the bar is missed.

#include "backup/archiveindex.h"
#include "backup/versionformat.h"
#include "backup/archivetree.h"
#include "backup/backuprun.h"
#include "backup/fingerprint.h"
#include "backup/folderwalk.h"
#include "bench/benchtools.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace salvenda::backup;
using namespace benchtools;

namespace {

struct RunResult {
    RunReport report;
    double seconds = 0;
};

RunResult backupRun(const std::vector<BackupEntry>& entries, const std::string& backupFolder, bool whole = false)
{
    // The run's own packer, but every file packed from the folder.
    Packer packer;
    if (whole) {
        packer = [backupFolder](const PackRequest& request, const ZipCallbacks& callbacks,
                                const std::atomic<bool>& stop) {
            ZipOptions options;
            options.leaveOutFolders = {backupFolder};
            options.comment = request.comment;
            options.incompleteComment = request.incompleteComment;
            options.placeHolds = request.backupFolderHolds;
            return packListing(std::move(*request.listing), request.archive, options, callbacks, stop);
        };
    }
    // The paths kept in batches, as the window keeps them.
    std::vector<FileBatch> batches;
    BackupEvents events;
    events.files = [&batches](FileBatch&& batch) { batches.push_back(std::move(batch)); };
    std::atomic<bool> cancel {false};
    const auto start = Clock::now();
    RunResult result;
    result.report = runBackup(entries, static_cast<int>(entries.size()), backupFolder, events, cancel, packer);
    result.seconds = seconds(start);
    return result;
}

int failures = 0;

void fail(const std::string& what)
{
    std::printf("CHECK FAILED: %s\n", what.c_str());
    ++failures;
}

// Every folder backed up; `packedIndex` (or none, -1) packed, every other one
// kept unchanged; with `allPacked` every folder packed.
void checkRun(const RunResult& run, const std::vector<BackupEntry>& entries, const std::string& name, int packedIndex,
              bool allPacked = false)
{
    if (run.report.entries.size() != entries.size() || run.report.backupFolderProblem != BackupFolderProblem::None) {
        fail(name + ": " + std::to_string(run.report.entries.size()) + " of " + std::to_string(entries.size())
             + " folders started");
        return;
    }
    for (const EntryReport& entry : run.report.entries) {
        if (!entry.packed()) {
            fail(name + ": " + entry.folder + " failed (" + entry.failurePath + ": " + entry.failureReason + ")");
            continue;
        }
        const bool shouldPack = allPacked || entry.index == packedIndex;
        if (entry.unchanged == shouldPack)
            fail(name + ": " + entry.folder + (shouldPack ? " kept as unchanged" : " packed although unchanged"));
        if (!entry.issues.empty())
            fail(name + ": " + entry.folder + " has " + std::to_string(entry.issues.size()) + " issues");
    }
}

// The parts of a run with nothing changed, one after another over every
// folder, as the run does them.
struct Parts {
    double walk = 0;
    double index = 0;
    double fingerprint = 0;
};

Parts timeParts(const std::vector<BackupEntry>& entries, const std::vector<std::string>& archives,
                const std::string& backupFolder)
{
    Parts parts;
    FingerprintSettings settings;
    settings.leaveOut = {backupFolder};
    settings.level = BackupOptions {}.level;
    settings.chunkSize = BackupOptions {}.chunkSize;
    const std::vector<NodeId> leaveOut = folderIdentities({backupFolder});
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::vector<FileBatch> batches;
        TreeListing tree;
        WalkOptions walk;
        walk.files = [&batches](FileBatch&& batch) { batches.push_back(std::move(batch)); };
        walk.leaveOut = leaveOut;
        auto start = Clock::now();
        collectTree(walk, tree);
        measureAndList(entries[i].folder, std::move(walk));
        parts.walk += seconds(start);

        start = Clock::now();
        salvenda::platform::SystemError error;
        const ArchiveIndex index = readArchiveIndex(archives[i], error);
        parts.index += seconds(start);
        if (!index.readable)
            fail("cannot read the index of " + archives[i]);

        start = Clock::now();
        const std::string fingerprint = folderFingerprint(tree, settings);
        parts.fingerprint += seconds(start);
        if (fingerprint.empty())
            fail("no fingerprint for " + entries[i].folder);
    }
    return parts;
}

// The smallest .txt file of the folder, for a change that costs the least to
// pack again of all the folders' changes; none when it has no .txt file.
fs::path smallTextFile(const fs::path& folder)
{
    fs::path best;
    std::uintmax_t bestSize = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".txt")
            continue;
        const std::uintmax_t size = entry.file_size();
        if (best.empty() || size < bestSize || (size == bestSize && entry.path() < best)) {
            best = entry.path();
            bestSize = size;
        }
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string size = "1g";
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc)
            size = argv[++i];
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: rerun_bench [--size 1g|100m] [--runs R]\n");
            return 2;
        }
    }
    if (size != "1g" && size != "100m") {
        std::fprintf(stderr, "rerun_bench: --size takes 1g or 100m\n");
        return 2;
    }

    const fs::path work = "/tmp/salvenda-rerun-" + size;
    const fs::path user = userCorpus("rerun_bench", argv[0], size);
    const fs::path backupPath = work / "respaldo";
    fs::remove_all(backupPath);
    fs::create_directories(backupPath);
    const std::string backupFolder = backupPath.string();

    std::vector<std::string> folders;
    for (const fs::directory_entry& entry : fs::directory_iterator(user)) {
        if (entry.is_directory())
            folders.push_back(entry.path().string());
    }
    std::sort(folders.begin(), folders.end());
    std::vector<BackupEntry> entries;
    for (const std::string& folder : folders)
        entries.push_back(BackupEntry {static_cast<int>(entries.size()), folder});
    if (entries.size() < 2) {
        std::fprintf(stderr, "rerun_bench: %s holds fewer than two folders\n", user.c_str());
        return 2;
    }

    // Run 1: the first backup packs every folder.
    const RunResult first = backupRun(entries, backupFolder);
    checkRun(first, entries, "run 1", -1, true);
    std::vector<std::string> archives;
    std::uint64_t files = 0;
    double megas = 0;
    std::uint64_t archiveBytes = 0;
    for (const EntryReport& entry : first.report.entries) {
        archives.push_back(entry.archive);
        files += entry.files;
        megas += entry.megas;
        archiveBytes += entry.archiveSize;
    }
    std::printf("corpus: %s, %zu folders, %llu files, %.1f MB; archives %.1f MB\n", user.c_str(), entries.size(),
                static_cast<unsigned long long>(files), megas, static_cast<double>(archiveBytes) / 1048576.0);
    std::printf("run 1 (every folder packed): %.2f s\n", first.seconds);
    std::fflush(stdout);
    if (archives.size() != entries.size()) {
        std::printf("run 1 did not back up every folder; stopping\n");
        return 1;
    }

    // Run 2: nothing changed.
    std::vector<std::string> du {"du", "-sb"};
    std::vector<std::string> find {"find"};
    du.insert(du.end(), folders.begin(), folders.end());
    find.insert(find.end(), folders.begin(), folders.end());
    find.insert(find.end(), {"-type", "f"});
    runTool("rerun_bench", du);
    runTool("rerun_bench", find);
    checkRun(backupRun(entries, backupFolder), entries, "run 2 (warm-up)", -1);
    timeParts(entries, archives, backupFolder);
    std::vector<double> tDu, tFind, tPeers, tSecond, tWalk, tIndex, tFingerprint;
    for (int r = 0; r < runs; ++r) {
        tDu.push_back(runTool("rerun_bench", du));
        tFind.push_back(runTool("rerun_bench", find));
        tPeers.push_back(tDu.back() + tFind.back());
        const RunResult second = backupRun(entries, backupFolder);
        checkRun(second, entries, "run 2", -1);
        tSecond.push_back(second.seconds);
        const Parts parts = timeParts(entries, archives, backupFolder);
        tWalk.push_back(parts.walk);
        tIndex.push_back(parts.index);
        tFingerprint.push_back(parts.fingerprint);
        std::printf("round %d: du %.3f s, find %.3f s, run 2 %.3f s (walks %.3f s, indexes %.4f s, fingerprints "
                    "%.4f s)\n",
                    r + 1, tDu.back(), tFind.back(), second.seconds, parts.walk, parts.index, parts.fingerprint);
        std::fflush(stdout);
    }

    // Run 3: one small text file changed, R times.
    const auto changed = std::find_if(entries.begin(), entries.end(),
                                      [](const BackupEntry& e) { return !smallTextFile(e.folder).empty(); });
    if (changed == entries.end()) {
        std::printf("no folder holds a .txt file; stopping\n");
        return 1;
    }
    const fs::path textFile = smallTextFile(changed->folder);
    std::vector<double> tThird;
    std::vector<double> tWhole;
    std::vector<double> tCopy;
    double packedMegas = 0;
    std::uint64_t filesCopied = 0;
    std::uint64_t bytesRead = 0;
    std::uint64_t changedArchiveBytes = 0;
    int appended = 0;
    const auto append = [&] {
        std::ofstream out(textFile, std::ios::app | std::ios::binary);
        out << "línea añadida en la vuelta " << ++appended << "\n";
        return static_cast<bool>(out);
    };
    for (int r = 0; r < runs; ++r) {
        if (!append()) {
            std::printf("cannot append to %s\n", textFile.c_str());
            return 1;
        }
        const RunResult whole = backupRun(entries, backupFolder, true);
        checkRun(whole, entries, "run 3 packed whole", changed->index);
        tWhole.push_back(whole.seconds);
        if (!append()) {
            std::printf("cannot append to %s\n", textFile.c_str());
            return 1;
        }
        const RunResult third = backupRun(entries, backupFolder);
        checkRun(third, entries, "run 3", changed->index);
        tThird.push_back(third.seconds);
        std::string archive;
        if (static_cast<std::size_t>(changed->index) < third.report.entries.size()) {
            const EntryReport& report = third.report.entries[static_cast<std::size_t>(changed->index)];
            packedMegas = report.megas;
            filesCopied = report.filesCopied;
            bytesRead = report.bytesRead;
            changedArchiveBytes = report.archiveSize;
            archive = report.archive;
        }
        const fs::path copy = fs::path(backupFolder).parent_path() / "copia-de-archivo.zip";
        const double copySeconds = runTool("rerun_bench", {"sh", "-c", "cp \"$0\" \"$1\" && sync", archive, copy});
        fs::remove(copy);
        tCopy.push_back(copySeconds);
        const int kept = third.report.unchangedCount();
        std::printf("run 3, change %d: packed whole %.3f s, as the run packs %.3f s (%llu files copied, %llu bytes "
                    "read), cp + sync of the archive %.3f s; %d packed, %d unchanged\n",
                    r + 1, whole.seconds, third.seconds, static_cast<unsigned long long>(filesCopied),
                    static_cast<unsigned long long>(bytesRead), copySeconds, third.report.packedCount() - kept, kept);
        std::fflush(stdout);
    }
    const RunResult after = backupRun(entries, backupFolder);
    checkRun(after, entries, "run after run 3 (nothing changed)", -1);

    // Run 4: a 1 MB text file written anew in the largest folder, R times,
    // packed whole and as the run packs it, as in run 3.
    const auto largest =
        std::max_element(first.report.entries.begin(), first.report.entries.end(),
                         [](const EntryReport& a, const EntryReport& b) { return a.archiveSize < b.archiveSize; });
    const BackupEntry& big = entries[static_cast<std::size_t>(largest - first.report.entries.begin())];
    const fs::path bigFile = fs::path(big.folder) / "cambio de prueba.txt";
    int written = 0;
    const auto rewrite = [&] {
        std::ofstream out(bigFile, std::ios::trunc | std::ios::binary);
        ++written;
        for (int line = 0; out && line < 20000; ++line)
            out << "vuelta " << written << ", línea " << line << ": texto que cambia con cada vuelta\n";
        return static_cast<bool>(out);
    };
    std::vector<double> tBigWhole;
    std::vector<double> tBig;
    std::vector<double> tBigCopy;
    std::uint64_t bigCopied = 0;
    std::uint64_t bigRead = 0;
    std::uint64_t bigArchive = 0;
    std::uint64_t versionSize = 0;
    std::uint64_t versionEntries = 0;
    std::uint64_t versionFile = 0;
    std::uint64_t versionList = 0;
    // The first time the file is new to the folder's archive.
    if (!rewrite() || !backupRun(entries, backupFolder).report.entries.size())
        return 1;
    for (int r = 0; r < runs; ++r) {
        if (!rewrite())
            return 1;
        const RunResult whole = backupRun(entries, backupFolder, true);
        checkRun(whole, entries, "run 4 packed whole", big.index);
        tBigWhole.push_back(whole.seconds);
        if (!rewrite())
            return 1;
        const RunResult fourth = backupRun(entries, backupFolder);
        checkRun(fourth, entries, "run 4", big.index);
        tBig.push_back(fourth.seconds);
        const EntryReport& report = fourth.report.entries[static_cast<std::size_t>(big.index)];
        bigCopied = report.filesCopied;
        bigRead = report.bytesRead;
        bigArchive = report.archiveSize;
        // The version it left: the file's earlier data and the list, and
        // nothing else.
        if (!report.version) {
            fail("run 4: no version kept");
        } else {
            salvenda::platform::SystemError error;
            const ArchiveIndex index = readArchiveIndex(report.version->path, error);
            versionSize = report.version->size;
            versionEntries = index.entries.size();
            versionFile = versionList = 0;
            for (std::size_t e = 0; e < index.entries.size(); ++e) {
                if (index.names[e] == std::string(kListName))
                    versionList = index.entries[e].compressedSize;
                else if (index.names[e].ends_with("cambio de prueba.txt"))
                    versionFile = index.entries[e].compressedSize;
            }
            if (versionEntries != 2 || versionFile == 0 || versionSize > versionFile + versionList + 1024)
                fail("run 4: the version holds " + std::to_string(versionEntries) + " entries, "
                     + std::to_string(versionSize) + " bytes");
        }
        const fs::path copy = fs::path(backupFolder).parent_path() / "copia-de-archivo.zip";
        tBigCopy.push_back(runTool("rerun_bench", {"sh", "-c", "cp \"$0\" \"$1\" && sync", report.archive, copy}));
        fs::remove(copy);
        std::printf("run 4, change %d: packed whole %.3f s, as the run packs %.3f s (%llu files copied, %llu bytes "
                    "read), cp + sync of the archive %.3f s\n",
                    r + 1, whole.seconds, fourth.seconds, static_cast<unsigned long long>(bigCopied),
                    static_cast<unsigned long long>(bigRead), tBigCopy.back());
        std::fflush(stdout);
    }
    fs::remove(bigFile);

    const double peers = median(tPeers);
    const double second = median(tSecond);
    const bool barMet = second <= 1.5 * peers;
    std::printf("\nmedians of %d rounds (warm cache), %zu folders:\n", runs, entries.size());
    std::printf("  du -sb                               %8.3f s\n", median(tDu));
    std::printf("  find -type f                         %8.3f s\n", median(tFind));
    std::printf("  du + find                            %8.3f s\n", peers);
    std::printf("  run 2, nothing changed               %8.3f s   ratio %.2f (bar 1.50): %s\n", second, second / peers,
                barMet ? "met" : "NOT met");
    std::printf("    walks (size, list, entries)        %8.3f s\n", median(tWalk));
    std::printf("    central directories read           %8.4f s\n", median(tIndex));
    std::printf("    fingerprints                       %8.4f s\n", median(tFingerprint));
    std::printf("  run 3, one file changed, packed whole %7.3f s   (\"%s\", %.1f MB)\n", median(tWhole),
                fs::path(changed->folder).filename().c_str(), packedMegas);
    std::printf("  run 3, one file changed              %8.3f s   (%llu files copied raw, %llu bytes read)\n",
                median(tThird), static_cast<unsigned long long>(filesCopied),
                static_cast<unsigned long long>(bytesRead));
    std::printf("  cp + sync of that archive            %8.3f s   (%.1f MB)\n", median(tCopy),
                static_cast<double>(changedArchiveBytes) / 1e6);
    std::printf("  run 4, 1 MB file rewritten in \"%s\" (%.1f MB archive):\n", fs::path(big.folder).filename().c_str(),
                static_cast<double>(bigArchive) / 1e6);
    std::printf("    packed whole                       %8.3f s\n", median(tBigWhole));
    std::printf("    as the run packs                   %8.3f s   (%llu files copied raw, %llu bytes read)\n",
                median(tBig), static_cast<unsigned long long>(bigCopied), static_cast<unsigned long long>(bigRead));
    std::printf("    cp + sync of that archive          %8.3f s   ratio %.2f (bar 1.50): %s\n", median(tBigCopy),
                median(tBig) / median(tBigCopy), median(tBig) <= 1.5 * median(tBigCopy) ? "met" : "NOT met");
    std::printf("    the version it left                %8llu bytes: the file's earlier data %llu, the list %llu, "
                "headers %llu\n",
                static_cast<unsigned long long>(versionSize), static_cast<unsigned long long>(versionFile),
                static_cast<unsigned long long>(versionList),
                static_cast<unsigned long long>(versionSize - std::min(versionSize, versionFile + versionList)));
    std::printf("  run 1, every folder packed           %8.3f s   (once)\n", first.seconds);
    std::printf("changed file: %s\n", textFile.c_str());
    std::printf("checks: %s\n", failures == 0 ? "all passed" : (std::to_string(failures) + " FAILED").c_str());
    return failures == 0 && barMet ? 0 : 1;
}
