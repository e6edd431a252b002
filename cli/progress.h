#pragma once
// What the console program tells while a run works. On a terminal: one line
// that is rewritten in place (folder i of N, megabytes done of the folder's
// total, speed, the whole run's time left, the file being packed). Elsewhere (a log, a scheduler's
// journal): plain lines, one per folder and one per mirror, with no carriage
// return and no escape code. Quiet: nothing at all.

#include "backup/runjob.h"
#include "backup/verify.h"
#include "frontend/timeleft.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace salvenda::cli {

class ProgressPrinter {
public:
    enum class Mode { Terminal, Lines, Quiet };
    using Clock = std::chrono::steady_clock;

    // `width`: the terminal's columns (the line is cut to fit). `now`: the
    // clock, which tests replace. `escapes`: the terminal takes the escape
    // code that clears a line (a classic Windows console without its
    // virtual-terminal mode shows it as text); without it the line is
    // cleared with spaces.
    ProgressPrinter(std::FILE* out, Mode mode, int width = 80, std::function<Clock::time_point()> now = Clock::now,
                    bool escapes = true);

    // The run's events, wired to print; the printer must outlive the run.
    backup::RunEvents events(int chosenFolders);
    // The check of the copies (verificar): a line per place and per heal or
    // packing in Lines mode, the line rewritten on a terminal.
    backup::VerifyProgressFunction verifyProgress();
    // Clears the progress line before the account is printed.
    void finish();

private:
    void line(const std::string& text);  // a plain line
    void write(const std::string& text);  // nothing once the output has failed
    std::string clearing() const;  // back to the line's start, the line emptied
    void status(const std::string& text);  // the line rewritten in place
    // " · 1,5 MB/s" since `since`; and with the time left at that speed.
    std::string speed(std::uint64_t done, Clock::time_point since) const;
    std::string rate(std::uint64_t done, std::uint64_t total, Clock::time_point since) const;

    std::FILE* m_out;
    Mode m_mode;
    int m_width;
    bool m_escapes;
    int m_chosen = 0;
    int m_position = 0;
    std::string m_folder;
    bool m_statusShown = false;
    int m_lastMirror = -1;
    int m_lastPlace = -2;  // the place last named in a line (verificar)
    long long m_lastMinute = -1;
    std::function<Clock::time_point()> m_now;
    Clock::time_point m_since;
    Clock::time_point m_lastStatus;
    frontend::TimeLeft m_timeLeft;  // of the backup
};

// "1,5 GB", "300,0 MB", "12 KB": sizes as the window's copy dialog words them.
std::string sizeWords(std::uint64_t bytes);

}  // namespace salvenda::cli
