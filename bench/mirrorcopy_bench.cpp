// Mirror copy speed, side by side with cp -r and rsync -a on the same corpus.
//
//   mirrorcopy_bench [--size-mib N] [--rounds R] [--threads T] [--dir /tmp/...]
//
// Builds a corpus of archive-like files (incompressible data, a few large and
// many small, in subfolders) under the work folder, then, per round and after
// a sync so no earlier writeback is charged to the next tool:
//   - a copy into a new folder: cp -r, cp -r followed by sync, our copy;
//   - a copy with nothing changed: rsync -a into its up-to-date copy, our
//     copy into its up-to-date mirror.
// Prints the median of each and the ratios the project holds itself to.

#include "backup/mirrorcopy.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void run(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(2);
    }
}

template <typename F> double seconds(F&& f)
{
    ::sync();
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void writeFile(const fs::path& path, std::uint64_t size, std::mt19937_64& random)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    while (size > 0) {
        for (auto& word : block)
            word = random();
        const std::uint64_t piece = std::min<std::uint64_t>(size, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(piece));
        size -= piece;
    }
}

// Archives as a backup folder holds them: a few large ones, many small ones,
// some in subfolders.
void makeCorpus(const fs::path& root, std::uint64_t totalBytes)
{
    std::mt19937_64 random(20261215);
    fs::create_directories(root / "home" / "documentos");
    fs::create_directories(root / "datos" / "proyectos" / "viejos");
    const fs::path folders[] = {root, root / "home", root / "home" / "documentos", root / "datos",
                                root / "datos" / "proyectos" / "viejos"};
    std::uint64_t written = 0;
    int index = 0;
    const std::uint64_t large = totalBytes / 6;
    // Large archives take about two thirds, then smaller ones fill up.
    while (written + large <= totalBytes * 2 / 3) {
        writeFile(folders[index % 5] / ("grande-" + std::to_string(index) + ".zip"), large, random);
        written += large;
        ++index;
    }
    while (written < totalBytes) {
        const std::uint64_t size = std::min<std::uint64_t>(totalBytes - written, (random() % (8 << 20)) + 4096);
        writeFile(folders[index % 5] / ("archivo-" + std::to_string(index) + ".zip"), size, random);
        written += size;
        ++index;
    }
}

int ourThreads = 0;

void copyOurs(const fs::path& source, const fs::path& destination)
{
    salvenda::backup::MirrorCopyResult result;
    salvenda::backup::MirrorCopyHooks hooks;
    hooks.threads = ourThreads;
    salvenda::backup::CopiaTodo(salvenda::backup::sourcePattern(source.string()), destination.string(), hooks, &result);
    if (!result.ok()) {
        std::fprintf(stderr, "our copy failed (code %d, %zu failures)\n", result.code(), result.failures.size());
        std::exit(2);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::uint64_t sizeMib = 1024;
    int rounds = 3;
    fs::path work = "/tmp/salvenda-bench-mirror";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--size-mib")
            sizeMib = std::stoull(argv[i + 1]);
        else if (option == "--rounds")
            rounds = std::stoi(argv[i + 1]);
        else if (option == "--threads")
            ourThreads = std::stoi(argv[i + 1]);
        else if (option == "--dir")
            work = argv[i + 1];
    }
    const fs::path source = work / "respaldo";
    fs::remove_all(work);
    fs::create_directories(work);
    makeCorpus(source, sizeMib << 20);
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(source))
        files += entry.is_regular_file();
    std::printf("corpus: %llu MiB in %zu files under %s\n", static_cast<unsigned long long>(sizeMib), files,
                source.c_str());
    // Read once so every tool starts from the same page cache.
    {
        std::vector<char> buffer(1 << 20);
        for (const auto& entry : fs::recursive_directory_iterator(source)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) { }
        }
    }

    std::vector<double> cp, cpSync, oursNew, rsyncSame, oursSame;
    const fs::path cpTarget = work / "cp";
    const fs::path oursTarget = work / "espejo";
    const fs::path rsyncTarget = work / "rsync";
    for (int round = 0; round < rounds; ++round) {
        fs::remove_all(cpTarget);
        fs::remove_all(oursTarget);
        cp.push_back(seconds([&] { run({"cp", "-r", source.string(), cpTarget.string()}); }));
        fs::remove_all(cpTarget);
        cpSync.push_back(seconds([&] {
            run({"cp", "-r", source.string(), cpTarget.string()});
            ::sync();
        }));
        oursNew.push_back(seconds([&] { copyOurs(source, oursTarget); }));
        if (round == 0)
            run({"rsync", "-a", source.string() + "/", rsyncTarget.string() + "/"});
        rsyncSame.push_back(seconds([&] { run({"rsync", "-a", source.string() + "/", rsyncTarget.string() + "/"}); }));
        oursSame.push_back(seconds([&] { copyOurs(source, oursTarget); }));
        std::printf("round %d: cp -r %.3f s, cp -r + sync %.3f s, ours %.3f s | "
                    "no change: rsync -a %.4f s, ours %.4f s\n",
                    round + 1, cp.back(), cpSync.back(), oursNew.back(), rsyncSame.back(), oursSame.back());
        std::fflush(stdout);
    }
    // The mirror must be a true copy: compare it with the source once.
    run({"diff", "-r", "-q", source.string(), oursTarget.string()});

    const double mCp = median(cp), mCpSync = median(cpSync), mOurs = median(oursNew);
    const double mRsync = median(rsyncSame), mOursSame = median(oursSame);
    std::printf("\nmedian of %d rounds, %llu MiB, %zu files\n", rounds, static_cast<unsigned long long>(sizeMib),
                files);
    std::printf("new mirror:  cp -r %.3f s   cp -r + sync %.3f s   ours (flushed) %.3f s   ours/cp -r %.2f   "
                "ours/(cp -r + sync) %.2f\n",
                mCp, mCpSync, mOurs, mOurs / mCp, mOurs / mCpSync);
    std::printf("no change:   rsync -a %.4f s   ours %.4f s   ours/rsync %.2f\n", mRsync, mOursSame,
                mOursSame / mRsync);
    std::printf("bars: new mirror ours <= cp -r: %s; no change ours <= 2 x rsync -a: %s\n",
                mOurs <= mCp ? "met" : "NOT met", mOursSame <= 2 * mRsync ? "met" : "NOT met");
    fs::remove_all(work);
    return 0;
}
