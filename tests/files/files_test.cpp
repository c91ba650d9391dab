/*
 * Exercises atomic writing and bounded reading on real files in a directory that is made before
 * each test and removed after it. The write tests do the destructive part in a child process,
 * because a file size limit or a fatal signal would otherwise hit the test runner itself. The
 * parent then judges by the child's wait status and by what is left in the directory. The read
 * test walks a table of files and limits.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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

    // Sorted because directory_iterator gives no fixed order. A leftover temporary shows up here
    // as one more name.
    std::vector<std::string> names() {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(dir_)) n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    }

    fs::path dir_;
};

TEST_F(FilesTest, WriteReplacesWholeAndAFailureLeavesTheOldFileAndNoTemporary) {
    const fs::path f = dir_ / "out.bin";
    std::string error;
    ASSERT_TRUE(files::writeAtomically(f, "old", &error)) << error;
    ASSERT_TRUE(files::writeAtomically(f, std::string(5000, 'n'), &error)) << error;
    EXPECT_EQ(test_support::readText(f), std::string(5000, 'n'));

    // A full disk, as a file size limit: the write fails, the old file stays, nothing is left.
    int status = test_support::inChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past 1000 bytes fails with an error instead of killing the
        // child. The hard limit is lowered too, which is harmless because it ends with the child.
        rlimit limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string why;
        bool ok = files::writeAtomically(f, std::string(100000, 'x'), &why);
        bool okStream = files::writeAtomically(dir_ / "png", [](std::FILE* s) {
            std::string big(100000, 'y');
            return std::fwrite(big.data(), 1, big.size(), s) == big.size();
        });
        ::_exit(!ok && !okStream && why == "File too large" ? 0 : 1);
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(test_support::readText(f), std::string(5000, 'n'));
    EXPECT_EQ(names(), std::vector<std::string>{"out.bin"});

    // A folder that is not there: the reason is the system's.
    EXPECT_FALSE(files::writeAtomically(dir_ / "nowhere" / "x", "x", &error));
    EXPECT_EQ(error, "No such file or directory");
}

TEST_F(FilesTest, ASignalDuringAWriteRemovesTheTemporary) {
    const fs::path f = dir_ / "picture.png";
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        int status = test_support::inChild([&] {
            files::removeTemporariesOnSignals();
            files::writeAtomically(f, [&](std::FILE* s) {
                std::fputs("half", s);
                // Without the flush, "half" could still sit in the stdio buffer, and the signal
                // would not meet a partly written file.
                std::fflush(s);
                ::raise(sig);
                return true;
            });
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);  // the signal still ends the process as it would have
        // The streamed part is evaluated only when the check fails, so names()[0] is not reached
        // on an empty list.
        EXPECT_TRUE(names().empty()) << names()[0];
    }
}

TEST_F(FilesTest, BoundedReadingNamesWhyItStopped) {
    std::ofstream(dir_ / "small") << "12345";
    // The limit is inclusive: five bytes pass with limit 5 and fail with limit 4. /dev/zero has no
    // end, so the reader has to stop by counting what it reads.
    struct Case {
        fs::path file;
        std::size_t limit;
        bool ok;
        const char* error;
    } cases[] = {
        {dir_ / "small", 5, true, ""},
        {dir_ / "small", 4, false, "larger than 4 bytes"},
        {"/dev/zero", 1 << 20, false, "larger than 1048576 bytes"},
        {dir_, 100, false, "a folder, not a file"},
        {dir_ / "none", 100, false, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        std::string bytes, error;
        EXPECT_EQ(files::readBounded(c.file, c.limit, bytes, error), c.ok);
        EXPECT_EQ(error, c.error);
        if (c.ok) {
            EXPECT_EQ(bytes, "12345");
        }
    }
}

}  // namespace
