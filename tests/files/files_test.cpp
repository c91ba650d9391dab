/*
 * Tests the file writer and the bounded reader against real objects of the file system: regular
 * files, links, pipes, devices, folders and a socket. Each test works in a fresh folder and
 * removes it afterwards, and the sorted list of names there shows whether a write left a temporary
 * behind. Steps that change the whole process, such as a size limit, a fatal signal or a new
 * standard input, run in a child process. What happened there comes back as its exit status or the
 * signal that ended it, which the parent then checks.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <cstring>

#include "files/atomic_file.h"
#include "files/read_file.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test_support::freshTestDir("files_tmp");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Sorted because a directory iterator promises no order. Links are listed by their own names,
    // even dangling ones, so a stray temporary of any kind shows up.
    std::vector<std::string> names() {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(dir_)) n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    }

    fs::path dir_;
};

// The second write covers an existing name. Its 5000 bytes must then survive the failed write, so
// both checks after the child compare against them.
TEST_F(FilesTest, WriteReplacesWholeAndAFailureLeavesTheOldFileAndNoTemporary) {
    const fs::path f = dir_ / "out.bin";
    std::string error;
    ASSERT_TRUE(files::writeAtomically(f, "old", &error)) << error;
    ASSERT_TRUE(files::writeAtomically(f, std::string(5000, 'n'), &error)) << error;
    EXPECT_EQ(test_support::readText(f), std::string(5000, 'n'));

    // A full disk, as a file size limit: the write fails, the old file stays, nothing is left.
    int status = test_support::inChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past 1000 bytes fails with "File too large" instead of
        // killing the child. The hard limit is lowered too, which an ordinary process cannot undo,
        // so the limit must stay out of the test process.
        rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string why;
        bool ok = files::writeAtomically(f, std::string(100000, 'x'), &why);
        // The form with a callback: a short fwrite makes the callback return false, and the write
        // as a whole must then report failure.
        bool okStream = files::writeAtomically(dir_ / "png", [](std::FILE* s) {
            std::string big(100000, 'y');
            return std::fwrite(big.data(), 1, big.size(), s) == big.size();
        });
        ::_exit(!ok && !okStream && why == "File too large" ? 0 : 1);
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(test_support::readText(f), std::string(5000, 'n'));
    // "png" is absent as well: a failed first write must not create the final name.
    EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});

    // A folder that is not there: the reason is the system's.
    EXPECT_FALSE(files::writeAtomically(dir_ / "nowhere" / "x", "x", &error));
    EXPECT_EQ(error, "No such file or directory");
}

TEST_F(FilesTest, ASignalDuringAWriteRemovesTheTemporary) {
    const fs::path f = dir_ / "picture.png";
    // One child for each signal, since the signal ends the process that raises it.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        int status = test_support::inChild([&] {
            files::removeTemporariesOnSignals();
            files::writeAtomically(f, [&](std::FILE* s) {
                // Flushed so that the bytes have left the stdio buffer, then the signal is raised
                // inside the callback, while the write is still unfinished.
                std::fputs("half", s);
                std::fflush(s);
                ::raise(sig);
                // Reached only if the signal did not end the process; the parent's WIFSIGNALED
                // check is there to catch that.
                return true;
            });
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);  // the signal still ends the process as it would have
        EXPECT_TRUE(names().empty()) << names()[0];
    }
}

// Every kind of thing that may sit at an output's name, and what a write does with it.
TEST_F(FilesTest, AnOutputReplacesOnlyRegularFilesAndLinksAndStreamsIntoEverythingElse) {
    const fs::path victim = dir_ / "victim";
    std::ofstream(victim) << "victim";
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Opening /dev/fd/N reaches the pipe this process already holds. Five bytes fit in its buffer,
    // so the write needs no reader at the same time.
    const fs::path pipeName = "/dev/fd/" + std::to_string(pipeFds[1]);
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    std::ofstream(dir_ / "kept") << "old";
    ::chmod((dir_ / "kept").c_str(), 0640);
    // Both link targets are relative, so they resolve from the folder that holds the link.
    fs::create_symlink("victim", dir_ / "link");
    fs::create_symlink("nowhere", dir_ / "dangling");
    fs::create_directory(dir_ / "folder");

    // RegularFile: the name itself must now be a regular file with the new bytes. StillThere: the
    // object found before must still be at the name.
    enum After { RegularFile, StillThere };
    struct Case {
        fs::path name;
        bool ok;
        const char* error;
        After after;
    } cases[] = {
        {dir_ / "new", true, "", RegularFile},
        {dir_ / "kept", true, "", RegularFile},      // mode 0640 kept
        {dir_ / "link", true, "", RegularFile},      // the link replaced, "victim" untouched
        {dir_ / "dangling", true, "", RegularFile},
        {"/dev/null", true, "", StillThere},
        {"/dev/full", false, "No space left on device", StillThere},
        {pipeName, true, "", StillThere},            // as /dev/stdout is for a piped run
        {dir_ / "fifo", true, "", StillThere},
        {dir_ / "folder", false, "a folder, not a file", StillThere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.string());
        struct stat before {};
        // stat follows links, so the dangling one counts as not existing.
        const bool existed = ::stat(c.name.c_str(), &before) == 0;
        // A FIFO's writer waits for its reader: one reads on the side.
        std::string fromFifo;
        // The thread fills fromFifo by reference, so it is joined before that string goes out of
        // scope.
        std::thread reader;
        if (c.name == dir_ / "fifo") reader = std::thread([&] { fromFifo = test_support::readText(dir_ / "fifo"); });
        std::string error;
        EXPECT_EQ(files::writeAtomically(c.name, "bytes", &error), c.ok);
        EXPECT_EQ(error, c.error);
        if (reader.joinable()) reader.join();
        struct stat after {};
        // lstat looks at the name itself, so a link left in place would fail the S_ISREG check.
        // The other cases need stat, because /dev/fd/N may itself be a link and the pipe behind it
        // is what counts.
        ASSERT_EQ((c.after == RegularFile ? ::lstat : ::stat)(c.name.c_str(), &after), 0);
        if (c.after == RegularFile) {
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_EQ(test_support::readText(c.name), "bytes");
        } else {
            // Same inode and same file type: the object was not swapped for a new file. For a name
            // that did not exist, the value is compared with itself and passes.
            EXPECT_EQ(after.st_ino, existed ? before.st_ino : after.st_ino);
            EXPECT_EQ(after.st_mode & S_IFMT, existed ? before.st_mode & S_IFMT : after.st_mode & S_IFMT);
        }
    }
    struct stat kept {};
    ::stat((dir_ / "kept").c_str(), &kept);
    EXPECT_EQ(kept.st_mode & 07777, 0640u);
    EXPECT_EQ(test_support::readText(victim), "victim");
    char piped[16] = {};
    // Exactly the five bytes of the one case that names the pipe; the zeroed array ends them as a
    // string.
    EXPECT_EQ(::read(pipeFds[0], piped, sizeof piped), 5);
    EXPECT_STREQ(piped, "bytes");
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    // No temporary stayed anywhere.
    EXPECT_EQ(names(), (std::vector<std::string>{"dangling", "fifo", "folder", "kept", "link", "new", "victim"}));
}

TEST_F(FilesTest, ALinkPlantedWhereATemporaryMightGoIsNeverFollowed) {
    // The names a temporary of this process was once given, each a link to the victim.
    const fs::path victim = dir_ / "victim";
    std::ofstream(victim) << "victim";
    const std::string pid = std::to_string(::getpid());
    // A write that opened one of these names and followed the link would change "victim", which is
    // checked at the end.
    for (const std::string& planted : std::vector<std::string>{"out." + pid + ".tmp", ".out." + pid + ".tmp", "out.tmp", "out.new"})
        fs::create_symlink("victim", dir_ / planted);
    std::string error;
    ASSERT_TRUE(files::writeAtomically(dir_ / "out", "bytes", &error)) << error;
    // The same write done by hand: create, write to the descriptor, then commit to put the bytes
    // at the final name. Nothing exists at "rec", so it is not streaming.
    auto pending = files::PendingFile::create(dir_ / "rec");
    ASSERT_TRUE(pending);
    EXPECT_FALSE(pending->streaming());
    EXPECT_EQ(::write(pending->fd(), "rec", 3), 3);
    ASSERT_TRUE(pending->commit(&error)) << error;
    EXPECT_EQ(test_support::readText(victim), "victim");
    EXPECT_FALSE(fs::is_symlink(dir_ / "out"));
    EXPECT_EQ(test_support::readText(dir_ / "out"), "bytes");
    EXPECT_EQ(test_support::readText(dir_ / "rec"), "rec");
}

TEST_F(FilesTest, APendingFileIntoAStreamWritesThroughAndCannotBeTakenBack) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    {
        // The inner block destroys the pending file before the pipe is read, so the four bytes
        // must have gone out without a commit.
        auto pending = files::PendingFile::create("/dev/fd/" + std::to_string(pipeFds[1]));
        ASSERT_TRUE(pending);
        EXPECT_TRUE(pending->streaming());
        EXPECT_EQ(::write(pending->fd(), "live", 4), 4);
    }  // dropped without a commit: what went out stays out
    char got[8] = {};
    EXPECT_EQ(::read(pipeFds[0], got, sizeof got), 4);
    EXPECT_STREQ(got, "live");
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST_F(FilesTest, AnInputThatIsNoRegularFileIsRefusedAtOnceAndEveryReadIsBounded) {
    std::ofstream(dir_ / "small") << "12345";
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);  // no writer: an open would block
    // A socket's name must be short: it lives in the temporary folder.
    const fs::path socketName = fs::temp_directory_path() / ("emag-files-" + std::to_string(::getpid()));
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the copy stops one byte short of the field, so the path stays
    // terminated.
    std::strncpy(address.sun_path, socketName.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The limit is inclusive: five bytes pass with a limit of 5 and are refused with 4.
    struct Case {
        fs::path file;
        std::size_t limit;
        bool ok;
        const char* error;
    } cases[] = {
        {dir_ / "small", 5, true, ""},
        {dir_ / "small", 4, false, "larger than 4 bytes"},
        {"/dev/zero", 1 << 20, false, "a device, not a file"},
        {"/dev/tty", 100, false, "a device, not a file"},
        {dir_, 100, false, "a folder, not a file"},
        {dir_ / "fifo", 100, false, "a FIFO, not a file"},
        {socketName, 100, false, "a socket, not a file"},
        {dir_ / "none", 100, false, "No such file or directory"},
        {"/proc/self/mem", 100, false, "Input/output error"},  // a file whose read fails
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        std::string bytes, error;
        EXPECT_EQ(files::readBounded(c.file, c.limit, bytes, error), c.ok);
        // Without a controlling terminal, opening /dev/tty fails with this error, so either
        // message is accepted.
        if (c.file == "/dev/tty" && error == "No such device or address") continue;  // no terminal at all
        EXPECT_EQ(error, c.error);
        if (c.ok) {
            EXPECT_EQ(bytes, "12345");
        }
    }
    ::close(sock);
    // Closing a bound socket leaves its name in the file system, and this one lies outside the
    // folder TearDown removes.
    fs::remove(socketName);
}

TEST_F(FilesTest, ADashIsStandardInputOnlyWhereTheCallerSaysSo) {
    // A child, because dup2 replaces standard input for the whole process. Status 2 means the pipe
    // could not be set up, 1 that a read gave the wrong result.
    int status = test_support::inChild([&] {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0 || ::write(pipeFds[1], "piped", 5) != 5) ::_exit(2);
        ::close(pipeFds[1]);
        ::dup2(pipeFds[0], STDIN_FILENO);
        std::string bytes, error;
        // The write end is closed by now, so the read meets the end of input after "piped".
        bool asStdin = files::readBounded("-", 100, bytes, error, files::Dash::IsStandardInput) && bytes == "piped";
        // Without the Dash argument, "-" is an ordinary file name, so the current folder must hold
        // no file called that.
        bool asFile = !files::readBounded("-", 100, bytes, error) && error == "No such file or directory";
        ::_exit(asStdin && asFile ? 0 : 1);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
