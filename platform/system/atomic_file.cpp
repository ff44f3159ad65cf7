// The atomic file writer: temporary name, full write, fsync, rename, fsync of the folder.
#include "platform/system/atomic_file.h"

#include "platform/system/error_text.h"
#include "platform/system/system_info.h"
#include "platform/system/unique_fd.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace quillpost {
namespace {

std::atomic<uint64_t> nameCounter{0};

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

uint32_t ErrnoCode(int error) {
    // A file being created can be missing only a folder on its path.
    return error == ENOENT ? win_error::kPathNotFound : WinErrorFromErrno(error);
}

uint32_t WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return ErrnoCode(errno);
        }
        if (written == 0) return win_error::kDiskFull;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

// Copies what is left of source to fd.
uint32_t CopyRest(int source, int fd) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return ErrnoCode(errno);
        if (got == 0) return 0;
        if (const uint32_t error = WriteAll(fd, std::string_view(buffer, static_cast<size_t>(got))); error != 0)
            return error;
    }
}

// Writes and flushes a fresh temporary file in folder (bytes, then the rest of source when that is
// not -1); its path goes to *temporary, and the file is removed again when anything fails.
uint32_t WriteTemporary(const std::string& folder, std::string_view bytes, std::string* temporary, int source = -1) {
    for (int attempt = 0;; ++attempt) {
        *temporary = folder + "/" + std::string(kTemporaryFilePrefix) + UniqueFileStem();
        UniqueFd file(::open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.get() < 0) {
            if (errno == EEXIST && attempt < 16) continue;
            return ErrnoCode(errno);
        }
        uint32_t error = WriteAll(file.get(), bytes);
        if (error == 0 && source >= 0) error = CopyRest(source, file.get());
        if (error == 0 && ::fsync(file.get()) != 0) error = ErrnoCode(errno);
        if (file.Close() != 0 && error == 0) error = ErrnoCode(errno);
        if (error != 0) ::unlink(temporary->c_str());
        return error;
    }
}

// Gives the temporary file its final name; 0 or the errno of the rename. RENAME_NOREPLACE makes
// the check for a taken name and the rename one step.
int Rename(const std::string& temporary, const std::string& path, bool replace) {
    const int result = replace ? ::rename(temporary.c_str(), path.c_str())
                               : ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    return result == 0 ? 0 : errno;
}

uint32_t PublishAt(const std::string& path, std::string_view bytes, bool replace) {
    std::string temporary;
    if (const uint32_t error = WriteTemporary(FolderOf(path), bytes, &temporary); error != 0) return error;
    if (const int error = Rename(temporary, path, replace); error != 0) {
        ::unlink(temporary.c_str());
        return error == EEXIST ? win_error::kFileExists : ErrnoCode(error);
    }
    return SyncFolder(FolderOf(path));
}

}  // namespace

std::string UniqueFileStem() {
    return std::to_string(CurrentProcessId()) + "-" + std::to_string(CurrentThreadId()) + "-" +
           std::to_string(static_cast<uint32_t>(TickCount())) + "-" + std::to_string(++nameCounter);
}

uint32_t WriteNewFileAtomically(const std::string& folder, std::string_view suffix, std::string_view bytes,
                                std::string* finalPath, int source) {
    std::string temporary;
    if (const uint32_t error = WriteTemporary(folder, bytes, &temporary, source); error != 0) return error;
    for (int attempt = 0;; ++attempt) {
        std::string path = folder + "/" + UniqueFileStem() + std::string(suffix);
        const int error = Rename(temporary, path, false);
        if (error == EEXIST && attempt < 16) continue;
        if (error != 0) {
            ::unlink(temporary.c_str());
            return ErrnoCode(error);
        }
        if (const uint32_t syncError = SyncFolder(folder); syncError != 0) return syncError;
        if (finalPath) *finalPath = std::move(path);
        return 0;
    }
}

uint32_t WriteFileAtomically(const std::string& path, std::string_view bytes) { return PublishAt(path, bytes, false); }

uint32_t ReplaceFileAtomically(const std::string& path, std::string_view bytes) { return PublishAt(path, bytes, true); }

uint32_t SyncFolder(const std::string& folder) {
    UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) return ErrnoCode(errno);
    if (::fsync(directory.get()) != 0) return ErrnoCode(errno);
    return 0;
}

}  // namespace quillpost
