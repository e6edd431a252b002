// The one error type of the platform layer: the conditions each system's
// codes come down to, no error being false, the path it carries, and the
// system's own text following the user's language.

#include "platform/systemerror.h"

#include "support/conditions.h"

#include <QtTest>

#include <cerrno>
#include <clocale>
#include <filesystem>

using salvenda::platform::SystemError;
using Condition = SystemError::Condition;

class tst_SystemError : public QObject {
    Q_OBJECT
private slots:
    void errnoComesDownToConditions_data();
    void errnoComesDownToConditions();
    void windowsCodesComeDownToConditions_data();
    void windowsCodesComeDownToConditions();
    void noErrorIsFalse();
    void standardLibraryErrorsAreTheSystems();
    void conditionAsThisSystemGivesIt_data();
    void conditionAsThisSystemGivesIt();
    void pathGoesWithTheError();
    void messageFollowsTheUsersLanguage();
};

void tst_SystemError::errnoComesDownToConditions_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<Condition>("condition");
    QTest::newRow("ENOENT") << ENOENT << Condition::NotFound;
    QTest::newRow("EACCES") << EACCES << Condition::AccessDenied;
    QTest::newRow("EPERM") << EPERM << Condition::AccessDenied;
    QTest::newRow("EROFS") << EROFS << Condition::AccessDenied;
    QTest::newRow("ENOSPC") << ENOSPC << Condition::NoSpace;
    QTest::newRow("ELOOP") << ELOOP << Condition::IsLink;
    QTest::newRow("ENOTDIR") << ENOTDIR << Condition::NotAFolder;
    QTest::newRow("EISDIR") << EISDIR << Condition::IsAFolder;
    QTest::newRow("EEXIST") << EEXIST << Condition::AlreadyExists;
    QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << Condition::NameTooLong;
    QTest::newRow("ENOTSUP") << ENOTSUP << Condition::NotSupported;
    QTest::newRow("EXDEV") << EXDEV << Condition::NotSupported;
    QTest::newRow("EBUSY") << EBUSY << Condition::Busy;
    QTest::newRow("EWOULDBLOCK") << EWOULDBLOCK << Condition::Busy;
    QTest::newRow("EINTR") << EINTR << Condition::Interrupted;
    QTest::newRow("EIO") << EIO << Condition::Other;
    QTest::newRow("EINVAL") << EINVAL << Condition::Other;
}

void tst_SystemError::errnoComesDownToConditions()
{
    QFETCH(int, code);
    QFETCH(Condition, condition);
    const SystemError error = SystemError::fromErrno(code);
    QVERIFY(error);
    QCOMPARE(error.condition(), condition);
    QVERIFY(error.is(condition));
    QCOMPARE(error.system(), SystemError::System::Posix);
    QCOMPARE(error.code(), long(code));
    QVERIFY(!error.message().empty());
}

void tst_SystemError::windowsCodesComeDownToConditions_data()
{
    QTest::addColumn<uint>("code");
    QTest::addColumn<Condition>("condition");
    QTest::newRow("ERROR_FILE_NOT_FOUND") << 2u << Condition::NotFound;
    QTest::newRow("ERROR_PATH_NOT_FOUND") << 3u << Condition::NotFound;
    QTest::newRow("ERROR_BAD_NETPATH") << 53u << Condition::NotFound;
    QTest::newRow("ERROR_ACCESS_DENIED") << 5u << Condition::AccessDenied;
    QTest::newRow("ERROR_WRITE_PROTECT") << 19u << Condition::AccessDenied;
    QTest::newRow("ERROR_DISK_FULL") << 112u << Condition::NoSpace;
    QTest::newRow("ERROR_HANDLE_DISK_FULL") << 39u << Condition::NoSpace;
    QTest::newRow("ERROR_DIRECTORY") << 267u << Condition::NotAFolder;
    QTest::newRow("ERROR_FILE_EXISTS") << 80u << Condition::AlreadyExists;
    QTest::newRow("ERROR_ALREADY_EXISTS") << 183u << Condition::AlreadyExists;
    QTest::newRow("ERROR_FILENAME_EXCED_RANGE") << 206u << Condition::NameTooLong;
    QTest::newRow("ERROR_NOT_SUPPORTED") << 50u << Condition::NotSupported;
    QTest::newRow("ERROR_SHARING_VIOLATION") << 32u << Condition::Busy;
    QTest::newRow("ERROR_LOCK_VIOLATION") << 33u << Condition::Busy;
    QTest::newRow("ERROR_OPERATION_ABORTED") << 995u << Condition::Interrupted;
    QTest::newRow("ERROR_INVALID_PARAMETER") << 87u << Condition::Other;
}

void tst_SystemError::windowsCodesComeDownToConditions()
{
    QFETCH(uint, code);
    QFETCH(Condition, condition);
    const SystemError error = SystemError::fromWindows(code);
    QVERIFY(error);
    QCOMPARE(error.condition(), condition);
    QCOMPARE(error.system(), SystemError::System::Windows);
    QCOMPARE(error.code(), long(code));
}

void tst_SystemError::noErrorIsFalse()
{
    for (const SystemError& none : {SystemError(), SystemError::fromErrno(0, "/x"), SystemError::fromWindows(0),
                                    SystemError::fromErrorCode(std::error_code()), SystemError::of(Condition::None)}) {
        QVERIFY(!none);
        QCOMPARE(none.condition(), Condition::None);
        QCOMPARE(none.code(), 0L);
        QVERIFY(none.message().empty());
    }
}

void tst_SystemError::standardLibraryErrorsAreTheSystems()
{
    std::error_code failure;
    [[maybe_unused]] const auto size =
        std::filesystem::file_size(std::filesystem::path("no-existe") / "tampoco", failure);
    QVERIFY(failure);
    QCOMPARE(SystemError::fromErrorCode(failure).condition(), Condition::NotFound);
    QCOMPARE(SystemError::fromErrorCode(std::make_error_code(std::errc::no_space_on_device)).condition(),
             Condition::NoSpace);
    const SystemError made = SystemError::fromErrorCode(failure, "no-existe/tampoco");
    QCOMPARE(made.path(), std::string("no-existe/tampoco"));
}

void tst_SystemError::conditionAsThisSystemGivesIt_data()
{
    QTest::addColumn<Condition>("condition");
    for (Condition c :
         {Condition::NotFound, Condition::AccessDenied, Condition::NoSpace, Condition::IsLink, Condition::NotAFolder,
          Condition::IsAFolder, Condition::NotAFile, Condition::AlreadyExists, Condition::NameTooLong,
          Condition::NotSupported, Condition::Busy, Condition::Interrupted, Condition::Other})
        QTest::newRow(salvenda::platform::conditionName(c)) << c;
}

void tst_SystemError::conditionAsThisSystemGivesIt()
{
    QFETCH(Condition, condition);
    const SystemError error = SystemError::of(condition, "/ruta");
    QVERIFY(error);
    QCOMPARE(error.condition(), condition);
    QCOMPARE(error.path(), std::string("/ruta"));
    // A pipe where a file was expected is no code of any system: no text.
    QCOMPARE(error.message().empty(), condition == Condition::NotAFile);
    QCOMPARE(error.code() == 0, condition == Condition::NotAFile);
}

void tst_SystemError::pathGoesWithTheError()
{
    const SystemError error = SystemError::fromErrno(EACCES, "/datos/año");
    QCOMPARE(error.path(), std::string("/datos/año"));
    const SystemError moved = error.withPath("/otra");
    QCOMPARE(moved.path(), std::string("/otra"));
    QCOMPARE(moved.condition(), error.condition());
    QCOMPARE(moved.code(), error.code());
    QCOMPARE(error.path(), std::string("/datos/año"));
}

void tst_SystemError::messageFollowsTheUsersLanguage()
{
    // The program's language is the user's (QCoreApplication set it); the
    // text follows it, in UTF-8 whatever the locale's encoding.
    const SystemError error = SystemError::fromErrno(ENOENT);
    const std::string users = error.message();
    QVERIFY(!users.empty());
    QVERIFY(!QString::fromUtf8(users).contains(QChar::ReplacementCharacter));
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    const bool latin1 = std::setlocale(LC_ALL, "es_ES.ISO-8859-1") != nullptr;
    const std::string inLatin1 = latin1 ? error.message() : std::string();
    const bool spanish = std::setlocale(LC_ALL, "es_ES.UTF-8") != nullptr;
    const std::string inSpanish = spanish ? error.message() : std::string();
    std::setlocale(LC_ALL, "C");
    const std::string inC = error.message();
    std::setlocale(LC_ALL, saved.c_str());
    QCOMPARE(error.message(), users);
    if (!spanish)
        QSKIP("no es_ES.UTF-8 locale here (scripts/install-deps.sh makes one)");
    QVERIFY2(inSpanish != inC, inSpanish.c_str());
    if (latin1)
        QCOMPARE(inLatin1, inSpanish);
}

QTEST_GUILESS_MAIN(tst_SystemError)
#include "tst_systemerror.moc"
