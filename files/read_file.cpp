/*
 * Turns a path or an open descriptor into bytes in memory, with a limit on the size and a line of
 * text for each failure. openForReading lets only regular files through, readBoundedFrom drains a
 * descriptor, and readBounded joins the two and closes what it opened. The vector form goes
 * through the string form, so both share the same limits and messages.
 */
#include "files/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace files {

const char* kindOf(unsigned mode) {
    if (S_ISREG(mode)) return "a file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a file";
}

int openForReading(const std::filesystem::path& file, std::string& error) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Saved before stat, which may overwrite errno. ENXIO alone does not prove a socket, so
        // the mode has to confirm it.
        const int failure = errno;
        struct stat st {};  // a socket cannot be opened at all: say what it is all the same
        const bool socket = failure == ENXIO && ::stat(file.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
        error = socket ? "a socket, not a file" : std::strerror(failure);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = std::string(kindOf(st.st_mode)) + ", not a file";
        ::close(fd);
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool readBoundedFrom(int fd, std::size_t limit, std::string& bytes, std::string& error) {
    bytes.clear();
    struct stat st {};
    // The size is only a hint for the allocation: one past the limit reserves nothing, and the
    // loop below still counts what really arrives.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<unsigned long long>(st.st_size) <= limit)
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            bytes.clear();
            return false;
        }
        if (n == 0) return true;
        // Checked before the append, so `bytes` stays within the limit: at limit 10 with 8 held, 2
        // more are taken and 3 more fail.
        if (bytes.size() + static_cast<std::size_t>(n) > limit) {
            bytes.clear();
            error = "larger than " + std::to_string(limit) + " bytes";
            return false;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

bool readBounded(const std::filesystem::path& file, std::size_t limit, std::string& bytes, std::string& error,
                 Dash dash) {
    bytes.clear();
    if (dash == Dash::IsStandardInput && file == "-") return readBoundedFrom(STDIN_FILENO, limit, bytes, error);
    int fd = openForReading(file, error);
    if (fd < 0) return false;
    bool ok = readBoundedFrom(fd, limit, bytes, error);
    ::close(fd);
    return ok;
}

bool readBounded(const std::filesystem::path& file, std::size_t limit, std::vector<std::uint8_t>& bytes,
                 std::string& error, Dash dash) {
    std::string text;
    bool ok = readBounded(file, limit, text, error, dash);
    // After a failure `text` is empty, so this also drops whatever the caller's vector held.
    bytes.assign(text.begin(), text.end());
    return ok;
}

}  // namespace files
