#pragma once
// The readers every archive we write must satisfy: unzip -t, 7zz t,
// Python's zipfile and bsdtar. Under Wine they are the Linux system's own,
// and the Windows paths among the arguments are handed over as its paths.

#include <QProcess>
#include <QString>
#include <QStringList>

#ifdef _WIN32
#include "support/hostprograms.h"
#endif

#include <string>
#include <vector>

namespace testsupport {

struct ToolRun {
    int exitCode = -1;
    QString output;
};

inline ToolRun runTool(const QString& program, const QStringList& arguments)
{
#ifdef _WIN32
    std::vector<std::string> command {program.toStdString()};
    for (const QString& argument : arguments) {
        const bool fullPath =
            argument.size() > 2 && argument.at(1) == u':' && (argument.at(2) == u'\\' || argument.at(2) == u'/');
        command.push_back(fullPath ? hostPath(argument.toStdString()) : argument.toStdString());
    }
    const HostRun host = runOnHost(command);
    ToolRun run;
    run.exitCode = host.exitCode;
    run.output = QString::fromUtf8(host.output);
    if (!host.started)
        run.output = program + " could not be started";
    return run;
#else
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolRun run;
    if (!process.waitForFinished(300000))
        return run;
    run.output = QString::fromUtf8(process.readAll());
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
#endif
}

// Python's zipfile reads every entry; prints how many there are.
inline const char* const kPythonZipTest = "import sys, zipfile\n"
                                          "z = zipfile.ZipFile(sys.argv[1])\n"
                                          "bad = z.testzip()\n"
                                          "if bad: print('bad entry', bad); sys.exit(1)\n"
                                          "print(len(z.infolist()))\n";

// What the first reader that refuses the archive at `path` said; empty when
// all four take it.
inline QString readersRefusal(const QString& path)
{
    ToolRun run = runTool("unzip", {"-t", "-qq", path});
    if (run.exitCode != 0)
        return "unzip -t: " + run.output.left(2000);
    run = runTool("7zz", {"t", path});
    if (run.exitCode != 0)
        return "7zz t: " + run.output.right(2000);
    run = runTool("python3", {"-c", kPythonZipTest, path});
    if (run.exitCode != 0)
        return "python zipfile: " + run.output.left(2000);
    run = runTool("bsdtar", {"-tf", path});
    if (run.exitCode != 0)
        return "bsdtar -tf: " + run.output.right(2000);
    return {};
}

}  // namespace testsupport
