#include "Unitclose.h"

#include "appearance.h"
#include "appinfo.h"
#include "shellopener.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent)
    : QDialog(parent)
{
    Appearance::apply();
    setupUi(this);
    Appearance::applyFontSizes(this);
    // An ordinary sizeable window with the system menu, minimise and maximise.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                   | Qt::WindowCloseButtonHint);

    QPalette cream = Panel1->palette();
    cream.setColor(QPalette::Window, QColor::fromRgb(Appearance::kCream));
    Panel1->setPalette(cream);
    Panel1->setAutoFillBackground(true);

    Buttonpdfhistoricos->setText(AppInfo::hotelLink().caption);
    Buttonabrirpdf->setText(AppInfo::restaurantLink().caption);
    Buttonimprimirpdf->setText(AppInfo::chatLink().caption);
    resize(590, 476);

    // Key preview: the window sees every key before the focused control.
    qApp->installEventFilter(this);

    // Access keys: the "h" of hoteles, the "r" of restaurantes, the "c" of chatear.
    Buttonpdfhistoricos->setAccessKey(int(Buttonpdfhistoricos->text().indexOf(QStringLiteral("hoteles"))));
    Buttonabrirpdf->setAccessKey(int(Buttonabrirpdf->text().indexOf(QStringLiteral("restaurantes"))));
    Buttonimprimirpdf->setAccessKey(int(Buttonimprimirpdf->text().indexOf(QStringLiteral("chatear"))));
    connect(Buttonpdfhistoricos, &FlatButton::clicked, this, &TForm1::ButtonpdfhistoricosClick);
    connect(Buttonabrirpdf, &FlatButton::clicked, this, &TForm1::ButtonabrirpdfClick);
    connect(Buttonimprimirpdf, &FlatButton::clicked, this, &TForm1::ButtonimprimirpdfClick);
}

TForm1::~TForm1() = default;

void TForm1::placeCentred(const QWidget* screenOf)
{
    const QScreen* where = screenOf ? screenOf->screen() : QGuiApplication::primaryScreen();
    if (!where)
        return;
    const QRect area = where->availableGeometry();
    const QRect frame = frameGeometry();
    move(area.center() - QPoint(frame.width() / 2, frame.height() / 2) + (pos() - frame.topLeft()));
}

void TForm1::openAddress(const QString& address)
{
    // A link that cannot be opened changes nothing here and shows no message
    // of its own; the opener reports it on the diagnostic output.
    if (m_shellOpen)
        m_shellOpen(address);
    else
        ShellOpener::open(address);
}

void TForm1::ButtonpdfhistoricosClick() { openAddress(AppInfo::hotelLink().address); }
void TForm1::ButtonabrirpdfClick() { openAddress(AppInfo::restaurantLink().address); }
void TForm1::ButtonimprimirpdfClick() { openAddress(AppInfo::chatLink().address); }

void TForm1::FormKeyPress(QKeyEvent* Key)
{
    if (Key->key() == Qt::Key_Escape) {
        Key->accept();
        close();
    } else {
        Key->ignore();
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        // Only keys meant for this window, each once: a key goes to the
        // focused widget and, if not taken, on to its parents.
        auto* widget = qobject_cast<QWidget*>(watched);
        QWidget* focus = QApplication::focusWidget();
        if (widget && widget->window() == this && widget == (focus ? focus : this)) {
            auto* key = static_cast<QKeyEvent*>(event);
            FormKeyPress(key);
            if (key->isAccepted())
                return true;
            key->accept();  // other keys go on to the control as usual
        }
    }
    return QDialog::eventFilter(watched, event);
}
