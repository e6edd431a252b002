#pragma once
// Qt's own texts in Spanish, whatever the system's language: the program
// speaks only Spanish, so the standard buttons ("Aceptar", "Cancelar",
// "Mostrar detalles…") and the folder chooser must too. Texts the program
// sets itself ("Select Directory", "Confirm") are not touched.

class QCoreApplication;

namespace QtSpanish {

// Loads Qt's Spanish translation (qtbase_es) from Qt's translation folder,
// or from a "translations" folder beside the program (the Windows package
// carries it there), into `application`. False when neither has it; the
// program then shows Qt's English texts.
bool install(QCoreApplication& application);

}  // namespace QtSpanish
