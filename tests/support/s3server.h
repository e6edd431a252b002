#pragma once
// A real S3-compatible server on 127.0.0.1 for the remote mirror's tests,
// started on a port the system chooses, its request log in a file of the
// test's own: moto_server (on PATH, or named by SALVENDA_MOTO_SERVER), else
// s3rver (named by SALVENDA_S3RVER, or where scripts/install-deps.sh puts
// it: /var/cache/salvenda-s3rver). s3rver cannot list unfinished multipart
// uploads, so what needs that (resuming an upload) skips there. The test's
// process talks to 127.0.0.1 only: the proxies of the environment are
// dropped and the keys are the test's own (s3rver's fixed pair, which moto
// takes as any other).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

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
    qputenv("AWS_ACCESS_KEY_ID", "S3RVER");
    qputenv("AWS_SECRET_ACCESS_KEY", "S3RVER");
    qputenv("AWS_SHARED_CREDENTIALS_FILE", QDir::tempPath().toUtf8() + "/salvenda-no-credentials-file");
}

class S3Server {
public:
    ~S3Server() { stop(); }

    enum class Kind { None, Moto, S3rver };

    // A server started outside the test, as "ENDPOINT|LOG" (its log file in
    // the form this program opens): under Wine, where a Linux server cannot
    // be started from the test, scripts/test-windows.sh starts moto_server
    // on the Linux side, one as it comes and one that checks keys.
    static QString external(bool checkKeys)
    {
        return qEnvironmentVariable(checkKeys ? "SALVENDA_S3_CHECKING_SERVER" : "SALVENDA_S3_SERVER");
    }

    // The server's program on this machine, and which it is.
    static QString program(Kind* kind = nullptr)
    {
        if (!external(false).isEmpty()) {
            if (kind)
                *kind = Kind::Moto;
            return external(false);
        }
        const auto found = [&](Kind which, const QString& path) {
            if (kind)
                *kind = path.isEmpty() ? Kind::None : which;
            return path;
        };
        if (!qEnvironmentVariableIsEmpty("SALVENDA_S3RVER"))
            return found(Kind::S3rver, qEnvironmentVariable("SALVENDA_S3RVER"));
        if (!qEnvironmentVariableIsEmpty("SALVENDA_MOTO_SERVER"))
            return found(Kind::Moto, qEnvironmentVariable("SALVENDA_MOTO_SERVER"));
        const QString moto = QStandardPaths::findExecutable(QStringLiteral("moto_server"));
        if (!moto.isEmpty())
            return found(Kind::Moto, moto);
        const QString cached = QStringLiteral("/var/cache/salvenda-s3rver/node_modules/.bin/s3rver");
        if (QFile::exists(cached))
            return found(Kind::S3rver, cached);
        return found(Kind::S3rver, QStandardPaths::findExecutable(QStringLiteral("s3rver")));
    }

    Kind kind() const { return m_kind; }
    // Whether the server lists unfinished multipart uploads and their parts.
    bool listsUploads() const { return m_kind == Kind::Moto; }

    // Starts the server; `checkKeys` makes moto check the keys as the
    // service does (s3rver always does). False with `why` set when it could
    // not start. Parts may be as small as 1 KiB on moto.
    bool start(QString& why, bool checkKeys = false)
    {
        if (const QString given = external(checkKeys); !given.isEmpty()) {
            // Shared with the other tests of the run: only what comes after
            // this start is this server's.
            const QStringList parts = given.split(QLatin1Char('|'));
            m_kind = Kind::Moto;
            m_port = QUrl(parts.value(0)).port();
            m_externalLog = parts.value(1);
            m_logStart = QFileInfo(log()).size();
            if (m_port > 0 && !m_externalLog.isEmpty())
                return true;
            why = QStringLiteral("the S3 server given is not ENDPOINT|LOG: ") + given;
            return false;
        }
        const QString server = program(&m_kind);
        if (server.isEmpty()) {
            why = QStringLiteral("no S3 server: neither moto_server nor s3rver is installed (scripts/install-deps.sh)");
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
        if (m_kind == Kind::Moto)
            m_process.start(
                server, {QStringLiteral("-H"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QStringLiteral("0")});
        else
            m_process.start(server, {QStringLiteral("-d"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-a"),
                                     QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QStringLiteral("0")});
        if (!m_process.waitForStarted(30000)) {
            why = server + QStringLiteral(" did not start: ") + m_process.errorString();
            return false;
        }
        static const QRegularExpression running(
            QStringLiteral("(Running on http://|listening on )127\\.0\\.0\\.1:(\\d+)"));
        for (int i = 0; i < 600 && m_process.state() == QProcess::Running; ++i) {
            const auto match = running.match(logText());
            if (match.hasMatch()) {
                m_port = match.captured(2).toInt();
                return true;
            }
            QThread::msleep(100);
        }
        why = server + QStringLiteral(" gave no port: ") + logText();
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

    // The server's requests so far, one line each (moto: "PUT
    // /bucket/key?partNumber=2&... HTTP/1.1"; s3rver, which does not log
    // the method: "key?partNumber=2&... 200").
    QStringList requests() const
    {
        // s3rver writes a request's line after its answer: wait until the
        // log stays the same a moment.
        if (m_kind != Kind::Moto) {
            qint64 size = -1;
            for (int i = 0; i < 50 && QFileInfo(log()).size() != size; ++i) {
                size = QFileInfo(log()).size();
                QThread::msleep(200);
            }
        }
        QStringList lines;
        static const QRegularExpression moto(QStringLiteral("\"((GET|PUT|POST|DELETE|HEAD) [^\"]*)\""));
        static const QRegularExpression s3rver(QStringLiteral("info\\S*: (\\S+ \\d{3}) \\d+ms"));
        for (const QString& line : logText().split(QLatin1Char('\n'))) {
            const auto match = (m_kind == Kind::Moto ? moto : s3rver).match(line);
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
        curl_easy_setopt(handle, CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:s3");
        curl_easy_setopt(handle, CURLOPT_USERPWD, "S3RVER:S3RVER");
        curl_slist* headers = curl_slist_append(nullptr, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(
            handle, CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t n, void*) { return n; });
        const CURLcode code = curl_easy_perform(handle);
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(handle);
        curl_slist_free_all(headers);
        return code == CURLE_OK && status == 200;
    }

private:
    QString log() const
    {
        return m_externalLog.isEmpty() ? m_dir.filePath(QStringLiteral("server.log")) : m_externalLog;
    }
    QString logText() const
    {
        QFile file(log());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_logStart))
            return QString();
        return QString::fromUtf8(file.readAll());
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    Kind m_kind = Kind::None;
    int m_port = 0;
    QString m_externalLog;  // a server started outside the test
    qint64 m_logStart = 0;  // where this server's lines start in its log
};

}  // namespace testsupport
