/*
 * Reads a file through a POSIX descriptor in blocks of up to 64 KiB until end of file. The limit
 * is tested against the bytes that actually arrive, because a device or a growing file can report
 * a misleading size.
 */
#include "files/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace files {

bool readBounded(const std::filesystem::path& file, std::size_t limit, std::string& bytes, std::string& error) {
    bytes.clear();
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        error = "a folder, not a file";
        return false;
    }
    // Only a reservation hint: /dev/zero reports 0 and is stopped inside the loop.
    if (st.st_size > 0 && static_cast<unsigned long long>(st.st_size) <= limit)
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        // Tested before appending, so bytes never outgrows limit: 60 held plus 50 read fails a
        // limit of 100.
        if (bytes.size() + static_cast<std::size_t>(n) > limit) {
            ::close(fd);
            bytes.clear();
            error = "larger than " + std::to_string(limit) + " bytes";
            return false;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

}  // namespace files
