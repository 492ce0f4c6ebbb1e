/*
 * Translates errno values into Windows error numbers and those numbers into German message texts.
 * A caller passes the errno of a failed call to Win32ErrorForPath when it knows the path, or else
 * to Win32ErrorFromErrno, and gives the result to Win32ErrorMessage. The functions keep no state,
 * and the texts are fixed here, so they do not depend on the locale of the process.
 */
#include "platform/Win32Error.h"

#include <cerrno>
#include <sys/stat.h>

namespace vesk::platform {

using namespace win32;

// Several errno values may share one Windows number, so the mapping cannot be reversed. On Linux
// some names are the same value, such as EAGAIN and EWOULDBLOCK or ENOTSUP and EOPNOTSUPP; adding
// the twin as a further case would not compile.
uint32_t Win32ErrorFromErrno(int err, ErrnoContext context) {
  switch (err) {
  case 0:
    return ERROR_SUCCESS;
  case ENOENT:
    return ERROR_FILE_NOT_FOUND;
  case ENOTDIR:
    return ERROR_PATH_NOT_FOUND;
  case EMFILE:
  case ENFILE:
    return ERROR_TOO_MANY_OPEN_FILES;
  case EACCES:
  case EPERM:
  // Opening a folder as a file is refused as access denied on Windows too.
  case EISDIR:
    return ERROR_ACCESS_DENIED;
  case EBADF:
    return ERROR_INVALID_HANDLE;
  case ENOMEM:
    return ERROR_NOT_ENOUGH_MEMORY;
  case EXDEV:
    return ERROR_NOT_SAME_DEVICE;
  case EROFS:
    return ERROR_WRITE_PROTECT;
  case EBUSY:
  case ETXTBSY:
    return ERROR_SHARING_VIOLATION;
  // The answer of a non-blocking lock attempt when someone else holds the lock.
  case EWOULDBLOCK:
    return ERROR_LOCK_VIOLATION;
  case ENOSYS:
  case EOPNOTSUPP:
    return ERROR_NOT_SUPPORTED;
  case EEXIST:
    return context == ErrnoContext::CreateFile ? ERROR_FILE_EXISTS : ERROR_ALREADY_EXISTS;
  case EINVAL:
    return ERROR_INVALID_PARAMETER;
  case ENOSPC:
  case EDQUOT:
    return ERROR_DISK_FULL;
  case EILSEQ:
    return ERROR_INVALID_NAME;
  case ENOTEMPTY:
    return ERROR_DIR_NOT_EMPTY;
  case ENAMETOOLONG:
    return ERROR_FILENAME_EXCED_RANGE;
  case EFBIG:
    return ERROR_FILE_TOO_LARGE;
  case EIO:
    return ERROR_IO_DEVICE;
  case ECANCELED:
    return ERROR_CANCELLED;
  case ECONNREFUSED:
    return ERROR_CONNECTION_REFUSED;
  case ETIMEDOUT:
    return ERROR_TIMEOUT;
  case ELOOP:
    return ERROR_CANT_RESOLVE_FILENAME;
  default:
    return ERROR_CAN_NOT_COMPLETE;
  }
}

// ENOENT does not say which part of the path is missing, so the parent folder is looked up. For
// "/data/in/a.txt" the result is 3 when "/data/in" is missing and 2 when just the file is; a bare
// "a.txt" has no parent part and gives 2. The caller must save errno before other calls and pass
// it in, as the stat here may overwrite it.
uint32_t Win32ErrorForPath(int err, const std::filesystem::path &path, ErrnoContext context) {
  if (err == ENOENT && path.has_parent_path()) {
    struct stat st {};
    // Any failure of stat counts as a missing folder, also one for lack of search permission on
    // the way there.
    if (::stat(path.parent_path().c_str(), &st) != 0) return ERROR_PATH_NOT_FOUND;
  }
  return Win32ErrorFromErrno(err, context);
}

// Each constant of namespace win32 has a text here, so a number that comes from the errno mapping
// never gives an empty message. A new constant needs its case here to keep that so.
// ERROR_INVALID_FUNCTION and ERROR_DIRECTORY have texts although no errno leads to them.
std::string Win32ErrorMessage(uint32_t code) {
  switch (code) {
  case ERROR_SUCCESS:
    return "Der Vorgang wurde erfolgreich beendet.";
  case ERROR_INVALID_FUNCTION:
    return "Unzulässige Funktion.";
  case ERROR_FILE_NOT_FOUND:
    return "Das System kann die angegebene Datei nicht finden.";
  case ERROR_PATH_NOT_FOUND:
    return "Das System kann den angegebenen Pfad nicht finden.";
  case ERROR_TOO_MANY_OPEN_FILES:
    return "Das System kann die Datei nicht öffnen.";
  case ERROR_ACCESS_DENIED:
    return "Zugriff verweigert";
  case ERROR_INVALID_HANDLE:
    return "Das Handle ist ungültig.";
  case ERROR_NOT_ENOUGH_MEMORY:
    return "Nicht genügend Speicher verfügbar, um diesen Befehl zu verarbeiten.";
  case ERROR_NOT_SAME_DEVICE:
    return "Die Datei kann nicht auf einen anderen Datenträger verschoben werden.";
  case ERROR_WRITE_PROTECT:
    return "Das Medium ist schreibgeschützt.";
  case ERROR_SHARING_VIOLATION:
    return "Der Prozess kann nicht auf die Datei zugreifen, da sie von einem anderen Prozess verwendet wird.";
  case ERROR_LOCK_VIOLATION:
    return "Der Prozess kann nicht auf die Datei zugreifen, da ein anderer Prozess einen Teil der Datei "
           "gesperrt "
           "hat.";
  case ERROR_NOT_SUPPORTED:
    return "Die Anforderung wird nicht unterstützt.";
  case ERROR_FILE_EXISTS:
    return "Die Datei ist vorhanden.";
  case ERROR_INVALID_PARAMETER:
    return "Falscher Parameter.";
  case ERROR_DISK_FULL:
    return "Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden.";
  case ERROR_INVALID_NAME:
    return "Die Syntax für den Dateinamen, Verzeichnisnamen oder die Datenträgerbezeichnung ist falsch.";
  case ERROR_DIR_NOT_EMPTY:
    return "Das Verzeichnis ist nicht leer.";
  case ERROR_ALREADY_EXISTS:
    return "Eine Datei kann nicht erstellt werden, wenn sie bereits vorhanden ist.";
  case ERROR_FILENAME_EXCED_RANGE:
    return "Der Dateiname oder die Erweiterung ist zu lang.";
  case ERROR_FILE_TOO_LARGE:
    return "Die Dateigröße überschreitet den zulässigen Grenzwert, und die Datei kann nicht gespeichert "
           "werden.";
  case ERROR_DIRECTORY:
    return "Der Verzeichnisname ist ungültig.";
  case ERROR_CAN_NOT_COMPLETE:
    return "Die Funktion kann nicht abgeschlossen werden.";
  case ERROR_IO_DEVICE:
    return "Die Anforderung konnte wegen eines E/A-Gerätefehlers nicht ausgeführt werden.";
  case ERROR_CANCELLED:
    return "Der Vorgang wurde vom Benutzer abgebrochen.";
  case ERROR_CONNECTION_REFUSED:
    return "Der Remotecomputer hat die Netzwerkverbindung verweigert.";
  case ERROR_TIMEOUT:
    return "Dieser Vorgang wurde wegen Zeitüberschreitung zurückgegeben.";
  case ERROR_CANT_RESOLVE_FILENAME:
    return "Der Name der Datei kann nicht aufgelöst werden.";
  // Other numbers give an empty text, which the caller has to expect.
  default:
    return {};
  }
}

} // namespace vesk::platform
