#pragma once
// A failure that a handler cannot get past. It carries the message the user
// is shown, already in its final wording; the window's error display shows it.

#include <QString>

#include <stdexcept>

class AppError : public std::runtime_error {
public:
    explicit AppError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    { }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};
