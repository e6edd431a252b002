// The window program as it runs for a person trying the backup-copy-power-off
// button by hand: the power-off is a stand-in that only prints what it was
// asked, and the wait before it is shortened. Built with the tests, never
// installed.
//   salvenda-sin-apagado [seconds to wait before the power-off, default 20]

#include "Unit2.h"
#include "appearance.h"
#include "sessionend.h"

#include "platform/poweroff.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {
class PrintingPowerOff final : public salvenda::platform::PowerOff {
public:
    salvenda::platform::PowerOffAnswer requestPowerOff() override
    {
        std::puts("salvenda-sin-apagado: se pidió apagar la computadora (no se apaga nada)");
        std::fflush(stdout);
        return {true, salvenda::platform::PowerOffAnswer::Route::System, {}};
    }
};
}  // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    Appearance::apply();
    SessionEnd sessionEnd;
    const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20;
    TForm2 Form2;
    Form2.setPowerOff(std::make_shared<PrintingPowerOff>());
    Form2.setPowerOffWait(seconds * 1000);
    Form2.placeCentred();
    Form2.show();
    // A termination taken while a start-up error box was up has ended the
    // program already: then the event loop is not entered.
    SessionEnd::runEventLoop();
    return 0;
}
