#pragma once
// What the benchmark programs share: their clock, medians, and timing a
// standard tool (du, find) with its output thrown away.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace benchtools {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// The CPU time (user and system, all threads) this process has used.
inline double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto of = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return of(usage.ru_utime) + of(usage.ru_stime);
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs `args` with its standard output sent to /dev/null and returns its
// wall time. A tool that cannot start or fails ends the benchmark with 2,
// `bench` naming it.
inline double runTool(const char* bench, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "%s: cannot start %s: %s\n", bench, argv[0], std::strerror(errno));
        std::exit(2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double elapsed = seconds(start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: %s failed\n", bench, argv[0]);
        std::exit(2);
    }
    return elapsed;
}

// The ZIP benchmark's user folder (salvenda_zipcorpus, built beside the
// benchmark `self`) of `size` ("1g" or "100m"), made under
// /tmp/salvenda-rerun-SIZE/corpus on first use and reused afterwards; its
// "Documentos de Ana".
inline std::filesystem::path userCorpus(const char* bench, const char* self, const std::string& size)
{
    namespace fs = std::filesystem;
    const fs::path work = "/tmp/salvenda-rerun-" + size;
    const fs::path corpus = work / "corpus";
    const fs::path user = corpus / "Documentos de Ana";
    fs::create_directories(work);
    if (!fs::exists(user)) {
        std::error_code error;
        fs::path here = fs::canonical("/proc/self/exe", error);
        if (error)
            here = fs::absolute(self);
        const fs::path building = work / "corpus.building";
        fs::remove_all(building);
        const auto start = Clock::now();
        runTool(bench, {(here.parent_path() / "salvenda_zipcorpus").string(), "--size", size, building.string()});
        fs::rename(building, corpus);
        std::printf("corpus made under %s in %.1f s\n", corpus.c_str(), seconds(start));
    }
    return user;
}

}  // namespace benchtools
