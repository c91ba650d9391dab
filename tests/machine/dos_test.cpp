/*
 * Checks emu::Dos from outside: files opened, read and positioned in a folder of the host, with
 * failures given as DOS error numbers, and memory handed out from a fixed amount. The file tests
 * share a fixture that makes a folder with a ten-byte data.bin for each test and removes it
 * afterwards. File calls return their result and report the error through the last argument, and a
 * refused open gives a negative handle. The heap test needs no files and stands apart from the
 * fixture.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "machine/machine.h"

namespace {

class DosFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number and the test's name keep tests that run at the same time out of each
        // other's folders.
        dir = std::filesystem::temp_directory_path() /
              ("emag-dos-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        // Each digit equals its own offset, so the bytes read show where the reading began.
        std::ofstream(dir / "data.bin", std::ios::binary) << "0123456789";
    }
    void TearDown() override {
        // Gives the owner back the rights some tests take away, leaving the other bits alone. This
        // overload throws when the file is missing, so a test that renames data.bin must leave
        // another under that name.
        std::filesystem::permissions(dir / "data.bin", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
};

TEST_F(DosFiles, OpenErrorsAsDosNumbers) {
    emu::Dos dos(dir, 1000);
    struct Case {
        std::string name;
        int mode;
        int error;
    } cases[] = {
        {"missing.dat", 0, emu::kFileNotFound},
        {"sub/data.bin", 0, emu::kPathNotFound},
        {"..", 0, emu::kPathNotFound},
        {"data.bin", 7, emu::kInvalidAccessMode},
        {"data.bin", 0, emu::kDosOk},
        {"DATA.BIN", 0, emu::kDosOk},  // DOS names ignore case
        {"fifo", 0, emu::kAccessDenied},    // refused at once: the open never waits for a writer
        {"folder", 0, emu::kAccessDenied},
    };
    // Must succeed before the table runs: without the FIFO its case would meet a missing file
    // instead of a refused one.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    for (const auto& c : cases) {
        // Starts at a value no case expects, so a successful open must also write its kDosOk.
        int error = -1;
        int h = dos.open(c.name, c.mode, error);
        EXPECT_EQ(error, c.error) << c.name;
        // Closing overwrites error, so it comes after the comparison.
        if (h >= 0) dos.close(h, error);
    }
}

TEST_F(DosFiles, ReadOnlyFileOpensForReadingButNotForWriting) {
    std::filesystem::permissions(dir / "data.bin", std::filesystem::perms::owner_read);
    emu::Dos dos(dir, 1000);
    int error = 0;
    int h = dos.open("data.bin", 0, error);
    EXPECT_EQ(error, emu::kDosOk);
    dos.close(h, error);
    // Mode 2 asks for reading and writing, which the file's owner_read alone does not allow.
    dos.open("data.bin", 2, error);
    EXPECT_EQ(error, emu::kAccessDenied);
}

TEST_F(DosFiles, ReadOnlyMediaRefusesWriteAccessOnly) {
    emu::Dos dos(dir, 1000);
    dos.setReadOnlyMedia(true);
    int error = 0;
    // Modes 1 (write) and 2 (read and write) are refused although the file itself is still
    // writable, so the refusal comes from the media setting.
    for (int mode : {1, 2}) {
        EXPECT_LT(dos.open("data.bin", mode, error), 0);
        EXPECT_EQ(error, emu::kAccessDenied) << mode;
    }
    int h = dos.open("data.bin", 0, error);
    EXPECT_GE(h, 0);
    EXPECT_EQ(error, emu::kDosOk);
}

TEST_F(DosFiles, UnreadableFileIsAccessDenied) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads everything";
    std::filesystem::permissions(dir / "data.bin", std::filesystem::perms::none);
    emu::Dos dos(dir, 1000);
    int error = 0;
    dos.open("data.bin", 0, error);
    EXPECT_EQ(error, emu::kAccessDenied);
}

TEST_F(DosFiles, SeekReadAndEnd) {
    emu::Dos dos(dir, 1000);
    int error = 0;
    int h = dos.open("data.bin", 0, error);
    char buf[8] = {};
    EXPECT_EQ(dos.seek(h, 7, error), 7);
    // From offset 7 of 10 only three bytes are left of the eight asked for, which moves the
    // position to 10.
    EXPECT_EQ(dos.read(h, buf, 8, error), 3);  // short read at the end: no error
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_EQ(dos.position(h, error), 10);
    EXPECT_EQ(dos.size(h, error), 10);
    EXPECT_EQ(dos.seek(h, 50, error), 50);  // beyond the end is no error by itself
    EXPECT_EQ(dos.read(h, buf, 8, error), 0);
    EXPECT_TRUE(dos.close(h, error));
    // The first close ended the handle, so using it again is an error.
    EXPECT_FALSE(dos.close(h, error));
    EXPECT_EQ(error, emu::kInvalidHandle);
}

// Held files are what the program reads, whatever happens to the folder meanwhile; with a
// complete set a name not held is not there, even when the folder has it by now.
TEST_F(DosFiles, HeldFilesAreReadWhateverTheFolderHoldsNow) {
    // Shared with dos rather than handed over: the test changes complete further down and the next
    // open must notice.
    auto held = std::make_shared<emu::HeldFiles>();
    std::ofstream(dir / "DATA.BIN") << "UPPER";
    // The order matters: "Data.Bin" matches neither name exactly and gets the first one held,
    // these five bytes. The test relies on a folder that keeps both spellings as separate files.
    held->add("DATA.BIN", ::open((dir / "DATA.BIN").c_str(), O_RDONLY));
    held->add("data.bin", ::open((dir / "data.bin").c_str(), O_RDONLY));
    emu::Dos dos(dir, 1000, held);
    // An open descriptor follows the file, not its name, so the held data.bin still gives the old
    // ten bytes.
    std::filesystem::rename(dir / "data.bin", dir / "old.bin");  // a new one swapped in
    std::ofstream(dir / "data.bin") << "new";
    std::ofstream(dir / "late.bin") << "new";
    int error = 0;
    int a = dos.open("data.bin", 0, error), b = dos.open("data.bin", 0, error);
    // Four zeroed bytes for reads of three leave a terminator for the string comparisons.
    char first[4] = {}, second[4] = {};
    dos.seek(a, 6, error);
    EXPECT_EQ(dos.read(a, first, 3, error), 3);
    EXPECT_EQ(dos.read(b, second, 3, error), 3);  // each open has a position of its own
    EXPECT_STREQ(first, "678");
    EXPECT_STREQ(second, "012");
    EXPECT_EQ(dos.size(a, error), 10);
    int upper = dos.open("DATA.BIN", 0, error), other = dos.open("Data.Bin", 0, error);
    EXPECT_EQ(dos.size(upper, error), 5);  // the exact name first, else the first held
    EXPECT_EQ(dos.size(other, error), 5);
    dos.open("late.bin", 0, error);
    EXPECT_EQ(error, emu::kFileNotFound);
    // With the set no longer complete, a name it lacks is looked up in the folder, where late.bin
    // has been all along.
    held->complete = false;
    int late = dos.open("late.bin", 0, error);
    EXPECT_EQ(error, emu::kDosOk);
    dos.close(late, error);
}

TEST_F(DosFiles, TooManyOpenFiles) {
    emu::Dos dos(dir, 1000);
    int error = 0;
    // No handle is closed, so opening the same file again takes a further place each time until
    // the limit is reached.
    for (int i = 0; i < emu::Dos::kMaxOpenFiles; ++i) ASSERT_GE(dos.open("data.bin", 0, error), 0);
    EXPECT_LT(dos.open("data.bin", 0, error), 0);
    EXPECT_EQ(error, emu::kTooManyOpenFiles);
}

TEST(DosHeap, BlocksComeOutOfFreeMemory) {
    emu::Dos dos(".", 24000 + 4000);
    void* a = dos.allocate(24000);
    ASSERT_NE(a, nullptr);
    // 28000 less 24000 leaves 4000, so 4001 is refused with null. The refusal takes nothing, as
    // the next request for exactly 4000 still fits.
    EXPECT_EQ(dos.allocate(4001), nullptr);
    void* b = dos.allocate(4000);
    EXPECT_NE(b, nullptr);
    dos.release(a);
    // The second block is still held, so 28000 less 4000 is free.
    EXPECT_EQ(dos.freeMemory(), 24000u);
    dos.release(b);
    EXPECT_EQ(dos.liveBlocks(), 0);
}

}  // namespace
