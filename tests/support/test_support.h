// Small helpers the test areas share: a scratch folder per test, reading a file whole, running
// a tool's entry with its output captured, and running a body in a child process.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace test_support
