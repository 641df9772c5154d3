/*
 * Does the same work through Win32 handles: it opens a path, tells its kind, reads a regular file
 * up to a limit and names files for comparison. Reading uses the handle and GetLastError(), while
 * open_for_reading() goes through the C runtime and its errno. Identities here rest on the path's
 * text alone.
 */
#include "platform/regular_file.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <io.h>

#include <windows.h>

namespace kelvara::platform {

namespace {

// The system allocates the text, so the buffer argument is really the address of a pointer, and
// LocalFree() must release it. The pointer stays null when there is no message, which gives an
// empty string.
QString system_error(DWORD error) {
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    const QString result = text ? QString::fromWCharArray(text).trimmed() : QString();
    LocalFree(text);
    return result;
}

// Closes the handle on every way out of a function. CreateFileW() marks failure with
// INVALID_HANDLE_VALUE, not null, so that is the value left alone.
class Handle {
public:
    explicit Handle(HANDLE handle)
        : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

FileKind kind_of(HANDLE file) {
    switch (GetFileType(file)) {
    case FILE_TYPE_DISK: {
        // Folders count as disk files too, so only the attributes tell them apart.
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(file, &info))
            return FileKind::Other;
        return info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? FileKind::Folder
                                                                : FileKind::Regular;
    }
    case FILE_TYPE_PIPE:
        return FileKind::NamedPipe;
    case FILE_TYPE_CHAR:
        return FileKind::Device;
    default:
        return FileKind::Other;
    }
}

} // namespace

FileRead read_regular_file(const QString &path, std::int64_t limit, QByteArray buffer) {
    // Backup semantics lets a folder be opened, so that it is named as one.
    const Handle file(CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FileRead result;
    if (file.get() == INVALID_HANDLE_VALUE) {
        // Kept at once, since the calls that build the message can replace the thread's last
        // error.
        const DWORD error = GetLastError();
        result.error = system_error(error);
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            result.kind = FileKind::Missing;
        return result;
    }
    result.kind = kind_of(file.get());
    if (result.kind != FileKind::Regular)
        return result;
    LARGE_INTEGER size{};
    GetFileSizeEx(file.get(), &size);
    result.bytes = std::move(buffer);
    QByteArray &bytes = result.bytes;
    // The size is only a first guess, because the sharing flags let others write meanwhile. The
    // extra byte lets the end be met without growing.
    bytes.resize(qsizetype(std::min<std::int64_t>(size.QuadPart + 1, limit)));
    std::int64_t held = 0;
    for (;;) {
        if (held == bytes.size()) {
            if (held >= limit)
                break;
            bytes.resize(qsizetype(std::min<std::int64_t>(held * 2 + 4096, limit)));
        }
        DWORD got = 0;
        // ReadFile() takes a 32-bit count, so one call asks for at most 1 GiB and the loop fetches
        // the rest.
        const DWORD wanted = DWORD(std::min<std::int64_t>(bytes.size() - held, 1 << 30));
        if (!ReadFile(file.get(), bytes.data() + held, wanted, &got, nullptr)) {
            result.error = system_error(GetLastError());
            bytes.clear();
            return result;
        }
        if (got == 0)
            break;
        held += got;
    }
    bytes.resize(qsizetype(held));
    return result;
}

int open_for_reading(const QString &path, QString *error) {
    // Binary mode keeps line endings and Ctrl-Z bytes as they are in the file.
    const int fd = _wopen(reinterpret_cast<const wchar_t *>(path.utf16()), _O_RDONLY | _O_BINARY);
    if (fd < 0)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    return fd;
}

FileIdentity file_identity(const QString &path) {
    const QFileInfo info(path);
    FileIdentity identity;
    identity.exists = info.exists();
    // canonicalFilePath() is empty for a missing file, hence the absolute path then. Lower case
    // makes "C:/Data/A" and "c:/data/a" one name.
    identity.name =
        (identity.exists ? info.canonicalFilePath() : info.absoluteFilePath()).toLower().toUtf8();
    return identity;
}

FileIdentity standard_input_identity() {
    return {};
}

} // namespace kelvara::platform
