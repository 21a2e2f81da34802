// The manual page's DIAGNOSTICS against the lines qo prints. Each entry of that
// section is read from man/qo.1 and turned into the line it stands for (an italic
// placeholder matches any text, a final "..." any rest); a table provokes the
// entries by running the built qo, and each run must print a line of every entry
// it names, and no line on standard error that the section lacks. Every entry is
// provoked by a row of the table or named, with the reason, among the few that no
// test can reach.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "OldContainerWriter.h"
#include "OutputSafety.h"
#include "container/ContainerFormat.h"

namespace {

using namespace outputtests;
using testsupport::canonicalWav;
using testsupport::put32;

// One entry of DIAGNOSTICS: a line as qo prints it, made of printed text and
// placeholders.
struct ManualEntry {
    struct Piece {
        enum Kind { printed, placeholder, rest } kind;
        std::string text;  // the printed text
    };
    std::string text;  // as the page gives it, each placeholder by its word: "File NAME not found."
    std::vector<Piece> pieces;

    // True where line is one that the entry stands for: a placeholder stands for any
    // text, a final "..." for any rest.
    bool matches(const std::string& line, size_t piece = 0, size_t at = 0) const {
        if (piece == pieces.size()) return at == line.size();
        const Piece& p = pieces[piece];
        if (p.kind == Piece::rest) return true;
        if (p.kind == Piece::printed)
            return line.compare(at, p.text.size(), p.text) == 0 && matches(line, piece + 1, at + p.text.size());
        for (size_t end = at + 1; end <= line.size(); ++end)
            if (matches(line, piece + 1, end)) return true;
        return false;
    }
};

// The text of a roff argument with its escapes resolved; an escape this reader does
// not know fails the test, rather than be read wrongly.
std::string unescaped(const std::string& roff) {
    std::string text;
    for (size_t i = 0; i < roff.size(); ++i) {
        if (roff[i] != '\\') {
            text += roff[i];
            continue;
        }
        const char escape = i + 1 < roff.size() ? roff[++i] : '\0';
        if (escape == '-') text += '-';
        else if (escape == 'e') text += '\\';
        else if (escape != '%' && escape != '&') ADD_FAILURE() << "unknown escape \\" << escape << " in " << roff;
    }
    return text;
}

// The arguments of a request line after its name: words, or quoted strings.
std::vector<std::string> requestArguments(const std::string& line) {
    std::vector<std::string> arguments;
    size_t at = line.find(' ');
    while (at != std::string::npos && at < line.size()) {
        while (at < line.size() && line[at] == ' ') ++at;
        if (at >= line.size()) break;
        const bool quoted = line[at] == '"';
        const size_t start = quoted ? at + 1 : at;
        const size_t end = line.find(quoted ? '"' : ' ', start);
        arguments.push_back(unescaped(line.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        at = end == std::string::npos ? end : end + (quoted ? 1 : 0);
    }
    return arguments;
}

// The entry of a .TP or .TQ tag: .B is printed text, .BI and .IB alternate printed
// text and placeholders.
ManualEntry entryOf(const std::string& tag) {
    const std::string macro = tag.substr(0, tag.find(' '));
    ManualEntry entry;
    if (macro != ".B" && macro != ".BI" && macro != ".IB") {
        ADD_FAILURE() << "a DIAGNOSTICS tag that is not .B, .BI or .IB: " << tag;
        return entry;
    }
    const std::vector<std::string> arguments = requestArguments(tag);
    for (size_t i = 0; i < arguments.size(); ++i) {
        const bool placeholder = macro == ".BI" ? i % 2 == 1 : macro == ".IB" ? i % 2 == 0 : false;
        // .B sets its arguments apart by spaces; the others join them.
        std::string argument = (macro == ".B" && i > 0 ? " " : "") + arguments[i];
        entry.text += argument;
        const bool last = i + 1 == arguments.size();
        const bool rest = last && argument.size() >= 3 && argument.compare(argument.size() - 3, 3, "...") == 0;
        if (rest) argument.resize(argument.size() - 3);
        if (placeholder && !rest) {
            entry.pieces.push_back({ManualEntry::Piece::placeholder, ""});
        } else if (!argument.empty()) {
            entry.pieces.push_back({ManualEntry::Piece::printed, argument});
        }
        if (rest) entry.pieces.push_back({ManualEntry::Piece::rest, ""});
    }
    return entry;
}

// The entries of the DIAGNOSTICS section of man/qo.1, in their order there.
const std::vector<ManualEntry>& manualEntries() {
    static const std::vector<ManualEntry> entries = [] {
        std::ifstream page(QO_MANUAL);
        EXPECT_TRUE(page.good()) << "cannot read " << QO_MANUAL;
        std::vector<ManualEntry> found;
        bool inSection = false;
        bool tagNext = false;
        for (std::string line; std::getline(page, line);) {
            if (line.rfind(".SH ", 0) == 0) inSection = line == ".SH DIAGNOSTICS";
            if (!inSection) continue;
            if (tagNext) found.push_back(entryOf(line));
            tagNext = line == ".TP" || line == ".TQ";
        }
        return found;
    }();
    return entries;
}

const ManualEntry* manualEntry(const std::string& text) {
    for (const ManualEntry& entry : manualEntries())
        if (entry.text == text) return &entry;
    return nullptr;
}

// The lines of console text: progress bars end in a carriage return, not a line end.
std::vector<std::string> linesOf(const std::string& output) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : output + "\n") {
        if (c != '\n' && c != '\r') {
            line += c;
            continue;
        }
        if (!line.empty()) lines.push_back(line);
        line.clear();
    }
    return lines;
}

bool printsLineOf(const ManualEntry& entry, const std::string& output) {
    for (const std::string& line : linesOf(output))
        if (entry.matches(line)) return true;
    return false;
}

// What a run needs beyond the built qo; a row whose needs are not met is skipped.
enum Need : unsigned {
    kNothing = 0,
    kStrace = 1,       // strace, to fail system calls
    kOtherUser = 2,    // root and setpriv, to run qo as the user nobody
    kAcl = 4,          // setfacl
    kPlainMemory = 8,  // an address-space limit, which AddressSanitizer does not allow
    kShortSysfs = 16,  // a sysfs file that holds fewer bytes than its length says
};

// A sysfs file is as long as a page, but holds a line: read, it ends before its length.
const char* const kShortSysfsFile = "/sys/devices/system/cpu/online";

// Why a need cannot be met here; empty when it can.
std::string unmet(unsigned needs) {
    if ((needs & kStrace) != 0 && !straceWorks()) return "strace is not installed or cannot trace here";
    if ((needs & kAcl) != 0 && std::system("command -v setfacl >/dev/null") != 0)
        return "setfacl (Debian: acl) is not installed";
#if defined(__SANITIZE_ADDRESS__)
    if ((needs & kPlainMemory) != 0) return "an address-space limit does not combine with AddressSanitizer";
#endif
    if ((needs & kShortSysfs) != 0) {
        std::error_code error;
        const uintmax_t length = std::filesystem::file_size(kShortSysfsFile, error);
        if (error || testsupport::readFileBytes(kShortSysfsFile).size() >= length)
            return std::string(kShortSysfsFile) + " is not a file shorter than its length here";
    }
    return "";
}

// Entries that no run of a test can provoke, and why.
const std::vector<std::pair<const char*, const char*>> kUnreachable = {
    {"Assert Failed! - ...", "printed only where an internal check of qo fails: a fault of qo that no input provokes"},
    {"The samples are complete, but the chunks after them were not restored.",
     "needs a read that fails while the chunks after samples that failed their checksum are copied"},
};

class ManualDiagnostics : public OutputSafety, public ::testing::WithParamInterface<size_t> {
public:
    // A run, or a few, that print the entries named, given as the manual gives them.
    struct Provocation {
        const char* what;
        unsigned needs;
        std::vector<const char*> entries;
        std::function<RunResult(ManualDiagnostics&)> provoke;
    };
    static const std::vector<Provocation>& provocations();

protected:
    // c.wav, real stereo audio with a chunk after the samples, and its container c.qo.
    Bytes container() { return compress("c", stereoWav(20000)); }

    // Where a generation-04 container's header fields stand.
    static HeaderLayout layoutOf(const Bytes& container) { return generation04.headerLayout(le32(container, 12)); }

    // A mono WAV file whose data chunk gives dataSize bytes, while it holds eight.
    static Bytes wavWithDataSize(uint32_t dataSize) {
        Bytes wav = canonicalWav(1, {1, 2, 3, 4});
        put32(wav, 40, dataSize);
        return wav;
    }

    // Writes container as d.qo with the four bytes at `at` replaced by value.
    void putPatched(Bytes container, size_t at, uint32_t value) {
        put32(container, at, value);
        put("d.qo", container);
    }

    void putCut(const Bytes& bytes, const std::string& name, size_t length) {
        put(name, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)));
    }

    // The output of several runs, one after the other.
    static RunResult joined(const std::vector<RunResult>& runs) {
        RunResult all;
        for (const RunResult& r : runs) {
            all.out += r.out;
            all.err += r.err;
        }
        return all;
    }

    // The launcher that runs qo as the user nobody, for a row that needs it.
    std::string otherUser;

    // The first restore of a generation-03 container of one segment, damaged in one
    // byte after another, that ends in the bit coder's check of a decoded value; the
    // last run when none does.
    RunResult oldContainerFailingItsModel() {
        const std::vector<int16_t> samples = testsupport::loadPcm16(testsupport::dataPath("real_tabla_mono.wav")).samples;
        const Bytes intact =
            oldcontainer::writeOldContainer(oldcontainer::splitWav(canonicalWav(1, samples)), {3, false, 0, std::nullopt});
        const size_t first = static_cast<size_t>(generation03.headerLayout(24).firstSegment(0));
        RunResult r;
        for (size_t at = first + 1; at < intact.size(); at += 97) {
            Bytes damaged = intact;
            damaged[at] ^= 0x10;
            put("d.qo", damaged);
            std::filesystem::remove(dir / "d.wav");
            r = run("d.qo d.wav");
            if (testsupport::contains(r.err, "Internal error")) break;
        }
        return r;
    }
};

const std::vector<ManualDiagnostics::Provocation>& ManualDiagnostics::provocations() {
    using T = ManualDiagnostics;
    static const std::vector<Provocation> table = {
        // Arguments and inputs
        {"an unknown option", kNothing, {"Error - invalid command-line arguments"}, [](T& t) { return t.run("-bogus"); }},
        {"a missing input", kNothing, {"File NAME not found."}, [](T& t) { return t.run("gone.qo"); }},
        {"an input that cannot be read", kNothing, {"Error - file NAME cannot be read REASON."},
         [](T& t) {
             // Reading a process's memory at offset 0 fails even for root.
             std::filesystem::create_symlink("/proc/self/mem", t.dir / "u.wav");
             return t.run("u.wav");
         }},
        {"a folder on standard input", kNothing, {"Error - standard input cannot be read REASON."},
         [](T& t) { return t.run("-cin x.wav", "."); }},
        {"a folder as input", kNothing, {"Error - NAME is a directory, not a file."},
         [](T& t) {
             std::filesystem::create_directory(t.dir / "f.wav");
             return t.run("f.wav");
         }},
        {"standard input for a second input", kNothing,
         {"Error - standard input was already read for FIRST; it cannot be read again for NAME, skipping."},
         [](T& t) {
             t.container();
             return t.run("-cin t.qo u.qo", "c.qo");
         }},
        {"an input that ends before its length", kShortSysfs,
         {"Error - file NAME was cut while it was read: it ends after N of the M bytes it had when it was opened."},
         [](T& t) {
             std::filesystem::create_symlink(kShortSysfsFile, t.dir / "s.wav");
             return t.run("s.wav");
         }},
        {"memory exhausted", kPlainMemory,
         {"Error - run stopped by an unexpected failure: ...", "Encountered non-data block: ID, size: N"},
         [](T& t) {
             // A chunk of 256 MiB before the data chunk, a hole of the file, read under a limit of 128 MiB.
             const uint32_t hole = 256u << 20;
             Bytes head = canonicalWav(1, {});
             head.resize(36);
             put32(head, 4, static_cast<uint32_t>(4 + 24 + 8 + hole + 8 + 4));
             head.insert(head.end(), {'J', 'U', 'N', 'K'});
             testsupport::appendLe(head, hole, 4);
             t.put("big.wav", head);
             std::filesystem::resize_file(t.dir / "big.wav", head.size() + hole);
             std::ofstream(t.dir / "big.wav", std::ios::binary | std::ios::app).write("data\4\0\0\0\1\0\2\0", 12);
             t.launcher = "ulimit -v 131072;";
             return t.run("big.wav");
         }},
        // Compressing
        {"a file that is no WAV file", kNothing, {"Error: invalid .wav header for file - NAME"},
         [](T& t) {
             t.put("x.wav", Bytes(64, 'x'));
             return t.run("x.wav");
         }},
        {"8-bit samples", kNothing, {"Error - Qo currently only supports 16-bit files!", "(while compressing NAME)"},
         [](T& t) {
             t.place(testsupport::dataPath("small_reject_pcm8_mono.wav"), "p.wav");
             return t.run("p.wav");
         }},
        {"a data chunk without a length", kNothing,
         {"Error - the wav header gives no length (as programs writing wav to a pipe leave it); write the wav to a "
          "file first."},
         [](T& t) {
             t.put("x.wav", wavWithDataSize(0xFFFFFFFFu));
             return t.run("x.wav");
         }},
        {"a data chunk of 2 GB", kNothing, {"Error - wav data of 2 GB or more is not supported."},
         [](T& t) {
             t.put("x.wav", wavWithDataSize(0x80000000u));
             return t.run("x.wav");
         }},
        {"a data chunk of odd size", kNothing,
         {"Error - wav data chunk of odd size (N bytes) is not supported: the file would not be restored exactly."},
         [](T& t) {
             t.put("x.wav", wavWithDataSize(7));
             return t.run("x.wav");
         }},
        {"a data chunk longer than the file", kNothing,
         {"Error - the data chunk of NAME gives N bytes of samples, but the file holds only M bytes after the "
          "chunk's header."},
         [](T& t) {
             t.put("x.wav", wavWithDataSize(100));
             return t.run("x.wav");
         }},
        {"a WAV stream cut short", kNothing, {"Error - unexpected end of file.", "(while compressing NAME)"},
         [](T& t) {
             const Bytes wav = stereoWav(5000);
             t.putCut(wav, "cut.wav", wav.size() / 2);
             return t.run("-cin x.wav", "cut.wav");
         }},
        {"three channels", kNothing,
         {"Warning: wav file contains more than 2 channels - only mono or stereo currently supported!"},
         [](T& t) {
             t.place(testsupport::dataPath("small_edge_3ch_16bit.wav"), "x.wav");
             return t.run("x.wav");
         }},
        {"stereo of an odd number of values", kNothing, {"Warning: wav file is stereo but has odd number of samples!"},
         [](T& t) {
             t.put("x.wav", canonicalWav(2, {1, 2, 3}));
             return t.run("x.wav");
         }},
        {"notes on the WAV header", kNothing,
         {"Warning: irregular format block size: N", "Encountered non-data block: ID, size: N"},
         [](T& t) {
             t.place(testsupport::dataPath("small_edge_fmt18_mono.wav"), "f.wav");
             t.place(testsupport::dataPath("small_edge_list_trailing_st.wav"), "l.wav");
             return t.run("f.wav l.wav");
         }},
        {"a WAV cut within a chunk after its samples, compressed and restored", kNothing,
         {"Warning: NAME is N bytes shorter than its RIFF header gives; its restore will report it as incomplete.",
          "Error - the restored WAV is incomplete: it is N bytes shorter than its RIFF header gives.",
          "NAME holds all N samples, but not all of the chunks after them.", "(while restoring NAME)"},
         [](T& t) {
             // A chunk of 100 bytes that holds 40; the RIFF size counts all 100.
             Bytes chunk(48, 'z');
             std::copy_n("ZZZZ\x64\0\0\0", 8, chunk.begin());
             Bytes wav = canonicalWav(1, {1, 2, 3, 4}, {}, chunk);
             put32(wav, 4, le32(wav, 4) + 60);
             t.put("x.wav", wav);
             return joined({t.run("x.wav"), t.run("x.qo y.wav")});
         }},
        // Restoring
        {"a file that is no container", kNothing, {"Error - file NAME does not appear to be in .qo format!"},
         [](T& t) {
             t.putPatched(t.container(), 0, 0x34304F58u);  // "XO04"
             return t.run("d.qo");
         }},
        {"a container of another generation", kNothing,
         {"Error - file NAME appears to compressed by a different version of Qo.",
          "Visit the qo project page to retrieve the latest version."},
         [](T& t) {
             t.putPatched(t.container(), 0, 0x35304F51u);  // "QO05"
             return t.run("d.qo");
         }},
        {"a stored header length of 0", kNothing, {"Error - file NAME has a damaged header."},
         [](T& t) {
             t.putPatched(t.container(), 12, 0);
             return t.run("d.qo");
         }},
        {"a trailer offset one byte on", kNothing,
         {"Error - file NAME has a damaged trailer offset; the trailer was not restored.",
          "The samples are complete and match their checksum; the chunks after them were not restored.",
          "NAME holds all N samples, without the chunks after them."},
         [](T& t) {
             const Bytes c = t.container();
             const size_t at = static_cast<size_t>(layoutOf(c).trailerOffset(0));
             t.putPatched(c, at, le32(c, at) + 1);
             return t.run("d.qo");
         }},
        {"a container cut short", kNothing,
         {"Error - unexpected end of file.", "Nothing was kept under the name NAME.", "(while restoring NAME)"},
         [](T& t) {
             const Bytes c = t.container();
             t.putCut(c, "d.qo", c.size() / 2);
             return t.run("d.qo");
         }},
        {"a container of two segments cut in the second", kNothing,
         {"Error - unexpected end of file.",
          "The restore is incomplete: NAME holds only the first N of M samples, which could not be checked against the "
          "checksum."},
         [](T& t) {
             // A coding segment and a block more make a second segment.
             const Bytes c = t.compress("c", stereoWav((generation04.seekInterval + 1) * generation04.blockSize));
             t.putCut(c, "d.qo", static_cast<size_t>(le32(c, static_cast<size_t>(layoutOf(c).seekTable))) + 100);
             return t.run("d.qo");
         }},
        {"a flipped bit in the coded data", kNothing, {"Input data corrupt"},
         [](T& t) {
             Bytes c = t.container();
             c.at(static_cast<size_t>(layoutOf(c).firstSegment(0))) ^= 0x01;
             t.put("d.qo", c);
             return t.run("d.qo");
         }},
        {"damaged coded data of generation 03", kNothing, {"Internal error - probably due to corrupt input file."},
         [](T& t) { return t.oldContainerFailingItsModel(); }},
        {"a seek entry of 0, over an existing file", kNothing,
         {"Unable to seek - corrupt input file?", "The existing file NAME was kept unchanged."},
         [](T& t) {
             const Bytes c = t.compress("c", stereoWav(kTwoSegments));
             t.putPatched(c, static_cast<size_t>(layoutOf(c).seekTable), 0);
             t.put("d.wav", {'o', 'l', 'd'});
             return t.run("-overwrite d.qo d.wav");
         }},
        {"three channels in a container of generation 03", kNothing,
         {"Error - unsupported channel count N in container."},
         [](T& t) {
             Bytes c = oldcontainer::writeOldContainer(oldcontainer::splitWav(canonicalWav(1, {1, 2, 3, 4})),
                                                       {3, true, 0, std::nullopt});
             // The stored format chunk, at 16, made that of three channels: its channel
             // count, bytes per second and bytes per frame.
             testsupport::put16(c, 16 + 10, 3);
             put32(c, 16 + 16, 44100 * 6);
             testsupport::put16(c, 16 + 20, 6);
             t.put("d.qo", c);
             return t.run("d.qo");
         }},
        {"a flipped stored checksum", kNothing,
         {"Warning: CRC check failed!", "NAME holds all N samples, but they do not match their checksum."},
         [](T& t) {
             Bytes c = t.container();
             c.at(static_cast<size_t>(layoutOf(c).crc)) ^= 0x01;
             t.put("d.qo", c);
             return t.run("d.qo");
         }},
        {"a flipped stored checksum, to standard output", kNothing,
         {"What was written to standard output does not match its checksum."},
         [](T& t) {
             Bytes c = t.container();
             c.at(static_cast<size_t>(layoutOf(c).crc)) ^= 0x01;
             t.put("d.qo", c);
             return t.run("-cout d.qo", "", "/dev/null");
         }},
        {"a flipped stored checksum, to a device", kNothing, {"What was written to NAME does not match its checksum."},
         [](T& t) {
             Bytes c = t.container();
             c.at(static_cast<size_t>(layoutOf(c).crc)) ^= 0x01;
             t.put("d.qo", c);
             std::filesystem::create_symlink("/dev/null", t.dir / "n.wav");
             return t.run("-overwrite d.qo n.wav");
         }},
        {"a container cut short, to standard output and to a FIFO", kNothing,
         {"What was written to standard output is incomplete.", "What was written to NAME is incomplete."},
         [](T& t) {
             const Bytes c = t.container();
             t.putCut(c, "d.qo", c.size() / 2);
             EXPECT_EQ(::mkfifo((t.dir / "p.wav").c_str(), 0600), 0);
             const RunResult piped = t.run("-cout d.qo", "", "/dev/null");
             t.launcher = "(cat p.wav > /dev/null &); timeout 60";
             return joined({piped, t.run("-overwrite d.qo p.wav")});
         }},
        {"a container of two segments cut after some blocks, to standard output and to a FIFO", kNothing,
         {"What was written to standard output is incomplete, and the samples from sample N on may be wrong.",
          "What was written to NAME is incomplete, and the samples from sample N on may be wrong."},
         [](T& t) {
             const Bytes c = t.compress("c", stereoWav(kTwoSegments));
             t.putCut(c, "d.qo", c.size() * 3 / 4);
             EXPECT_EQ(::mkfifo((t.dir / "p.wav").c_str(), 0600), 0);
             const RunResult piped = t.run("-cout d.qo", "", "/dev/null");
             t.launcher = "(cat p.wav > /dev/null &); timeout 60";
             return joined({piped, t.run("-overwrite d.qo p.wav")});
         }},
        // Outputs
        {"an existing output", kNothing, {"File NAME already exists, skipping (-overwrite forces overwrite)."},
         [](T& t) {
             t.container();
             return t.run("c.wav");
         }},
        {"an output that is a hard link to the input", kNothing, {"Error - NAME is an input of this run, skipping."},
         [](T& t) {
             t.container();
             std::filesystem::create_hard_link(t.dir / "c.wav", t.dir / "l.qo");
             return t.run("-overwrite c.wav l.qo");
         }},
        {"one output name for two inputs", kNothing, {"Error - NAME was already written in this run, skipping."},
         [](T& t) {
             t.container();
             return t.run("-overwrite c.wav c.wav");
         }},
        {"the -debug report as standard output", kNothing,
         {"Error - NAME is the standard output of this run, skipping.", "The -debug report NAME was not written."},
         [](T& t) {
             t.container();
             return t.run("-debug -cout c.qo", "", "debugdec.txt");
         }},
        {"standard output appended to the input", kNothing,
         {"Error - standard output is an input of this run, skipping."},
         [](T& t) {
             t.container();
             t.launcher = redirecting(">>c.qo");
             return t.run("-cout c.qo");
         }},
        {"standard output appended to the output", kNothing,
         {"Error - standard output is an output of this run, skipping."},
         [](T& t) {
             t.container();
             t.put("x.wav", {'o', 'l', 'd'});
             t.launcher = redirecting(">>x.wav");
             return t.run("-overwrite c.qo x.wav");
         }},
        {"standard error appended to the input", kNothing, {"Error - standard error is an input of this run, skipping."},
         [](T& t) {
             t.container();
             t.launcher = redirecting("2>>c.qo");
             return t.run("c.qo x.wav");
         }},
        {"standard error appended to the output", kNothing,
         {"Error - standard error is an output of this run, skipping."},
         [](T& t) {
             t.container();
             t.put("x.wav", {'o', 'l', 'd'});
             t.launcher = redirecting("2>>x.wav");
             return t.run("-overwrite c.qo x.wav");
         }},
        {"a container to a FIFO", kNothing,
         {"Error - NAME cannot seek, and a container needs a file it can seek in."},
         [](T& t) {
             t.container();
             EXPECT_EQ(::mkfifo((t.dir / "f.qo").c_str(), 0600), 0);
             return t.run("-overwrite c.wav f.qo");
         }},
        {"a symbolic link as the -debug report", kNothing,
         {"Error - NAME is KIND, and a report replaces only a regular file.", "The -debug report NAME was not written."},
         [](T& t) {
             t.container();
             std::filesystem::create_symlink("c.wav", t.dir / "debugenc.txt");
             return t.run("-debug c.wav x.qo");
         }},
        {"another user's file in a group qo may write", kOtherUser,
         {"Error - NAME was kept: its replacement could not be given the owner and group of the file it replaces "
          "REASON."},
         [](T& t) {
             t.container();
             t.put("f.wav", {'o', 'l', 'd'});
             std::filesystem::permissions(t.dir, std::filesystem::perms::all);
             EXPECT_EQ(::chown((t.dir / "f.wav").c_str(), 0, 65534), 0);
             EXPECT_EQ(::chmod((t.dir / "f.wav").c_str(), 0664), 0);
             t.launcher = t.otherUser;
             return t.run("-overwrite c.qo f.wav");
         }},
        {"a mode that cannot be given", kStrace,
         {"Error - NAME was kept: its replacement could not be given the access rights of the file it replaces "
          "REASON."},
         [](T& t) {
             t.container();
             t.put("f.wav", {'o', 'l', 'd'});
             // Narrower than the replacement's own 0600, which would widen it.
             EXPECT_EQ(::chmod((t.dir / "f.wav").c_str(), 0200), 0);
             t.launcher = underStrace + " -o /dev/null -e trace=fchmod -e inject=fchmod:error=EPERM";
             return t.run("-overwrite c.qo f.wav");
         }},
        {"an access control list that cannot be set", kStrace | kAcl,
         {"Warning: NAME was replaced without its access control list, which could not be set REASON: only its "
          "owner, its group and others keep their rights."},
         [](T& t) {
             t.container();
             t.put("f.wav", {'o', 'l', 'd'});
             EXPECT_EQ(std::system(("cd '" + t.dir.string() + "' && chmod 600 f.wav && setfacl -m u:1002:rw f.wav").c_str()),
                       0);
             t.launcher = underStrace + " -o /dev/null -e trace=fsetxattr -e inject=fsetxattr:error=EPERM";
             return t.run("-overwrite c.qo f.wav");
         }},
        {"a current folder that was removed", kNothing,
         {"Cannot create the temporary file for NAME in the current folder REASON."},
         [](T& t) {
             t.container();
             // The run's own streams are opened in the scratch folder before qo moves.
             t.launcher = "sh -c 'mkdir gone && cd gone && rmdir ../gone && exec \"$0\" \"$@\"'";
             return t.run("../c.wav x.qo");
         }},
        {"an output folder that does not exist", kNothing,
         {"Cannot create the temporary file for NAME in folder DIR REASON."},
         [](T& t) {
             t.container();
             return t.run("c.wav nosuch/x.qo");
         }},
        {"an output name too long", kNothing, {"Cannot open output file NAME REASON."},
         [](T& t) {
             t.container();
             return t.run("c.wav " + std::string(253, 'n') + ".qo");
         }},
        {"a file-size limit", kNothing, {"Error - cannot write to file NAME REASON.", "Error - cannot write to standard output REASON."},
         [](T& t) {
             t.container();
             t.launcher = "ulimit -f 8;";  // 4 KiB
             return joined({t.run("-overwrite c.wav"), t.run("-cout c.qo", "", "out.wav")});
         }},
        {"a seek in the output that fails", kStrace, {"Error - cannot seek in the output file NAME."},
         [](T& t) {
             t.container();
             // A 32-bit build seeks through _llseek.
             t.launcher = underStrace + " -o /dev/null -e trace=lseek,_llseek -e inject=lseek,_llseek:error=EIO:when=1";
             return t.run("-overwrite c.wav");
         }},
        {"a rename that fails", kStrace, {"Error - cannot put the complete file in place as NAME REASON."},
         [](T& t) {
             t.container();
             t.launcher = underStrace + " -o /dev/null -e trace=rename,renameat,renameat2 "
                                        "-e inject=rename,renameat,renameat2:error=EXDEV";
             return t.run("c.qo x.wav");
         }},
        {"a folder sync that fails", kStrace,
         {"Error - NAME is in place, but its folder could not be synced to disk REASON."},
         [](T& t) {
             t.container();
             t.launcher = underStrace + " -o /dev/null -e trace=fsync -e inject=fsync:error=EIO:when=2";
             return t.run("c.qo x.wav");
         }},
        {"a temporary file that cannot be removed after a failure", kStrace,
         {"The temporary file NAME could not be removed REASON."},
         [](T& t) {
             t.container();
             t.launcher = "ulimit -f 8; " + underStrace +
                          " -o /dev/null -e trace=unlink,unlinkat -e inject=unlink,unlinkat:error=EPERM";
             return t.run("-overwrite c.wav");
         }},
        {"a temporary name left beside its output", kStrace,
         {"Warning: the temporary file NAME could not be removed REASON; it is a second name of OUTPUT."},
         [](T& t) {
             t.container();
             // Without an atomic rename the output takes its name through a hard link.
             t.launcher = underStrace + " -o /dev/null -e trace=renameat2,unlink,unlinkat -e inject=renameat2:error=ENOSYS "
                                        "-e inject=unlink,unlinkat:error=EPERM";
             return t.run("c.qo x.wav");
         }},
    };
    return table;
}

std::string testName(const ::testing::TestParamInfo<size_t>& info) {
    std::string name = ManualDiagnostics::provocations()[info.param].what;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

TEST_P(ManualDiagnostics, QoPrintsEachEntryAsTheManualGivesIt) {
    const Provocation& row = provocations()[GetParam()];
    if (const std::string why = unmet(row.needs); !why.empty()) GTEST_SKIP() << why << "; row skipped";
    if ((row.needs & kOtherUser) != 0) {
        std::string why;
        if (!runAsNobody(why)) GTEST_SKIP() << why << "; row skipped";
        otherUser = launcher;
        launcher = "timeout 60";
    }
    const RunResult r = row.provoke(*this);
    for (const char* text : row.entries) {
        const ManualEntry* entry = manualEntry(text);
        ASSERT_NE(entry, nullptr) << "DIAGNOSTICS has no entry \"" << text << "\"";
        EXPECT_TRUE(printsLineOf(*entry, r.err + "\n" + r.out))
            << "no line as the manual's \"" << text << "\"; standard error:\n" << r.err << "standard output:\n" << r.out;
    }
    for (const std::string& line : linesOf(r.err)) {
        bool listed = false;
        for (const ManualEntry& entry : manualEntries()) listed = listed || entry.matches(line);
        EXPECT_TRUE(listed) << "a line on standard error that DIAGNOSTICS lacks: " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ManualDiagnostics,
                         ::testing::Range(size_t{0}, ManualDiagnostics::provocations().size()), testName);

// The other way: every entry of DIAGNOSTICS is provoked by a row of the table or
// cannot be reached, and the table and that list name only entries that are there.
TEST(ManualDiagnosticsTable, EveryEntryIsProvokedOrCannotBeReached) {
    std::set<std::string> inManual;
    for (const ManualEntry& entry : manualEntries())
        EXPECT_TRUE(inManual.insert(entry.text).second) << "DIAGNOSTICS has the entry twice: " << entry.text;
    EXPECT_GT(inManual.size(), 50u) << "the DIAGNOSTICS section was not found in " << QO_MANUAL;
    std::set<std::string> provoked;
    for (const ManualDiagnostics::Provocation& row : ManualDiagnostics::provocations())
        for (const char* text : row.entries) {
            provoked.insert(text);
            EXPECT_EQ(inManual.count(text), 1u) << "the row \"" << row.what << "\" names an entry DIAGNOSTICS lacks: " << text;
        }
    std::set<std::string> unreachable;
    for (const auto& [text, why] : kUnreachable) {
        unreachable.insert(text);
        EXPECT_EQ(inManual.count(text), 1u) << "an entry DIAGNOSTICS lacks is listed as unreachable: " << text;
        EXPECT_EQ(provoked.count(text), 0u) << "an entry listed as unreachable is provoked: " << text;
    }
    for (const std::string& text : inManual)
        EXPECT_TRUE(provoked.count(text) == 1 || unreachable.count(text) == 1)
            << "no row provokes this entry of DIAGNOSTICS, and it is not listed as unreachable: " << text;
}

// The output of a shell command, standard error included.
std::string commandOutput(const std::string& command) {
    std::string output;
    if (std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
        ::pclose(pipe);
    }
    return output;
}

// groff finds nothing to warn of in the page, and it reads at 80 columns: no line of
// it set for a terminal that wide runs past the edge.
TEST(ManualPage, GroffWarnsOfNothingAndEveryLineFitsEightyColumns) {
    if (std::system("command -v groff >/dev/null") != 0)
        GTEST_SKIP() << "groff (Debian: groff-base) is not installed; test skipped";
    EXPECT_EQ(commandOutput(std::string("groff -man -ww -z '") + QO_MANUAL + "'"), "");
    const std::string page = commandOutput(std::string("groff -man -Tutf8 -P-cbou -rLL=78n '") + QO_MANUAL + "'");
    EXPECT_GT(page.size(), 10000u);
    for (const std::string& line : linesOf(page)) {
        size_t columns = 0;
        for (unsigned char c : line) columns += (c & 0xC0) != 0x80;  // a character per UTF-8 lead byte
        EXPECT_LE(columns, 80u) << line;
    }
}

}  // namespace
