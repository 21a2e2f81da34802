// Outputs in a sticky folder that others may write, as /tmp is, through the "qo"
// binary: a regular file or FIFO that another user put under an output's name is
// neither replaced nor written through, by root either, whatever the kernel's own
// protections for such folders are set to here.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "OutputSafety.h"
#include "container/output/PendingOutput.h"
#include "foundation/Options.h"

namespace {

using namespace outputtests;

constexpr uid_t kRoot = 0;
constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUser = 1000;

// What has reached reader, a FIFO opened for reading without waiting, by now.
Bytes drain(int reader) {
    Bytes received;
    uint8_t buffer[4096];
    for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;) received.insert(received.end(), buffer, buffer + got);
    return received;
}

class SharedFolderOutput : public OutputSafety {};

// The scratch folder is the shared one, so that the -debug report, written in
// the working folder, stands in it too. A file or FIFO of the user qo runs as or
// of the folder's owner is still replaced or written through; another user's
// fails the input with Permission denied and is left as it was, owner and all.
TEST_F(SharedFolderOutput, FilesPlantedByOthersAreNeitherReplacedNorWrittenThrough) {
    if (::geteuid() != 0) GTEST_SKIP() << "not root: files of other users cannot be made; test skipped";
    const Bytes wav = stereoWav(5000);  // small enough for a FIFO's buffer
    const Bytes container = compress("c", wav);
    std::string why;
    if (!runAsNobody(why)) GTEST_SKIP() << why << "; test skipped";
    const std::string asNobody = launcher;
    const struct {
        const char* what;
        bool asNobody;  // qo runs as nobody, else as root
        mode_t folderMode;
        uid_t folderOwner;
        const char* name;  // what stands in the folder: x.wav is a FIFO, the others regular files
        uid_t owner;
        const char* args;
        bool used;  // replaced or written through
    } cases[] = {
        {"another user's file, as root", false, 01777, kRoot, "x.qo", kNobody, "-overwrite c.wav x.qo", false},
        {"another user's FIFO, as root", false, 01777, kRoot, "x.wav", kNobody, "-overwrite c.qo x.wav", false},
        {"another user's file, as a user", true, 01777, kRoot, "x.qo", kOtherUser, "-overwrite c.wav x.qo", false},
        {"another user's FIFO, as a user", true, 01777, kRoot, "x.wav", kOtherUser, "-overwrite c.qo x.wav", false},
        {"another user's -debug report", false, 01777, kRoot, "debugenc.txt", kNobody, "-debug c.wav x.qo", false},
        {"the user's own file", false, 01777, kRoot, "x.qo", kRoot, "-overwrite c.wav x.qo", true},
        {"the user's own FIFO, as a user", true, 01777, kRoot, "x.wav", kNobody, "-overwrite c.qo x.wav", true},
        {"the folder owner's file", false, 01777, kNobody, "x.qo", kNobody, "-overwrite c.wav x.qo", true},
        {"the folder owner's FIFO, as a user", true, 01777, kOtherUser, "x.wav", kOtherUser, "-overwrite c.qo x.wav", true},
        {"the folder owner's -debug report", false, 01777, kNobody, "debugenc.txt", kNobody, "-debug c.wav x.qo", true},
        {"another user's file in a folder that is not sticky", false, 00777, kRoot, "x.qo", kNobody,
         "-overwrite c.wav x.qo", true},
    };
    const Bytes old = {'o', 'l', 'd'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = c.name;
        const bool fifo = name == "x.wav";
        const bool report = name == "debugenc.txt";
        ASSERT_EQ(::chown(dir.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chmod(dir.c_str(), c.folderMode), 0);
        if (fifo) {
            ASSERT_EQ(::mkfifo((dir / name).c_str(), 0666), 0);
        } else {
            put(name, old);
        }
        ASSERT_EQ(::chown((dir / name).c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod((dir / name).c_str(), 0666), 0);
        // A reader from the start, so that a run writing through never waits for one.
        const int reader = fifo ? ::open((dir / name).c_str(), O_RDONLY | O_NONBLOCK) : -1;
        launcher = c.asNobody ? asNobody : "timeout 60";
        const RunResult r = run(c.args);
        const Bytes received = fifo ? drain(reader) : Bytes();
        if (reader >= 0) ::close(reader);

        EXPECT_EQ(r.status, c.used ? 0 : 1) << r.err;
        if (!c.used) {
            const bool restoring = contains(c.args, "c.qo");
            EXPECT_EQ(r.err, "\nCannot open output file " + name + " (Permission denied).\n" +
                                 (report ? "The -debug report debugenc.txt was not written.\n" : "") + "(while " +
                                 (restoring ? "restoring c.qo" : "compressing c.wav") + ")\n");
        }
        struct stat after {};
        ASSERT_EQ(::lstat((dir / name).c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, c.owner) << "a replacement keeps the owner of the file it replaces";
        if (fifo) {
            EXPECT_TRUE(S_ISFIFO(after.st_mode));
            EXPECT_TRUE(received == (c.used ? wav : Bytes())) << received.size() << " bytes received";
        } else if (report) {
            EXPECT_EQ(slurp(name).rfind("Debug information ...\n\n", 0) == 0, c.used);
            EXPECT_TRUE(bytes("x.qo") == container) << "the input's own output is not complete";
        } else {
            EXPECT_TRUE(bytes(name) == (c.used ? container : old));
            if (!c.used) {
                EXPECT_EQ(after.st_mode & 07777, 0666u);
            }
        }
        std::vector<std::string> present = {"c.wav", "c.qo", name};
        if (report) present.push_back("x.qo");
        expectOnly(present);
        for (const char* made : {"x.qo", "x.wav", "debugenc.txt"}) std::filesystem::remove(dir / made);
    }
}

// Whatever appears under the name while the output is written is examined again
// when the output is put in place: a regular file, FIFO or symbolic link another
// user planted is kept, though the output would take the name (with overwriteMode,
// or as the -debug report); the user's own is replaced.
TEST_F(SharedFolderOutput, FilePlantedWhileTheOutputIsWrittenIsKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "not root: files of other users cannot be made; test skipped";
    ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
    const std::string name = (dir / "x.qo").string();
    const Bytes old = {'o', 'l', 'd'};
    const struct {
        const char* what;
        mode_t type;
    } kinds[] = {{"regular file", S_IFREG}, {"FIFO", S_IFIFO}, {"symbolic link", S_IFLNK}};
    overwriteMode = true;
    for (const auto& kind : kinds) {
        for (const PendingOutput::Use use : {PendingOutput::Use::output, PendingOutput::Use::report}) {
            for (const uid_t owner : {kNobody, kRoot}) {
                SCOPED_TRACE(std::string(use == PendingOutput::Use::report ? "report" : "output") + ", a " + kind.what +
                             " of " + std::to_string(owner));
                RunFiles files;
                PendingOutput out(name, files, PendingOutput::Access::inOrder, use);
                out.stream().write("new", 3);
                if (kind.type == S_IFREG) put("x.qo", old);
                if (kind.type == S_IFIFO) {
                    ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0);
                }
                if (kind.type == S_IFLNK) {
                    ASSERT_EQ(::symlink("elsewhere.qo", name.c_str()), 0);
                }
                ASSERT_EQ(::lchown(name.c_str(), owner, owner), 0);
                const bool replaced = owner == kRoot;
                EXPECT_EQ(testsupport::errorOf([&] { out.commit(); }),
                          replaced ? "(no error)"
                                   : "Error - cannot put the complete file in place as " + name + " (Permission denied).");
                struct stat after {};
                ASSERT_EQ(::lstat(name.c_str(), &after), 0);
                if (replaced) {
                    EXPECT_TRUE(bytes("x.qo") == (Bytes{'n', 'e', 'w'}));
                } else {
                    EXPECT_EQ(after.st_mode & S_IFMT, kind.type);
                    EXPECT_EQ(after.st_uid, owner);
                    if (kind.type == S_IFREG) {
                        EXPECT_TRUE(bytes("x.qo") == old);
                    }
                }
                EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.qo"));
                expectOnly({"x.qo"});
                std::filesystem::remove(name);
            }
        }
    }
    overwriteMode = false;
}

}  // namespace
