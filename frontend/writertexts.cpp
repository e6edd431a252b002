#include "frontend/writertexts.h"

#include "frontend/shownname.h"

using namespace salvenda::backup;

namespace salvenda::frontend::writertexts {

namespace {

// " (reason)", or nothing when there are no words.
std::string aside(const std::string& reason) { return reason.empty() ? std::string() : " (" + reason + ")"; }

}  // namespace

std::string issue(const ZipIssue& issue)
{
    const std::string system = issue.error ? aside(issue.error.message()) : std::string();
    switch (issue.kind) {
    case ZipIssueKind::Unreadable:
        return "no se pudo leer; quedó fuera del archivo" + system;
    case ZipIssueKind::Vanished:
        return "desapareció durante el respaldo; quedó fuera" + system;
    case ZipIssueKind::Changed:
        if (issue.cause == ZipIssueCause::Shrank)
            return "se acortó mientras se leía; se guardó tal como se leyó" + system;
        return "cambió mientras se leía; se guardó tal como se leyó" + system;
    case ZipIssueKind::SpecialFile:
        if (issue.cause == ZipIssueCause::NoLongerRegular)
            return "dejó de ser un archivo común antes de leerlo (ahora es una carpeta, un enlace u otro tipo de "
                   "archivo); quedó fuera"
                   + system;
        return "es un archivo especial (tubería, socket o dispositivo); quedó fuera" + system;
    case ZipIssueKind::FolderUnreadable:
        return "no se pudo leer la carpeta; se guardó vacía" + system;
    case ZipIssueKind::LeftOut:
        return "es la carpeta de respaldo o una carpeta espejo; quedó fuera para no empaquetar los respaldos dentro "
               "de otro respaldo";
    }
    return "quedó fuera" + system;
}

std::string failure(ZipFailureCause cause, const platform::SystemError& error, const std::string& detail)
{
    if (error)
        return error.message();
    switch (cause) {
    case ZipFailureCause::System:
        break;
    case ZipFailureCause::NoSource:
        return "no se indicó ninguna carpeta";
    case ZipFailureCause::SourceNotFolder:
        return "no es una carpeta";
    case ZipFailureCause::ArchiveIsFolder:
        return "hay una carpeta con el nombre del archivo";
    case ZipFailureCause::CheckFailed:
        return "el archivo nuevo no pasó la comprobación";
    case ZipFailureCause::PlaceChanged:
        return "la carpeta del archivo dejó de ser la misma (¿se desconectó la unidad?)";
    case ZipFailureCause::Refused:
        return "no se pudo guardar la versión de lo que reemplazaba";
    case ZipFailureCause::OutOfMemory:
        return "no hubo memoria suficiente";
    case ZipFailureCause::Unexpected:
        return "error inesperado" + aside(detail);
    }
    return "error desconocido";
}

std::string checkFault(const ArchiveFault& fault)
{
    std::string text;
    switch (fault.kind) {
    case ArchiveFaultKind::Unreadable:
        text = "no se pudo leer de nuevo" + (fault.error ? aside(fault.error.message()) : std::string());
        break;
    case ArchiveFaultKind::CentralDirectory:
        text = "el directorio central o el registro final están dañados";
        break;
    case ArchiveFaultKind::Placement:
        text = "los datos no están donde indica el directorio central";
        break;
    case ArchiveFaultKind::LocalHeader:
        text = "falta la cabecera local donde apunta el directorio central";
        break;
    case ArchiveFaultKind::HeaderMismatch: {
        static const char* const fields[] = {"",
                                             "el nombre",
                                             "los indicadores",
                                             "el método de compresión",
                                             "el CRC",
                                             "el tamaño comprimido",
                                             "el tamaño original"};
        text = "la cabecera local y el directorio central no coinciden en "
               + std::string(fields[static_cast<int>(fault.field)]);
        break;
    }
    case ArchiveFaultKind::Method:
        text = "el método de compresión es desconocido";
        break;
    case ArchiveFaultKind::Data:
        text = "los datos comprimidos están dañados";
        break;
    case ArchiveFaultKind::Size:
        text = "los datos no tienen el tamaño que indican las cabeceras";
        break;
    case ArchiveFaultKind::Crc:
        text = "el CRC de los datos no coincide con el de las cabeceras";
        break;
    }
    return fault.entry.empty() ? text : "la entrada \"" + shownName(fault.entry) + "\": " + text;
}

}  // namespace salvenda::frontend::writertexts
