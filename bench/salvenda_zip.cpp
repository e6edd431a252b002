// salvenda-zip: packs one folder with the built-in ZIP writer, for the
// benchmark and for trying the writer by hand.
//
//   salvenda-zip [--level N] [--threads N] [--chunk BYTES] [--no-verify] FOLDER ARCHIVE.zip
//
// Prints the issues on stderr and a one-line summary on stdout, with the time
// spent reading the new archive back (none with --no-verify, which only the
// benchmark uses: it measures what the check costs).

#include "backup/zipwriter.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> cancelRequested {false};

void onSignal(int) { cancelRequested = true; }

int usage()
{
    std::fprintf(stderr,
                 "usage: salvenda-zip [--level N] [--threads N] [--chunk BYTES] [--no-verify] FOLDER ARCHIVE.zip\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    salvenda::backup::ZipOptions options;
    std::string source;
    std::string archive;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--level" || arg == "--threads" || arg == "--chunk") && i + 1 < argc) {
            const unsigned long value = std::strtoul(argv[++i], nullptr, 10);
            if (arg == "--level")
                options.level = static_cast<int>(value);
            else if (arg == "--threads")
                options.threads = static_cast<unsigned>(value);
            else
                options.chunkSize = value;
        } else if (arg == "--no-verify") {
            options.verify = false;
        } else if (source.empty()) {
            source = arg;
        } else if (archive.empty()) {
            archive = arg;
        } else {
            return usage();
        }
    }
    if (archive.empty())
        return usage();
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    salvenda::backup::ZipCallbacks callbacks;
    callbacks.issue = [](const salvenda::backup::ZipIssue& issue) {
        const std::string why =
            issue.error ? issue.error.message() : std::string(salvenda::backup::issueCauseName(issue.cause));
        std::fprintf(stderr, "%s: %s: %s\n", salvenda::backup::issueKindName(issue.kind), issue.path.c_str(),
                     why.c_str());
    };
    const auto result = salvenda::backup::packFolder(source, archive, options, callbacks, cancelRequested);
    if (result.cancelled) {
        std::fprintf(stderr, "cancelled\n");
        return 3;
    }
    if (result.failure) {
        const std::string why = result.failure->error ? result.failure->error.message()
                                                      : salvenda::backup::failureCauseName(result.failure->cause)
                                                            + std::string(" ") + result.failure->detail;
        std::fprintf(stderr, "failed: %s: %s\n", result.failure->path.c_str(), why.c_str());
        return 1;
    }
    std::printf("%llu entries, %llu bytes in, %llu bytes out, %zu issues, verified in %.3f s\n",
                static_cast<unsigned long long>(result.entries), static_cast<unsigned long long>(result.bytesIn),
                static_cast<unsigned long long>(result.archiveSize), result.issues.size(), result.verifySeconds);
    return 0;
}
