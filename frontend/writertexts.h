#pragma once
// The Spanish wording of what the ZIP writer reports: why a file was left
// out or packed as read, why an archive was not written, and what the
// reading back of a new archive found. The engine gives kinds and causes
// (backup/zipwriter.h, backup/archivecheck.h); what the system said is shown
// in its own words, in parentheses. Every text is UTF-8.

#include "backup/archivecheck.h"
#include "backup/zipwriter.h"

#include <string>

namespace salvenda::frontend::writertexts {

// What happened to the file or folder of an issue (its path not included):
// "no se pudo leer; quedó fuera del archivo (Permiso denegado)".
std::string issue(const backup::ZipIssue& issue);

// Why an archive was not written, when it was not the reading back: the
// system's words when it said anything, else the writer's cause
// (`detail`: what an unexpected exception said).
std::string failure(backup::ZipFailureCause cause, const platform::SystemError& error, const std::string& detail);

// What the reading back of a new archive found, and in which entry.
std::string checkFault(const backup::ArchiveFault& fault);

}  // namespace salvenda::frontend::writertexts
