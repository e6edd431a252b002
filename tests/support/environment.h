#pragma once
// An environment variable set for a test and put back as it was.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace testsupport {

// Sets `name` to `value` ("-": removes it) until the end of the scope.
class EnvironmentValue {
public:
    EnvironmentValue(const char* name, const QString& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (value == QLatin1String("-"))
            qunsetenv(m_name);
        else
            qputenv(m_name, value.toUtf8());
    }
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;
    ~EnvironmentValue()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

}  // namespace testsupport
