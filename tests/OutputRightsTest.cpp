// The permission bits of a new output, through the "qo" binary: a container or
// restored WAV is never more open than the input it is made from, so that a
// private recording does not become readable by others through its output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "OutputSafety.h"

namespace {

using namespace outputtests;

// Sets the umask of this process, and so of the runs it starts, while it lives.
class Umask {
public:
    explicit Umask(mode_t mask) : saved(::umask(mask)) {}
    ~Umask() { ::umask(saved); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t saved;
};

// Permission bits as the tests show them: 4 octal digits.
std::string octal(mode_t bits) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(bits));
    return text;
}

class OutputRights : public OutputSafety {
protected:
    // The permission bits of the file under name, in octal; "none" where nothing stands there.
    std::string rightsOf(const std::string& name) const {
        struct stat info {};
        return ::stat((dir / name).c_str(), &info) == 0 ? octal(info.st_mode & 07777) : "none";
    }
    void putWithRights(const std::string& name, const Bytes& content, mode_t rights) const {
        put(name, content);
        ASSERT_EQ(::chmod((dir / name).c_str(), rights), 0);
    }
};

// A new container, and a new WAV restored from one, gets no permission bit its
// input lacks; the umask applies as well, and no execute, set-ID or sticky bit
// is ever given.
TEST_F(OutputRights, NewOutputGetsNoRightItsInputLacks) {
    const Bytes wav = stereoWav(5000);
    const Bytes container = compress("c", wav);
    const struct {
        mode_t umask;
        mode_t input;
        mode_t output;
    } cases[] = {
        {022, 0600, 0600}, {022, 0640, 0640}, {022, 0604, 0604}, {022, 0400, 0400},
        {022, 07777, 0644}, {077, 0640, 0600}, {077, 0666, 0600},
    };
    const struct {
        const char* input;
        const Bytes& read;
        const char* output;
        const Bytes& made;
    } directions[] = {{"in.wav", wav, "out.qo", container}, {"in.qo", container, "out.wav", wav}};
    for (const auto& d : directions) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(d.input) + " of mode " + std::to_string(c.input) + ", umask " +
                         std::to_string(c.umask));
            putWithRights(d.input, d.read, c.input);
            std::filesystem::remove(dir / d.output);
            const Umask mask(c.umask);
            const RunResult r = run(std::string(d.input) + " " + d.output);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(rightsOf(d.output), octal(c.output));
            EXPECT_TRUE(bytes(d.output) == d.made);
            std::filesystem::remove(dir / d.input);
        }
    }
    expectOnly({"c.wav", "c.qo", "out.qo", "out.wav"});
}

// The rights are those of what is read: the file a link leads to, a FIFO, a
// container that is restored only in part. A container read from standard input
// gives those of any new file, as does a WAV compressed from it; a file replaced
// with -overwrite keeps its own.
TEST_F(OutputRights, RightsFollowWhatIsRead) {
    const Bytes wav = stereoWav(5000);
    const Bytes container = compress("c", wav);
    // Ends inside the chunk after the samples: a restore that fails and keeps its file.
    const Bytes cut(container.begin(), container.end() - 3);
    const struct {
        const char* what;
        std::function<void()> prepare;
        std::string feed;  // shell prefix that writes the FIFO
        std::string args;
        std::string standardInput;
        int status;
        const char* output;
        mode_t rights;
    } cases[] = {
        {"a link to a private WAV",
         [&] {
             putWithRights("p.wav", wav, 0600);
             std::filesystem::create_symlink("p.wav", dir / "in.wav");
         },
         "", "in.wav out.qo", "", 0, "out.qo", 0600},
        {"a link to a group-readable container",
         [&] {
             putWithRights("p.qo", container, 0640);
             std::filesystem::create_symlink("p.qo", dir / "in.qo");
         },
         "", "in.qo out.wav", "", 0, "out.wav", 0640},
        {"a private FIFO", [&] { ASSERT_EQ(::mkfifo((dir / "in.qo").c_str(), 0600), 0); },
         "(timeout 60 sh -c 'cat c.qo > in.qo' &); ", "in.qo out.wav", "", 0, "out.wav", 0600},
        {"a private container restored in part", [&] { putWithRights("in.qo", cut, 0600); }, "", "in.qo out.wav", "",
         1, "out.wav", 0600},
        {"a private container on standard input", [&] { putWithRights("in.qo", container, 0600); }, "",
         "-cin in.qo out.wav", "in.qo", 0, "out.wav", 0644},
        {"a private WAV on standard input", [&] { putWithRights("in.wav", wav, 0600); }, "", "-cin in.wav out.qo",
         "in.wav", 0, "out.qo", 0644},
        {"a private container over a wider file",
         [&] {
             putWithRights("in.qo", container, 0600);
             putWithRights("out.wav", {'o', 'l', 'd'}, 0664);
         },
         "", "-overwrite in.qo out.wav", "", 0, "out.wav", 0664},
    };
    const Umask mask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        launcher = c.feed + "timeout 60";
        const RunResult r = run(c.args, c.standardInput);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(rightsOf(c.output), octal(c.rights));
        if (c.status == 0) {
            EXPECT_TRUE(bytes(c.output) == (std::string(c.output) == "out.qo" ? container : wav));
        }
        for (const char* name : {"in.wav", "in.qo", "p.wav", "p.qo", "out.wav", "out.qo"})
            std::filesystem::remove(dir / name);
        expectOnly({"c.wav", "c.qo"});
    }
}

// The temporary file that becomes the output is created with the output's
// rights, never with wider ones that are narrowed afterwards: it is never more
// open than the file it becomes, not even for a moment.
TEST_F(OutputRights, TemporaryFileIsCreatedWithTheOutputsRights) {
    QO_REQUIRE_STRACE();
    const Bytes wav = stereoWav(5000);
    compress("c", wav);
    ASSERT_EQ(::chmod((dir / "c.wav").c_str(), 0640), 0);
    ASSERT_EQ(::chmod((dir / "c.qo").c_str(), 0640), 0);
    const Umask mask(022);
    for (const char* args : {"c.wav out.qo", "c.qo out.wav"}) {
        SCOPED_TRACE(args);
        launcher = underStrace + " -o trace.txt -e trace=open,openat,chmod,fchmod,fchmodat";
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::istringstream trace(slurp("trace.txt"));
        std::vector<std::string> creations;
        std::vector<std::string> modeChanges;
        for (std::string call; std::getline(trace, call);) {
            if (contains(call, "\".qo-") && contains(call, "O_CREAT")) creations.push_back(call);
            if (contains(call, "chmod(")) modeChanges.push_back(call);
        }
        ASSERT_EQ(creations.size(), 1u) << ::testing::PrintToString(creations);
        EXPECT_TRUE(contains(creations[0], ", 0640) = ")) << creations[0];
        EXPECT_TRUE(modeChanges.empty()) << ::testing::PrintToString(modeChanges);
        std::filesystem::remove(dir / "trace.txt");
    }
    expectOnly({"c.wav", "c.qo", "out.qo", "out.wav"});
}

}  // namespace
