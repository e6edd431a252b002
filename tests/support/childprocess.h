#pragma once
// A part of a test run in a process of its own (a lock held by another
// process, a run killed halfway), on every system: the test program starts
// itself again as "<program> --child NAME ARGUMENT..." and runs, instead of
// its tests, the one function of the test file registered under NAME. The
// child tells the test how far it got by lines on its standard output and
// ends when its standard input closes, so it never outlives the test. A
// program that starts the test program with arguments of its own (a stand-in
// for another program) makes a child too when SALVENDA_TEST_CHILD names it
// in the environment it inherits; every argument is then the child's.

#include <QCoreApplication>
#include <QProcess>
#include <QtTest>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

using ChildBody = std::function<int(const std::vector<std::string>& arguments)>;

// When this process was started as a child: its name and its arguments, in
// UTF-8 (read from the system's own command line, so names outside the
// code page come through on Windows too).
constexpr const char* kChildVariable = "SALVENDA_TEST_CHILD";
bool childAsked(int argc, char** argv, std::string& name, std::vector<std::string>& arguments);

// Writes `line` and a line break to standard output at once.
void tellParent(const std::string& line);

// Returns once the test closes the child's standard input, or never when
// the test kills the child first.
void waitForParent();

// The test's side of one child.
class Child {
public:
    ~Child()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }
    // Starts this test program as the child `name` and waits for its first
    // line, which it returns (empty when the child ended or said nothing in
    // a generous while).
    QByteArray start(const QString& name, const QStringList& arguments)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(), QStringList {"--child", name} + arguments);
        return nextLine();
    }
    QByteArray nextLine()
    {
        while (!m_process.canReadLine()) {
            if (m_process.state() == QProcess::NotRunning || !m_process.waitForReadyRead(120000))
                return {};
        }
        return m_process.readLine().trimmed();
    }
    // Kills the child as the system kills a process (SIGKILL; TerminateProcess)
    // and waits for its end; true when it was killed rather than ending.
    bool kill()
    {
        m_process.kill();
        m_process.waitForFinished(30000);
        return m_process.exitStatus() == QProcess::CrashExit || m_process.exitCode() != 0;
    }
    // Lets the child end by itself; its exit code.
    int finish()
    {
        m_process.closeWriteChannel();
        m_process.waitForFinished(120000);
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    qint64 processId() const { return m_process.processId(); }

private:
    QProcess m_process;
};

// Runs the child `name` of `children`; 125 when there is none of that name.
inline int runChild(const std::string& name, const std::vector<std::string>& arguments,
                    const std::map<std::string, ChildBody>& children)
{
    const auto child = children.find(name);
    return child == children.end() ? 125 : child->second(arguments);
}

}  // namespace testsupport

// QTEST_GUILESS_MAIN with the children of the test file, given as
// {"name", function} pairs.
#define SALVENDA_TEST_MAIN_WITH_CHILDREN(TestObject, ...)                                                              \
    int main(int argc, char* argv[])                                                                                   \
    {                                                                                                                  \
        std::string childName;                                                                                         \
        std::vector<std::string> childArguments;                                                                       \
        if (testsupport::childAsked(argc, argv, childName, childArguments))                                            \
            return testsupport::runChild(childName, childArguments, __VA_ARGS__);                                      \
        QCoreApplication app(argc, argv);                                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }
