// Small helpers the test areas share: a scratch folder per test, reading a file whole, running
// a tool's entry with its output captured, running a body in a child process, and running a
// program's binary with its output kept.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

namespace fs = std::filesystem;

// A fresh, empty folder for the running test: build/tests/AREA/SUITE_TEST (a parameterised
// test's '/' made '_').
inline fs::path freshTestDir(const std::string& area) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    fs::path dir = fs::path(EMAG_BINARY_DIR) / "tests" / area / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The whole file as bytes; empty when it cannot be read.
inline std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a tool's entry, `int tool(args, out, err)`, with its standard output and error kept
// in `out` and `err`; the tool's status.
template <class Tool>
int runCaptured(Tool tool, const std::vector<std::string>& args, std::string& out, std::string& err) {
    std::ostringstream o, e;
    int status = tool(args, o, e);
    out = o.str();
    err = e.str();
    return status;
}

// Runs `body` in a child process that then exits 0; its wait status.
template <class F>
int inChild(F body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// How runProgram starts a program.
struct ProgramSetup {
    bool dropOutput = false;         // standard output to /dev/null rather than kept
    bool errorsWithOutput = false;   // standard error kept with the output, as a terminal shows both
    rlim_t fileSize = RLIM_INFINITY;  // the largest file it may write: a full disk (writes fail)
    rlim_t addressSpace = RLIM_INFINITY;
};

struct ProgramRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// What was written to the memory file `fd`, which is then closed.
inline std::string takeMemoryFile(int fd) {
    std::string text;
    char buffer[65536];
    ssize_t n;
    ::lseek(fd, 0, SEEK_SET);
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Runs the binary args[0] with `args` in the folder `dir`, standard input from /dev/null; its
// output and errors are kept in memory, so nothing is added to `dir`.
inline ProgramRun runProgram(const fs::path& dir, const std::vector<std::string>& args, const ProgramSetup& setup = {}) {
    const int out = ::memfd_create("stdout", MFD_CLOEXEC), err = ::memfd_create("stderr", MFD_CLOEXEC);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);  // past the file size limit writes fail instead of stopping the process
        const rlimit f{setup.fileSize, setup.fileSize}, a{setup.addressSpace, setup.addressSpace};
        const int null = ::open("/dev/null", O_RDWR);
        if (::chdir(dir.c_str()) != 0 || (setup.fileSize != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &f) != 0) ||
            (setup.addressSpace != RLIM_INFINITY && ::setrlimit(RLIMIT_AS, &a) != 0) || null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(setup.dropOutput ? null : out, STDOUT_FILENO) < 0 ||
            ::dup2(setup.errorsWithOutput ? STDOUT_FILENO : err, STDERR_FILENO) < 0)
            ::_exit(126);
        std::vector<char*> argv;
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ProgramRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = takeMemoryFile(out);
    run.err = takeMemoryFile(err);
    return run;
}

}  // namespace test_support
