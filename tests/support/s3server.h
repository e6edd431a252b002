#pragma once
// A real S3-compatible server on 127.0.0.1 for the remote mirror's tests:
// moto_server (on PATH, or named by SALVENDA_MOTO_SERVER), started on a port
// the system chooses, its request log in a file of the test's own. The
// test's process talks to 127.0.0.1 only: the proxies of the environment
// are dropped and the keys are the test's own.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <curl/curl.h>

namespace testsupport {

// Drops every proxy of the environment and sets test keys, for the whole
// test program (the server and the store both read the environment).
inline void useLocalS3Environment()
{
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "AWS_CA_BUNDLE", "AWS_PROFILE", "AWS_SESSION_TOKEN"})
        qunsetenv(name);
    qputenv("NO_PROXY", "127.0.0.1,localhost");
    qputenv("no_proxy", "127.0.0.1,localhost");
    qputenv("AWS_ACCESS_KEY_ID", "AKIATESTTESTTESTTEST");
    qputenv("AWS_SECRET_ACCESS_KEY", "pruebapruebapruebapruebapruebaprueba1234");
    qputenv("AWS_SHARED_CREDENTIALS_FILE", QDir::tempPath().toUtf8() + "/salvenda-no-credentials-file");
}

class S3Server {
public:
    ~S3Server() { stop(); }

    // The server's program, or empty when there is none on this machine.
    static QString program()
    {
        const QString named = qEnvironmentVariable("SALVENDA_MOTO_SERVER");
        if (!named.isEmpty())
            return named;
        return QStandardPaths::findExecutable(QStringLiteral("moto_server"));
    }

    // Starts the server; `checkKeys` makes it refuse every key (so that
    // wrong keys are told as the service tells them). False with `why` set
    // when it could not start. Parts may be as small as 1 KiB.
    bool start(QString& why, bool checkKeys = false)
    {
        const QString server = program();
        if (server.isEmpty()) {
            why = QStringLiteral("no S3 server: moto_server is not on PATH (scripts/install-deps.sh)");
            return false;
        }
        if (!m_dir.isValid()) {
            why = QStringLiteral("no temporary folder");
            return false;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("S3_UPLOAD_PART_MIN_SIZE"), QStringLiteral("1024"));
        environment.remove(QStringLiteral("AWS_CA_BUNDLE"));
        if (checkKeys)
            environment.insert(QStringLiteral("INITIAL_NO_AUTH_ACTION_COUNT"), QStringLiteral("0"));
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(log());
        m_process.setStandardErrorFile(log());
        m_process.start(server,
                        {QStringLiteral("-H"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QStringLiteral("0")});
        if (!m_process.waitForStarted(30000)) {
            why = QStringLiteral("moto_server did not start: ") + m_process.errorString();
            return false;
        }
        static const QRegularExpression running(QStringLiteral("Running on http://127\\.0\\.0\\.1:(\\d+)"));
        for (int i = 0; i < 600 && m_process.state() == QProcess::Running; ++i) {
            const auto match = running.match(logText());
            if (match.hasMatch()) {
                m_port = match.captured(1).toInt();
                return true;
            }
            QThread::msleep(100);
        }
        why = QStringLiteral("moto_server gave no port: ") + logText();
        return false;
    }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }

    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    // The server's request lines so far ("PUT /bucket/key?partNumber=2&... HTTP/1.1").
    QStringList requests() const
    {
        QStringList lines;
        static const QRegularExpression request(QStringLiteral("\"((GET|PUT|POST|DELETE|HEAD) [^\"]*)\""));
        for (const QString& line : logText().split(QLatin1Char('\n'))) {
            const auto match = request.match(line);
            if (match.hasMatch())
                lines << match.captured(1);
        }
        return lines;
    }

    // Makes the bucket `name` by a plain PUT.
    bool createBucket(const QString& name) const
    {
        CURL* handle = curl_easy_init();
        const QByteArray url = (endpoint() + QLatin1Char('/') + name).toUtf8();
        curl_easy_setopt(handle, CURLOPT_URL, url.constData());
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(
            handle, CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t n, void*) { return n; });
        const CURLcode code = curl_easy_perform(handle);
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(handle);
        return code == CURLE_OK && status == 200;
    }

private:
    QString log() const { return m_dir.filePath(QStringLiteral("server.log")); }
    QString logText() const
    {
        QFile file(log());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
};

}  // namespace testsupport
