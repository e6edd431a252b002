#pragma once
// Small file helpers shared by the tests: fixtures written and read whole,
// and what an archive holds as unzip lists it.

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include "support/hostprograms.h"
#endif

namespace testsupport {

// Writes `bytes` to `path`, making its folder first; a fixture that cannot be
// laid down ends the test program.
inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write fixture %s\n", qPrintable(path));
        std::abort();
    }
}

// The whole content of `path`; `missing` when it cannot be read.
inline QByteArray readFile(const QString& path, const QByteArray& missing = QByteArray())
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : missing;
}

struct UnzipRun {
    int exitCode = -1;
    QString output;  // standard output
};

// Runs unzip with `arguments`. Under Wine it is the Linux system's own, and
// a Windows path among the arguments is handed over as its path there.
inline UnzipRun runUnzip(const QStringList& arguments)
{
    UnzipRun run;
#ifdef _WIN32
    std::vector<std::string> command {"unzip"};
    for (const QString& argument : arguments) {
        const bool fullPath =
            argument.size() > 2 && argument.at(1) == u':' && (argument.at(2) == u'\\' || argument.at(2) == u'/');
        command.push_back(fullPath ? hostPath(argument.toStdString()) : argument.toStdString());
    }
    const HostRun host = runOnHost(command, 60);
    run.exitCode = host.exitCode;
    run.output = QString::fromUtf8(host.output);
#else
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), arguments);
    if (unzip.waitForFinished(60000) && unzip.exitStatus() == QProcess::NormalExit)
        run.exitCode = unzip.exitCode();
    run.output = QString::fromUtf8(unzip.readAllStandardOutput());
#endif
    return run;
}

// Every file below `folder` (hidden ones too) and its SHA-256, by path
// relative to `folder`: to tell that nothing there changed.
inline std::map<QString, QByteArray> fileHashes(const QString& folder)
{
    std::map<QString, QByteArray> result;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        result[QDir(folder).relativeFilePath(path)] =
            QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256);
    }
    return result;
}

// `size` random lowercase letters from `seed`: text deflate cannot shrink
// much, so that an archive holds compressed data of some length (where a
// flipped byte lies).
inline QByteArray noiseText(quint32 seed, int size)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>('a' + random.bounded(26));
    return bytes;
}

// The entry names of a ZIP archive, sorted.
inline QStringList archiveNames(const QString& archive)
{
    const UnzipRun run = runUnzip({QStringLiteral("-Z1"), archive});
    QStringList names = run.exitCode == 0 ? run.output.split(u'\n', Qt::SkipEmptyParts) : QStringList();
    names.sort();
    return names;
}

}  // namespace testsupport
