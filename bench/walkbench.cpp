// Tree walk speed: the folder size and the file listing of one tree, side by
// side with `du -sb` plus `find -type f` on the same tree, in one run.
//
//   walkbench [--files N] [--runs R] TREE
//
// TREE is made when it does not exist yet (N files in nested folders, sparse,
// some hidden, some with spaces and accents) and reused otherwise; put it
// under /tmp. Every contender runs once to warm the caches, then R rounds
// alternate between them; the medians are compared.

#include "backup/folderwalk.h"
#include "bench/benchtools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace benchtools;
using salvenda::backup::FileBatch;

void die(const std::string& what)
{
    std::fprintf(stderr, "walkbench: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

void makeDir(const std::string& path)
{
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        die("mkdir " + path);
}

// 10 x 10 x 20 folders; the files spread over every level, most in the leaves.
void makeTree(const std::string& root, long files)
{
    const std::string building = root + ".building";
    makeDir(building);
    long made = 0;
    unsigned seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    auto file = [&](const std::string& folder, long i) {
        std::string name;
        switch (i % 10) {
        case 0:
            name = ".oculto_" + std::to_string(i);
            break;
        case 1:
            name = "informe año " + std::to_string(i) + ".txt";
            break;
        default:
            name = "archivo_" + std::to_string(i) + ".dat";
            break;
        }
        const std::string path = folder + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            die("create " + path);
        if (::ftruncate(fd, static_cast<off_t>(next() % 65536)) != 0)
            die("truncate " + path);
        ::close(fd);
        ++made;
    };
    std::vector<std::string> leaves;
    for (int a = 0; a < 10; ++a) {
        const std::string da = building + "/carpeta_" + std::to_string(a);
        makeDir(da);
        for (int b = 0; b < 10; ++b) {
            const std::string db = da + "/sub " + std::to_string(b);
            makeDir(db);
            for (long k = 0; k < 5; ++k)
                file(db, made);
            for (int c = 0; c < 20; ++c) {
                const std::string dc = db + "/nivel_" + std::to_string(c);
                makeDir(dc);
                leaves.push_back(dc);
            }
        }
    }
    for (std::size_t i = 0; made < files; ++i)
        file(leaves[i % leaves.size()], made);
    if (::rename(building.c_str(), root.c_str()) != 0)
        die("rename " + building);
}

}  // namespace

int main(int argc, char** argv)
{
    long files = 200000;
    int runs = 5;
    std::string tree;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            files = std::atol(argv[++i]);
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            tree = a;
    }
    if (tree.empty()) {
        std::fprintf(stderr, "usage: walkbench [--files N] [--runs R] TREE\n");
        return 2;
    }
    struct stat st;
    if (::stat(tree.c_str(), &st) != 0) {
        const auto start = Clock::now();
        makeTree(tree, files);
        std::printf("made %ld files under %s in %.1f s\n", files, tree.c_str(), seconds(start));
    }

    std::uint64_t listed = 0;
    double megas = 0;
    auto ours = [&] {
        // What the backup run does: one walk, the paths kept in batches for the window.
        std::vector<FileBatch> batches;
        const auto start = Clock::now();
        const auto result =
            salvenda::backup::measureAndList(tree, [&batches](FileBatch&& b) { batches.push_back(std::move(b)); });
        const double elapsed = seconds(start);
        listed = result.files;
        megas = result.megas;
        return elapsed;
    };
    auto oursTwice = [&] {
        std::vector<FileBatch> batches;
        const auto start = Clock::now();
        salvenda::backup::ObtenerMegasCarpeta(tree);
        salvenda::backup::listFiles(tree, [&batches](FileBatch&& b) { batches.push_back(std::move(b)); });
        return seconds(start);
    };
    auto du = [&] { return runTool("walkbench", {"du", "-sb", tree}); };
    auto find = [&] { return runTool("walkbench", {"find", tree, "-type", "f"}); };

    // Warm the caches.
    ours(), oursTwice(), du(), find();

    std::vector<double> tOurs, tTwice, tDu, tFind, tPeers;
    for (int r = 0; r < runs; ++r) {
        const double d = du();
        const double f = find();
        tDu.push_back(d);
        tFind.push_back(f);
        tPeers.push_back(d + f);
        tOurs.push_back(ours());
        tTwice.push_back(oursTwice());
    }
    const double peers = median(tPeers);
    std::printf("tree: %s, %llu files listed, %.1f MB\n", tree.c_str(), static_cast<unsigned long long>(listed), megas);
    std::printf("medians of %d runs (warm cache):\n", runs);
    std::printf("  du -sb                      %7.3f s\n", median(tDu));
    std::printf("  find -type f                %7.3f s\n", median(tFind));
    std::printf("  du + find                   %7.3f s\n", peers);
    std::printf("  size and list, one walk     %7.3f s   ratio %.2f (bar 1.50)\n", median(tOurs),
                median(tOurs) / peers);
    std::printf("  size, then list (two walks) %7.3f s   ratio %.2f\n", median(tTwice), median(tTwice) / peers);
    return median(tOurs) / peers <= 1.5 ? 0 : 1;
}
