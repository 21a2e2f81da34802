#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "container/output/FileIdentity.h"
#include "container/output/OutputFolder.h"
#include "container/output/RunFiles.h"
#include "entropy/BinaryFile.h"
#include "foundation/Error.h"

// The output of one file, container or WAV, and the one owner of its stream:
// only this class ends the stream, when the output is committed or abandoned.
// It is also the one place that decides what may happen to a file under the
// output's name. A named output is written under a short temporary name in the
// same folder and put in place only when complete, so an output that fails or is
// interrupted never destroys the file that stood under its name. Whether it may
// replace a file is decided when it is put in place, from what stands there then:
// only a complete output with overwriteMode does, and never a file that the
// process may not write, nor a regular file, FIFO or link that another user put
// in a folder shared as /tmp is; otherwise a file there, also one that appeared
// while the output was written, is kept.
//
// What stands under the name decides how it is written:
// - nothing, or a regular file (also behind symlinks, which stay): a temporary
//   file beside the regular file's place, renamed over it when complete;
// - something that is no regular file (a FIFO, a device): written through;
// - a directory: refused before any work;
// - an empty name: standard output, written through (the command line refuses
//   it beforehand where it is a file of the run).
// The -debug report (Use::report) replaces an earlier report of its name whatever
// overwriteMode says, but nothing else: a link, FIFO or device under its name is
// refused, never followed or written through.
// A new file gets read and write rights for each class, less the umask (or as the
// folder's default list gives), and less every right that the named input it is
// made from lacks, so that a private recording does not become readable through
// its output. Its temporary file is created with those rights, never with wider
// ones narrowed later; a replacement takes the access of the file it replaces.
// Every step goes through one descriptor of the output's folder (OutputFolder).
class PendingOutput {
public:
    // What the writer does with the output: a container patches its header, so
    // it needs an output that can seek.
    enum class Access { inOrder, seeking };
    // Whose output it is: a file the run makes from an input, or the -debug report.
    enum class Use { output, report };

    // Throws Error when the output cannot be opened: it is one of the run's files
    // (an input, standard input among them, an output written already, or for the
    // report standard output), exists (without overwriteMode), is a directory,
    // cannot seek where seeking is needed, or the system refuses to create it. What
    // the output puts in place is recorded in files. inputRights are the permission
    // bits of the named input the output is made from, none for standard input: a
    // new file gets none that they lack (see the class comment).
    PendingOutput(const std::string& name, RunFiles& files, Access access = Access::inOrder, Use use = Use::output,
                  std::optional<mode_t> inputRights = std::nullopt);
    // Removes a temporary file that was neither put in place nor kept.
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // The stream, while the output is pending.
    BinaryFile& stream() { return *file; }
    // True until the output is committed or abandoned, also by a commit that failed.
    bool pending() const { return !ended; }
    // Position in the output; throws Error when the output cannot tell or seek.
    int64_t tell() const;
    void seek(int64_t pos);
    // True when the output is a file of its own, which can be sought and patched.
    bool staged() const { return kind == Kind::staged; }
    // Cuts a staged output to its first length bytes; throws Error when the system refuses.
    void truncate(int64_t length);

    // What became of an output once it has ended.
    enum class Outcome {
        placed,          // the output stands under its name, its folder synced
        console,         // standard output: what was written stays written
        writtenThrough,  // a FIFO or device: what was written stays written
        existingKept,    // the file under the name is unchanged; nothing else remains
        partialKept,     // no file stood under the name: what was written is there now
        nothingLeft,     // no file stands under the name
        nameTaken,       // a complete output found its name taken and kept that file; nothing else remains
        inPlace,         // the output is in place, but its folder could not be synced
    };

    // Puts the output in place: flushes, syncs and closes it, renames it to its
    // name and syncs its folder. A complete output that finds a file under its
    // name replaces it with overwriteMode, and fails as nameTaken without it. One
    // that is not complete (a restore whose samples failed their checksum) only
    // takes a free name: it returns existingKept where a file stands there. Any
    // failure is an Error, after which the output has ended as abandon() then reports.
    Outcome commit(bool complete = true);
    // Ends a failed output. keepPartial asks to keep what was written where no
    // file stands under the name; a file is never replaced here. An output that
    // has already ended (a commit that failed) stays as it is.
    Outcome abandon(bool keepPartial);

    // What a writer tells of its output, for the note on what the output left.
    struct Content {
        bool matching = true;      // what was written matches its checksum
        // What a failed output left is told, not only a kept existing file: a
        // restored WAV is of use in part, a container is not.
        bool remainsTold = false;
        // What the file under the name holds: the part a failed output kept, or a
        // complete output in place that does not match.
        std::string held;
        std::string doubted = ".";  // ends the note on an incomplete stream: from where it may be wrong
        // The note on an output that is not in place, instead of any other (the -debug report's).
        std::string unwritten;
        std::string warning;        // stands before the message of a failure
    };
    // Says what the output left under its name, or what standard output or a FIFO
    // received, once it has ended, as content tells it; empty where the message
    // says it already. An output that was committed is complete.
    std::string leftNote(const Content& content) const;

    // The one way an output is written and ended: fill writes it and commits it.
    // Where that throws, end ends the output (abandon) and returns what it tells of
    // the output, and the failure is thrown again after content's warning, followed
    // by the note on what the output left and the note on a temporary file left over.
    template <class Fill, class End>
    void produce(Fill&& fill, End&& end) {
        try {
            fill();
        } catch (const Error& failure) {
            const Content content = end();
            throw Error(withNote(content.warning, failure.message), failure.subject, failure.cause)
                .noted(leftNote(content))
                .noted(leftover);
        }
    }

    const std::string& name() const { return displayName; }

private:
    enum class Kind { console, direct, staged };
    void openDirect(Access access, bool fifoOrSocket);
    Outcome finishOutput(bool complete);
    bool putInPlace(bool mayReplace);
    void prepareReplacement();
    void removeTemporary();
    Outcome failedOutcome() const;
    [[noreturn]] void throwCannotSeek() const;

    std::string displayName;  // the name the user gave
    RunFiles& runFiles;
    Use use;
    FileIdentity made;        // the file this output writes, once opened
    std::unique_ptr<OutputFolder> place;  // where a named output is put; none for standard output
    std::string leftover;
    // The warning to give when the replacement takes the name: the replaced file's
    // access control list could not be carried over.
    std::string narrowedAccess;
    Kind kind = Kind::staged;
    // The regular file that stood under the name when the output was opened,
    // whose access the temporary file has.
    std::optional<FileIdentity> replaced;
    bool ended = false;       // committed or abandoned: the stream is closed or released
    bool committed = false;   // commit() returned: the output is complete
    Outcome endedAs = Outcome::nothingLeft;  // what a failed end left
    std::unique_ptr<BinaryFile> file;
};
