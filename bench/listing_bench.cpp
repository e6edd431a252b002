// Listing a large folder's tree as of a kept date, and searching a name
// across all its kept dates, through the engine as the restore window and
// `salvenda-cli restaurar` / `buscar` do it.
//
//   listing_bench [--files 200000] [--days 30] [--rounds 5]
//
// A folder of FILES small text files (100 to 600 bytes) in 400 subfolders
// (20 x 20) is made under /tmp/salvenda-listing-FILES/carpeta, backed up once
// and then changed DAYS times, one simulated day apart (a fixed clock given
// to the run, versions kept for all of them): each day 200 files get a line
// more, 100 new files appear and 100 files are removed, all picked by a
// fixed random sequence; one day in three one of the five "presupuesto"
// files changes too. The folder and its backup are made once and reused
// (the marker `hecho.txt` tells that they are whole).
//
// Then, median of ROUNDS each:
//   (a) the tree as of the middle kept date: keptDates, then stateAt;
//   (b) the tree as of today, the same way;
//   (c) a name searched across every kept date, for a text that many names
//       hold ("foto") and a rare one ("presupuesto"): filesNamed over the
//       backup folder (each date's list read once: what `buscar` does); and
//       for comparison stateAt of every date then filesNamed over those
//       states, and filesNamed alone over states already read.
// Each figure is given as wall time (what the bar is about) and processor
// time over all threads. Checks: no entry lost in any state read, the files
// of each date as many as the folder held that day, the rare text's every
// file found, both searches alike. Exits with 1 when a check fails or a wall
// time of (a) to (c) is one second or more.

#include "backup/backuprun.h"
#include "backup/versions.h"
#include "bench/benchtools.h"

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace salvenda::backup;
using namespace benchtools;

namespace {

constexpr std::int64_t kStart = 1767614400;  // 2026-01-05 12:00 UTC
constexpr int kRareFiles = 5;
const char* const kStems[] = {"foto", "carta", "nota", "factura", "informe", "receta", "lista", "apunte"};
const char* const kExtensions[] = {".jpg", ".txt", ".odt", ".pdf"};

std::string text(std::mt19937& random, std::size_t bytes)
{
    static const char* const words[] = {"copia ", "respaldo ", "carpeta ", "archivo ", "lunes ", "disco\n", "zip "};
    std::string out;
    while (out.size() < bytes)
        out += words[random() % 7];
    return out;
}

void writeFile(const fs::path& path, const std::string& content, std::ios::openmode mode = std::ios::trunc)
{
    std::ofstream out(path, mode | std::ios::binary);
    out << content;
    if (!out) {
        std::fprintf(stderr, "listing_bench: cannot write %s\n", path.c_str());
        std::exit(2);
    }
}

struct Made {
    std::vector<std::uint64_t> filesByDay;  // files the folder held at each day's run
};

// Makes the folder, backs it up and changes it `days` times, a run a day.
Made makeFolder(const fs::path& work, const fs::path& folder, const fs::path& backup, int files, int days)
{
    fs::remove_all(work);
    fs::create_directories(backup);
    std::mt19937 random(2026);
    std::vector<fs::path> subfolders;
    for (int a = 0; a < 20; ++a) {
        for (int b = 0; b < 20; ++b) {
            char name[64];
            std::snprintf(name, sizeof name, "carpeta %02d/sub %02d", a, b);
            subfolders.push_back(folder / name);
            fs::create_directories(subfolders.back());
        }
    }
    auto start = Clock::now();
    std::vector<fs::path> all;  // the folder's files, the rare ones left out
    all.reserve(static_cast<std::size_t>(files) + static_cast<std::size_t>(days) * 100);
    for (int i = 0; i < files - kRareFiles; ++i) {
        const std::size_t stem = random() % 8;
        char name[64];
        std::snprintf(name, sizeof name, "%s %06d%s", kStems[stem], i, kExtensions[stem % 4]);
        all.push_back(subfolders[static_cast<std::size_t>(i) % subfolders.size()] / name);
        writeFile(all.back(), text(random, 100 + random() % 500));
    }
    std::vector<fs::path> rare;
    for (int i = 0; i < kRareFiles; ++i) {
        rare.push_back(subfolders[(static_cast<std::size_t>(i) * 97 + 13) % subfolders.size()]
                       / ("Presupuesto " + std::to_string(2022 + i) + ".ods"));
        writeFile(rare.back(), text(random, 300));
    }
    std::printf("folder of %d files made in %.1f s\n", files, seconds(start));

    Made made;
    const std::vector<BackupEntry> entries {{0, folder.string()}};
    for (int day = 0; day <= days; ++day) {
        if (day > 0) {
            for (int k = 0; k < 200; ++k)
                writeFile(all[random() % all.size()], "día " + std::to_string(day) + ": una línea más\n",
                          std::ios::app);
            for (int k = 0; k < 100; ++k) {
                const std::size_t at = random() % all.size();
                fs::remove(all[at]);
                all[at] = all.back();
                all.pop_back();
            }
            for (int k = 0; k < 100; ++k) {
                char name[64];
                std::snprintf(name, sizeof name, "nuevo %02d-%03d.txt", day, k);
                all.push_back(subfolders[random() % subfolders.size()] / name);
                writeFile(all.back(), text(random, 100 + random() % 500));
            }
            if (day % 3 == 0)
                writeFile(rare[random() % rare.size()], "cambio del día " + std::to_string(day) + "\n", std::ios::app);
        }
        BackupOptions options;
        const std::int64_t now = kStart + day * 86400;
        options.clock = [now] { return now; };
        options.versions.days = 10 * days + 10;  // every day's version kept
        std::atomic<bool> cancel {false};
        start = Clock::now();
        const RunReport report = runBackup(entries, 1, backup.string(), {}, cancel, {}, {}, options);
        if (report.packedCount() != 1 || report.unchangedCount() != 0) {
            std::fprintf(stderr, "listing_bench: day %d: the folder was not packed\n", day);
            std::exit(2);
        }
        made.filesByDay.push_back(all.size() + rare.size());
        std::printf("day %2d: run %.2f s, %zu files\n", day, seconds(start), all.size() + rare.size());
        std::fflush(stdout);
    }
    return made;
}

// The processor time this process used so far, all its threads.
double processorSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wall and processor time of a step, medians of `rounds`.
struct Timed {
    double wall = 0;
    double processor = 0;
};

Timed medianOf(int rounds, const std::function<void()>& step)
{
    std::vector<double> walls;
    std::vector<double> processors;
    for (int r = 0; r < rounds; ++r) {
        const double used = processorSeconds();
        const auto start = Clock::now();
        step();
        walls.push_back(seconds(start));
        processors.push_back(processorSeconds() - used);
    }
    return {median(walls), median(processors)};
}

std::uint64_t filesIn(const StateOf& state)
{
    std::uint64_t files = 0;
    for (const StateEntry& entry : state.entries)
        files += entry.listed.type != ListedType::Folder;
    return files;
}

long peakMegabytes()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv)
{
    int files = 200000;
    int days = 30;
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            files = std::max(1000, std::atoi(argv[++i]));
        else if (a == "--days" && i + 1 < argc)
            days = std::max(2, std::atoi(argv[++i]));
        else if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: listing_bench [--files 200000] [--days 30] [--rounds 5]\n");
            return 2;
        }
    }
    const fs::path work = "/tmp/salvenda-listing-" + std::to_string(files);
    const fs::path folder = work / "carpeta";
    const fs::path backup = work / "respaldo";
    const fs::path marker = work / "hecho.txt";

    // The files of each day, from the marker when the folder was made before.
    std::vector<std::uint64_t> filesByDay;
    {
        std::ifstream in(marker);
        int madeDays = -1;
        in >> madeDays;
        for (std::uint64_t count = 0; madeDays == days && in >> count;)
            filesByDay.push_back(count);
        if (filesByDay.size() != static_cast<std::size_t>(days) + 1)
            filesByDay.clear();
    }
    if (filesByDay.empty()) {
        const auto start = Clock::now();
        filesByDay = makeFolder(work, folder, backup, files, days).filesByDay;
        std::ofstream out(marker);
        out << days << "\n";
        for (const std::uint64_t count : filesByDay)
            out << count << "\n";
        std::printf("folder and %d days of runs made in %.1f s\n\n", days, seconds(start));
    }

    const auto archive = archiveOfFolder(folder.string(), backup.string());
    if (!archive) {
        std::fprintf(stderr, "listing_bench: no archive of %s in %s\n", folder.c_str(), backup.c_str());
        return 2;
    }
    int failures = 0;
    const auto check = [&](bool good, const std::string& what) {
        if (!good) {
            std::printf("CHECK FAILED: %s\n", what.c_str());
            ++failures;
        }
    };
    const std::vector<KeptDate> dates = keptDates(backup.string(), *archive);
    check(dates.size() == static_cast<std::size_t>(days) + 1,
          std::to_string(dates.size()) + " kept dates, not " + std::to_string(days + 1));
    if (dates.size() < 2)
        return 1;
    const std::size_t middle = dates.size() / 2;

    // (a) and (b): one date's tree, as the window lists it.
    const auto treeAt = [&](std::size_t date, StateOf& state) {
        const std::vector<KeptDate> all = keptDates(backup.string(), *archive);
        if (stateAt(backup.string(), *archive, all[date].state, state))
            state = {};
    };
    StateOf middleState;
    const Timed middleTime = medianOf(rounds, [&] { treeAt(middle, middleState); });
    check(middleState.lost == 0 && filesIn(middleState) == filesByDay[middle],
          "the middle date's tree: " + std::to_string(filesIn(middleState)) + " files, "
              + std::to_string(middleState.lost) + " lost");
    StateOf todayState;
    const Timed todayTime = medianOf(rounds, [&] { treeAt(dates.size() - 1, todayState); });
    check(todayState.lost == 0 && filesIn(todayState) == filesByDay.back(),
          "today's tree: " + std::to_string(filesIn(todayState)) + " files");

    // (c): every kept date read, then the name searched (what `buscar` does).
    std::vector<StateOf> states;
    std::int64_t currentState = 0;
    const auto readAll = [&] {
        states.clear();
        for (const KeptDate& date : keptDates(backup.string(), *archive)) {
            StateOf state;
            if (stateAt(backup.string(), *archive, date.state, state))
                continue;
            if (date.current)
                currentState = date.state;
            states.push_back(std::move(state));
        }
    };
    struct Search {
        const char* text = "";
        std::size_t names = 0;
        std::size_t versions = 0;
        Timed onePass;  // filesNamed over the backup folder: what `buscar` does
        Timed everyState;  // every date's stateAt, then filesNamed over them
        Timed alone;  // filesNamed over the states already read
    };
    const auto same = [](const std::map<std::string, std::vector<FileVersion>>& a,
                         const std::map<std::string, std::vector<FileVersion>>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
            return x.first == y.first
                   && std::equal(x.second.begin(), x.second.end(), y.second.begin(), y.second.end(),
                                 [](const FileVersion& v, const FileVersion& w) {
                                     return v.state == w.state && v.size == w.size && v.crc == w.crc
                                            && v.current == w.current;
                                 });
        });
    };
    std::vector<Search> searches(2);
    searches[0].text = "foto";
    searches[1].text = "presupuesto";
    for (Search& search : searches) {
        std::map<std::string, std::vector<FileVersion>> onePass;
        search.onePass = medianOf(rounds, [&] { onePass = filesNamed(backup.string(), *archive, search.text); });
        search.names = onePass.size();
        for (const auto& entry : onePass)
            search.versions += entry.second.size();
        std::map<std::string, std::vector<FileVersion>> found;
        search.everyState = medianOf(rounds, [&] {
            readAll();
            std::vector<const StateOf*> oldestFirst;
            for (const StateOf& state : states)
                oldestFirst.push_back(&state);
            found = filesNamed(oldestFirst, currentState, search.text);
        });
        std::vector<const StateOf*> oldestFirst;
        for (const StateOf& state : states) {
            oldestFirst.push_back(&state);
            check(state.lost == 0, "a date with lost entries");
        }
        check(states.size() == dates.size(), std::to_string(states.size()) + " dates read");
        search.alone = medianOf(rounds, [&] { found = filesNamed(oldestFirst, currentState, search.text); });
        check(same(found, onePass), std::string("\"") + search.text + "\": the one pass and the states differ");
    }
    check(searches[1].names == kRareFiles, std::to_string(searches[1].names) + " files named presupuesto");

    std::uint64_t entries = 0;
    for (const StateOf& state : states)
        entries += state.entries.size();
    const auto bar = [](const Timed& time) { return time.wall < 1.0 ? "met" : "**NOT MET**"; };
    std::printf("A folder of %llu files and %zu folders today, %zu kept dates (%llu entries in all); median of %d:\n\n",
                static_cast<unsigned long long>(filesIn(todayState)), todayState.entries.size() - filesIn(todayState),
                dates.size(), static_cast<unsigned long long>(entries), rounds);
    std::printf("| measured | wall | processor | bar 1 s |\n|---|---:|---:|---|\n");
    const auto row = [](const std::string& what, const Timed& time, const char* verdict) {
        std::printf("| %s | %.3f s | %.3f s | %s |\n", what.c_str(), time.wall, time.processor, verdict);
    };
    row("(a) tree as of the middle date (keptDates + stateAt)", middleTime, bar(middleTime));
    row("(b) tree as of today (keptDates + stateAt)", todayTime, bar(todayTime));
    for (const Search& search : searches) {
        const std::string text = std::string("\"") + search.text + "\"";
        row("(c) " + text + " in every date, one pass (`buscar`): " + std::to_string(search.names) + " files, "
                + std::to_string(search.versions) + " versions",
            search.onePass, bar(search.onePass));
        row(text + ": stateAt of every date, then filesNamed over them", search.everyState, "");
        row(text + ": filesNamed alone over the dates read", search.alone, "");
    }
    std::printf("\npeak resident memory %ld MB\n", peakMegabytes());
    const bool barsMet = middleTime.wall < 1.0 && todayTime.wall < 1.0 && searches[0].onePass.wall < 1.0
                         && searches[1].onePass.wall < 1.0;
    std::printf("checks: %s; bars %s\n", failures == 0 ? "all passed" : (std::to_string(failures) + " FAILED").c_str(),
                barsMet ? "met" : "NOT met");
    return failures == 0 && barsMet ? 0 : 1;
}
