#pragma once
// Runs the built qo binary in a scratch directory of its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

// True where strace can run a program here: it then fails chosen system calls of
// qo and lists the calls it made.
inline bool straceWorks() { return std::system("strace -o /dev/null true >/dev/null 2>&1") == 0; }

// Skips the calling test, visibly, where strace cannot run.
#define QO_REQUIRE_STRACE()                                                                   \
    do {                                                                                      \
        if (!straceWorks()) GTEST_SKIP() << "strace is not installed or cannot trace here; test skipped"; \
    } while (0)

// The start of a launcher that runs qo under strace; the options that say what to
// trace, fail and write where follow. The leak check of a sanitizer build cannot
// work in a traced process, so it is turned off there.
inline const std::string underStrace = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -qq";

// A launcher that redirects qo's standard streams once more, after those of
// ProgramRun::run: "<&-" closes standard input, "2>>x.wav" appends standard error to
// x.wav in the scratch directory.
inline std::string redirecting(const std::string& redirections) {
    return "sh -c 'exec \"$0\" \"$@\" " + redirections + "'";
}

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Descriptors of the test's process that a started run takes as its standard
// streams; -1 keeps the stream's default.
struct StartStreams {
    int in = -1;
    int out = -1;
    int err = -1;
};

class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testsupport::freshTestFolder("run");
#ifdef QO_BINARY_EMULATED
        GTEST_SKIP() << "qo runs here only under an emulator, and these tests start it directly";
#endif
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Standard input comes from stdinFile in the scratch directory (empty: /dev/null);
    // standard output goes to stdoutFile there when one is named, else it is captured.
    RunResult run(const std::string& args, const std::string& stdinFile = "", const std::string& stdoutFile = "") {
        const std::string in = stdinFile.empty() ? "/dev/null" : "'" + stdinFile + "'";
        const std::string out = stdoutFile.empty() ? "stdout.txt" : "'" + stdoutFile + "'";
        const std::string command =
            "cd '" + dir.string() + "' && " + launcher + " '" QO_BINARY "' " + args + " <" + in + " >" + out + " 2>stderr.txt";
        const int raw = std::system(command.c_str());
        RunResult r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        if (stdoutFile.empty()) r.out = slurp("stdout.txt");
        r.err = slurp("stderr.txt");
        std::filesystem::remove(dir / "stdout.txt");
        std::filesystem::remove(dir / "stderr.txt");
        return r;
    }

    std::string slurp(const std::string& name) const {
        std::ifstream in(dir / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    void place(const std::string& source, const std::string& name) const {
        std::filesystem::copy_file(source, dir / name, std::filesystem::copy_options::overwrite_existing);
    }

    // Starts qo in the scratch directory without waiting and without a shell, so
    // it keeps the signal dispositions of this process; standard input is
    // /dev/null, standard output and error go to tag.out and tag.err there,
    // unless streams gives a descriptor for them.
    pid_t start(const std::vector<std::string>& args, const std::string& tag, const StartStreams& streams = {}) {
        const std::string out = (dir / (tag + ".out")).string();
        const std::string err = (dir / (tag + ".err")).string();
        std::vector<char*> argv{const_cast<char*>(QO_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // A signal that dumps core (SIGQUIT) must not leave a core file in the scratch directory.
            const struct rlimit noCore {0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            if (::chdir(dir.c_str()) != 0) ::_exit(126);
            ::dup2(streams.in >= 0 ? streams.in : ::open("/dev/null", O_RDONLY), 0);
            ::dup2(streams.out >= 0 ? streams.out : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            ::dup2(streams.err >= 0 ? streams.err : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            ::execv(QO_BINARY, argv.data());
            ::_exit(127);
        }
        return pid;
    }

    // The exit status of a run that ended, or 128 + the signal that ended it.
    static int statusOf(int raw) {
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
    }

    // Waits for a started run: its status.
    static int finish(pid_t pid) {
        int raw = 0;
        if (::waitpid(pid, &raw, 0) != pid) return -1;
        return statusOf(raw);
    }

    // Waits for a started run as finish does, for at most limit: a run still going
    // then is killed (128 + SIGKILL), so that a hang fails its case instead of
    // stopping the tests.
    static int finishWithin(pid_t pid, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int raw = 0;
            const pid_t ended = ::waitpid(pid, &raw, WNOHANG);
            if (ended == pid) return statusOf(raw);
            if (ended != 0) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(pid, SIGKILL);
        return finish(pid);
    }

    // Only the named files are in the scratch directory: no partial or temporary output.
    void expectOnly(std::vector<std::string> names) const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) found.push_back(entry.path().filename());
        std::sort(found.begin(), found.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(found, names);
    }

    bool exists(const std::string& name) const { return std::filesystem::exists(dir / name); }
    bool directoryEmpty() const { return std::filesystem::is_empty(dir); }

    std::filesystem::path dir;
    // Put before the binary in the shell command, e.g. "timeout 30" to bound a run.
    std::string launcher;
};
