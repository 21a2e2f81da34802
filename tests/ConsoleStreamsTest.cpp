// Console text and the run's own files, through the "qo" binary: standard output
// or standard error that is an input, the file under an output name or the -debug
// report, a regular file or a named FIFO, gets no console text, and each input
// whose file it is fails before the file is read or written, with its message on
// a stream that is none of the run's files. Pipes, sockets and /dev/null are
// written as before. A log of both streams keeps the order of their lines.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "OutputSafety.h"

namespace {

using namespace outputtests;

// How a standard stream of the run is set up, as a shell would.
enum class To {
    capture,    // a file of its own, outside the run's files
    pipe,       // a pipe read by the test
    append,     // >>name
    readWrite,  // 1<>name: written from the file's start
    create,     // >name: the shell empties the file, or makes it, before qo starts
    stdoutFd,   // 2>&1
};

struct Stream {
    To to = To::capture;
    const char* name = "";
};

// Where a refusal's message must show.
enum class Shown { onStdout, onStderr, nowhere };

std::string refusal(const std::string& stream, const std::string& role, const std::string& doing) {
    return "\nError - " + stream + " is " + role + " of this run, skipping.\n(" + doing + ")\n";
}

class ConsoleText : public OutputSafety {
protected:
    void SetUp() override {
        OutputSafety::SetUp();
        if (testing::Test::IsSkipped()) return;
        wavA = stereoWav(5000);
        wavB = stereoWav(5000, -1);
        containerA = compress("ref", wavA);
        clear();
    }

    void clear() const {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(entry.path());
    }

    // Every regular file in the scratch folder with its bytes.
    std::map<std::string, Bytes> snapshot() const {
        std::map<std::string, Bytes> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.is_regular_file()) files[entry.path().filename()] = bytes(entry.path().filename());
        return files;
    }

    // The descriptor a run takes as a stream set up as s; for a pipe, readEnd is
    // where the test reads it.
    int streamFor(const Stream& s, const char* capture, int stdoutFd, int& readEnd) const {
        const std::string path = (dir / s.name).string();
        switch (s.to) {
            case To::capture: return ::open((dir / capture).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            case To::append: return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            case To::readWrite: return ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            case To::create: return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            case To::stdoutFd: return stdoutFd;
            case To::pipe: {
                int ends[2];
                if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
                readEnd = ends[0];
                return ends[1];
            }
        }
        return -1;
    }

    static std::string drain(int fd) {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        return text;
    }

    Bytes wavA, wavB, containerA;
};

// The cases of the issue and their kin: each stream into an input, into the file
// under an output name and into the -debug report, through a file opened as the
// shell opens it, with the other stream captured or a pipe. Every file that stood
// before the run is unchanged byte for byte; only the outputs named are new. A
// named FIFO is such a file too: nothing reaches its reader, and a FIFO input that
// is standard output is refused at once, where reading it would wait for ever.
TEST_F(ConsoleText, StreamThatIsAFileOfTheRunGetsNoTextAndItsInputFails) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<const char*> present;  // files made before the run: a.wav, b.wav, c.qo (a.wav's container), any other empty
        const char* in;                    // standard input: "" for /dev/null
        Stream out, err;
        int status;
        std::string message;  // "" for none
        Shown shown;
        std::map<std::string, const Bytes*> made;  // outputs the run makes, with their bytes
        const char* fifo = "";  // a named FIFO made before the run, with the test as its reader; "" for none
    };
    const std::string stdoutInput = "standard output", stderrInput = "standard error";
    const Case cases[] = {
        {"standard output read-write over the second input",
         {"a.wav", "b.wav"}, {"a.wav", "b.wav"}, "", {To::readWrite, "b.wav"}, {}, 1,
         refusal(stdoutInput, "an input", "while compressing b.wav"), Shown::onStderr, {{"a.qo", &containerA}}},
        {"standard output read-write over the container restored",
         {"-overwrite", "c.qo", "out.wav"}, {"a.wav", "c.qo"}, "", {To::readWrite, "c.qo"}, {}, 1,
         refusal(stdoutInput, "an input", "while restoring c.qo"), Shown::onStderr, {}},
        {"standard output appended to the input",
         {"a.wav"}, {"a.wav"}, "", {To::append, "a.wav"}, {}, 1,
         refusal(stdoutInput, "an input", "while compressing a.wav"), Shown::onStderr, {}},
        {"standard output appended to the input read from standard input",
         {"-cin", "a.wav"}, {"a.wav"}, "a.wav", {To::append, "a.wav"}, {}, 1,
         refusal(stdoutInput, "an input", "while compressing standard input"), Shown::onStderr, {}},
        {"standard output made by the shell under the second input's output name",
         {"a.wav", "b.wav"}, {"a.wav", "b.wav", "b.qo"}, "", {To::create, "b.qo"}, {}, 1,
         refusal(stdoutInput, "an output", "while compressing b.wav"), Shown::onStderr, {{"a.qo", &containerA}}},
        {"standard output into the -debug report, standard error a pipe",
         {"-debug", "a.wav"}, {"a.wav", "debugenc.txt"}, "", {To::readWrite, "debugenc.txt"}, {To::pipe}, 1,
         refusal(stdoutInput, "an output", "while compressing a.wav"), Shown::onStderr, {}},
        {"standard error appended to the second input",
         {"a.wav", "b.wav"}, {"a.wav", "b.wav"}, "", {}, {To::append, "b.wav"}, 1,
         refusal(stderrInput, "an input", "while compressing b.wav"), Shown::onStdout, {{"a.qo", &containerA}}},
        {"standard error appended to the second input, standard output a pipe",
         {"a.wav", "b.wav"}, {"a.wav", "b.wav"}, "", {To::pipe}, {To::append, "b.wav"}, 1,
         refusal(stderrInput, "an input", "while compressing b.wav"), Shown::onStdout, {{"a.qo", &containerA}}},
        {"standard error made by the shell under the output name",
         {"-overwrite", "a.wav"}, {"a.wav", "a.qo"}, "", {}, {To::create, "a.qo"}, 1,
         refusal(stderrInput, "an output", "while compressing a.wav"), Shown::onStdout, {}},
        {"standard error into the input while standard output carries the restored WAV",
         {"-cout", "c.qo"}, {"a.wav", "c.qo"}, "", {To::pipe}, {To::append, "c.qo"}, 1, "", Shown::nowhere, {}},
        {"both streams appended to the input",
         {"a.wav"}, {"a.wav"}, "", {To::append, "a.wav"}, {To::stdoutFd}, 1, "", Shown::nowhere, {}},
        {"standard output made by the shell under the output name, a FIFO",
         {"-overwrite", "c.qo", "f.wav"}, {"c.qo"}, "", {To::create, "f.wav"}, {}, 1,
         refusal(stdoutInput, "an output", "while restoring c.qo"), Shown::onStderr, {}, "f.wav"},
        {"standard output read-write over the output name, a FIFO",
         {"-overwrite", "c.qo", "f.wav"}, {"c.qo"}, "", {To::readWrite, "f.wav"}, {}, 1,
         refusal(stdoutInput, "an output", "while restoring c.qo"), Shown::onStderr, {}, "f.wav"},
        {"standard output read-write over the container restored, a FIFO",
         {"f.qo", "out.wav"}, {}, "", {To::readWrite, "f.qo"}, {}, 1,
         refusal(stdoutInput, "an input", "while restoring f.qo"), Shown::onStderr, {}, "f.qo"},
        {"standard error made by the shell under the output name, a FIFO",
         {"-overwrite", "c.qo", "f.wav"}, {"c.qo"}, "", {}, {To::create, "f.wav"}, 1,
         refusal(stderrInput, "an output", "while restoring c.qo"), Shown::onStdout, {}, "f.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        for (const char* name : c.present)
            put(name, name == std::string("a.wav") ? wavA
                      : name == std::string("b.wav") ? wavB
                      : name == std::string("c.qo")  ? containerA
                                                     : Bytes{});
        const std::map<std::string, Bytes> before = snapshot();
        // Held open before the shell's open for writing, which would wait for a reader.
        int fifoReader = -1;
        if (*c.fifo != '\0') {
            ASSERT_EQ(::mkfifo((dir / c.fifo).c_str(), 0600), 0);
            fifoReader = ::open((dir / c.fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(fifoReader, 0);
        }

        StartStreams streams;
        int outPipe = -1, errPipe = -1;
        if (*c.in != '\0') streams.in = ::open((dir / c.in).c_str(), O_RDONLY | O_CLOEXEC);
        streams.out = streamFor(c.out, "console.out", -1, outPipe);
        streams.err = streamFor(c.err, "console.err", streams.out, errPipe);
        ASSERT_GE(streams.out, 0);
        ASSERT_GE(streams.err, 0);
        // The runs are small: what they write to a pipe fits in it, so it is read once they end.
        const pid_t pid = start(c.args, "run", streams);
        if (streams.in >= 0) ::close(streams.in);
        if (streams.err != streams.out) ::close(streams.err);
        ::close(streams.out);
        const int status = finishWithin(pid, std::chrono::seconds(30));
        const std::string out = outPipe >= 0 ? drain(outPipe) : slurp("console.out");
        const std::string err = errPipe >= 0 ? drain(errPipe) : slurp("console.err");
        std::filesystem::remove(dir / "console.out");
        std::filesystem::remove(dir / "console.err");

        EXPECT_EQ(status, c.status) << err;
        for (const auto& [name, content] : before) EXPECT_TRUE(bytes(name) == content) << name << " changed";
        std::vector<std::string> expected;
        for (const auto& [name, content] : before) expected.push_back(name);
        if (fifoReader >= 0) {
            expected.push_back(c.fifo);
            const std::string reached = drain(fifoReader);
            EXPECT_TRUE(reached.empty()) << reached.size() << " bytes reached the FIFO, from "
                                         << testing::PrintToString(reached.substr(0, 48));
            EXPECT_TRUE(std::filesystem::is_fifo(dir / c.fifo));
        }
        for (const auto& [name, content] : c.made) {
            expected.push_back(name);
            EXPECT_TRUE(bytes(name) == *content) << name << " is not the output expected";
        }
        expectOnly(expected);
        switch (c.shown) {
            case Shown::onStderr:
                EXPECT_EQ(err, c.message);
                EXPECT_FALSE(contains(out, "Error")) << out;
                break;
            case Shown::onStdout:
                EXPECT_TRUE(contains(out, c.message)) << out;
                EXPECT_EQ(err, "");
                break;
            case Shown::nowhere:
                EXPECT_EQ(out, "");
                EXPECT_EQ(err, "");
                break;
        }
    }
}

// Streams that are no file of the run are written as before: console text
// through pipes, the restored WAV through a pipe, and a socket that is standard
// input and output at once (as a network service gets it) is read and written.
// /dev/null takes a test restore and its console text alike.
TEST_F(ConsoleText, PipesSocketsAndDevNullAreWrittenAsBefore) {
    put("a.wav", wavA);
    put("b.wav", wavB);
    put("c.qo", containerA);
    {
        SCOPED_TRACE("console text through pipes");
        int out[2], err[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
        const pid_t pid = start({"a.wav", "b.wav"}, "run", {-1, out[1], err[1]});
        ::close(out[1]);
        ::close(err[1]);
        EXPECT_EQ(finish(pid), 0);
        const std::string console = drain(out[0]);
        EXPECT_EQ(console.rfind("\nQo Compresser\nVersion 0.4\n\n", 0), 0u) << console;
        EXPECT_TRUE(contains(console, "Finished a.wav - size: ")) << console;
        EXPECT_TRUE(contains(console, "Finished b.wav - size: ")) << console;
        EXPECT_EQ(drain(err[0]), "");
        EXPECT_TRUE(bytes("a.qo") == containerA);
    }
    {
        SCOPED_TRACE("the restored WAV through a pipe");
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        const pid_t pid = start({"-cout", "c.qo"}, "run", {-1, out[1], -1});
        ::close(out[1]);
        const std::string wav = drain(out[0]);
        EXPECT_EQ(finish(pid), 0) << slurp("run.err");
        EXPECT_TRUE(Bytes(wav.begin(), wav.end()) == wavA);
    }
    {
        SCOPED_TRACE("one socket as standard input and output");
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        // The container and the WAV both fit in the socket's buffers.
        ASSERT_EQ(::write(ends[0], containerA.data(), containerA.size()), static_cast<ssize_t>(containerA.size()));
        ::shutdown(ends[0], SHUT_WR);
        const pid_t pid = start({"-cinout"}, "run", {ends[1], ends[1], -1});
        ::close(ends[1]);
        const std::string wav = drain(ends[0]);
        EXPECT_EQ(finish(pid), 0) << slurp("run.err");
        EXPECT_EQ(slurp("run.err"), "");
        EXPECT_TRUE(Bytes(wav.begin(), wav.end()) == wavA);
    }
    {
        SCOPED_TRACE("/dev/null as standard output and as the output");
        ASSERT_EQ(::symlink("/dev/null", (dir / "null.wav").c_str()), 0);
        const pid_t pid = start({"-overwrite", "c.qo", "null.wav"}, "run", {-1, ::open("/dev/null", O_WRONLY | O_CLOEXEC), -1});
        EXPECT_EQ(finish(pid), 0) << slurp("run.err");
        EXPECT_EQ(slurp("run.err"), "");
        EXPECT_EQ(std::filesystem::read_symlink(dir / "null.wav"), "/dev/null");
    }
}

// Standard output is buffered and standard error is not: a log that takes both
// gets every line in the order it was written, a file's "Finished" line before
// the warning about it and before the next file's failure.
TEST_F(ConsoleText, LogOfBothStreamsKeepsTheOrderOfTheLines) {
    put("a.wav", wavA);
    // Cut inside the chunk after the samples: compressed with a warning.
    put("cut.wav", Bytes(wavA.begin(), wavA.end() - 2));
    const int log = ::open((dir / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(log, 0);
    const pid_t pid = start({"a.wav", "cut.wav", "missing.wav"}, "run", {-1, log, log});
    ::close(log);
    EXPECT_EQ(finish(pid), 1);
    const std::string text = slurp("log");
    size_t at = 0;
    for (const char* line : {"\nQo Compresser\n", "\rFinished a.wav - size: ", "\rFinished cut.wav - size: ",
                             "\nWarning: cut.wav is 2 bytes shorter than its RIFF header gives; its restore will "
                             "report it as incomplete.\n",
                             "\nFile missing.wav not found.\n"}) {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "not in order: " << line << "\nin\n" << text;
        at = found + 1;
    }
}

}  // namespace
