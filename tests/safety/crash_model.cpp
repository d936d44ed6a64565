/*
 * Turns the strace record of a run into the disk contents that a power loss could leave.
 * parseTrace reduces the text to Ops on one watched directory, following descriptor offsets so
 * that a plain write knows where it lands. crashStates replays them through apply, which keeps for
 * each file what is surely on disk beside what the process sees. After each step choicesOf lists
 * what is still open as yes-or-no choices, and materialize builds the files for one set of
 * answers. Answers are matched to choices by index, so both must belong to the same step.
 */
#include "tests/safety/crash_model.hpp"

#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

namespace swathnote::testing::crash {

namespace {

constexpr uint64_t kPage = 4096;

// strace's quoting undone: \xNN (all of it, with -xx) and the usual escapes.
std::string unquote(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const char c = text[++i];
        if (c == 'x' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16)));
            // Skips the two digits; the loop's own step then leaves the escape. For \x2f the
            // result is one slash.
            i += 2;
        } else if (c == 'n') {
            out.push_back('\n');
        } else if (c == 't') {
            out.push_back('\t');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The arguments of a call, split where a comma stands outside quotes and
// brackets.
std::vector<std::string> splitArguments(const std::string& text) {
    std::vector<std::string> args;
    std::string current;
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            current.push_back(c);
            if (c == '\\' && i + 1 < text.size()) {
                // Takes the escaped character along with its backslash, so that an escaped quote
                // does not end the string.
                current.push_back(text[++i]);
            } else if (c == '"') {
                quoted = false;
            }
            continue;
        }
        if (c == '"') quoted = true;
        if (c == '(' || c == '[' || c == '{' || c == '<') ++depth;
        if (c == ')' || c == ']' || c == '}' || c == '>') --depth;
        if (c == ',' && depth == 0) {
            args.push_back(current);
            current.clear();
            if (i + 1 < text.size() && text[i + 1] == ' ') ++i;
            continue;
        }
        current.push_back(c);
    }
    if (!current.empty()) args.push_back(current);
    return args;
}

// A descriptor as -y shows it: 4</path>.
struct Descriptor {
    long fd = -1;
    std::string path;
};

Descriptor descriptor(const std::string& text) {
    Descriptor d;
    // Parsing stops at the angle bracket. AT_FDCWD has no digits and gives 0, but its path is
    // still read, which is what unlinkat needs.
    d.fd = std::strtol(text.c_str(), nullptr, 10);
    const size_t open = text.find('<');
    const size_t close = text.rfind('>');
    if (open != std::string::npos && close != std::string::npos && close > open) {
        d.path = unquote(text.substr(open + 1, close - open - 1));
    }
    return d;
}

std::string stringArgument(const std::string& text) {
    const size_t open = text.find('"');
    // Searching from the end leaves out the dots that strace puts after the closing quote of a
    // shortened string. The write branch finds such a cut by comparing lengths.
    const size_t close = text.rfind('"');
    if (open == std::string::npos || close <= open) return {};
    return unquote(text.substr(open + 1, close - open - 1));
}

struct Call {
    long pid = 0;
    std::string name;
    std::vector<std::string> args;
    std::string result;  // as printed after " = "
    long value = -1;
};

}  // namespace

std::vector<Op> parseTrace(const std::string& trace, const std::string& directory, std::string& error) {
    const auto watched = [&](const std::string& path) {
        // The slash in the comparison keeps siblings out: with /d watched, /d/j matches and /d2/j
        // does not. The directory must be given without a final slash.
        return path == directory || path.compare(0, directory.size() + 1, directory + "/") == 0;
    };
    std::vector<Op> ops;
    // The first halves of interrupted calls, by process. One process waits in one call at a time,
    // so the id is enough to find the half again.
    std::map<long, std::string> unfinished;
    // The file position by process and descriptor, needed because a plain write does not name its
    // offset.
    std::map<std::pair<long, long>, uint64_t> offsets;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const long pid = std::strtol(line.c_str(), nullptr, 10);
        std::string rest = line.substr(line.find_first_not_of(' ', space));
        static const std::string kUnfinished = " <unfinished ...>";
        if (rest.size() > kUnfinished.size() && rest.compare(rest.size() - kUnfinished.size(), kUnfinished.size(), kUnfinished) == 0) {
            unfinished[pid] = rest.substr(0, rest.size() - kUnfinished.size());
            continue;
        }
        if (rest.rfind("<... ", 0) == 0) {
            const size_t resumed = rest.find(" resumed>");
            if (resumed == std::string::npos) continue;
            // Joins the halves into one ordinary line. The call thus takes its place in the order
            // where it ended, not where it began.
            rest = unfinished[pid] + rest.substr(resumed + 9);
            unfinished.erase(pid);
        }
        // name(args) = result, with blanks before the " = " where strace
        // lines the results up.
        const size_t paren = rest.find('(');
        const size_t equals = rest.rfind(" = ");
        if (paren == std::string::npos || equals == std::string::npos || equals < paren) continue;
        // Steps back over the padding before the equals sign. What stands there must be the
        // closing parenthesis, or the line is not a finished call.
        const size_t close = rest.find_last_not_of(' ', equals);
        if (close == std::string::npos || rest[close] != ')' || close < paren) continue;
        Call call;
        call.pid = pid;
        call.name = rest.substr(0, paren);
        call.args = splitArguments(rest.substr(paren + 1, close - paren - 1));
        call.result = rest.substr(equals + 3);
        call.value = std::strtol(call.result.c_str(), nullptr, 10);
        if (call.value < 0) continue;
        const auto& a = call.args;

        if (call.name == "openat" || call.name == "open" || call.name == "creat") {
            // The path comes from the result, where -y shows it resolved, so a relative argument
            // needs no handling.
            const Descriptor opened = descriptor(call.result);
            if (!watched(opened.path)) continue;
            const std::string flags = call.name == "creat" ? "O_CREAT|O_TRUNC" : a.size() > (call.name == "openat" ? 2u : 1u) ? a[call.name == "openat" ? 2 : 1] : "";
            offsets[{pid, opened.fd}] = 0;
            if (flags.find("O_APPEND") != std::string::npos) {
                error = "O_APPEND is not modelled: " + line;
                return {};
            }
            // Create goes before Truncate, since apply looks the file up for a truncation and
            // throws if it is not known yet. For a file that exists, apply ignores the Create.
            if (flags.find("O_CREAT") != std::string::npos) ops.push_back({Op::Kind::Create, opened.path});
            if (flags.find("O_TRUNC") != std::string::npos) ops.push_back({Op::Kind::Truncate, opened.path, 0, {}, 0});
        } else if (call.name == "write" || call.name == "pwrite64") {
            if (a.size() < 3) continue;
            const Descriptor d = descriptor(a[0]);
            if (!watched(d.path)) continue;
            std::string bytes = stringArgument(a[1]);
            if (bytes.size() < static_cast<size_t>(call.value)) {
                error = "strace cut a write short: " + line.substr(0, 200);
                return {};
            }
            // A short write prints the whole buffer but stores only the count returned: four bytes
            // with a result of 2 leave two.
            bytes.resize(static_cast<size_t>(call.value));
            uint64_t offset = 0;
            if (call.name == "pwrite64") {
                // pwrite64 does not move the descriptor's position, so the recorded offset stays
                // untouched.
                offset = std::strtoull(a[3].c_str(), nullptr, 10);
            } else {
                const auto known = offsets.find({pid, d.fd});
                if (known == offsets.end()) {
                    error = "a write on a descriptor of unknown offset: " + line.substr(0, 200);
                    return {};
                }
                offset = known->second;
                known->second += bytes.size();
            }
            ops.push_back({Op::Kind::Write, d.path, offset, std::move(bytes), 0});
        } else if (call.name == "lseek") {
            const Descriptor d = descriptor(a[0]);
            // The result of lseek is the new absolute position, whichever origin the call used.
            if (watched(d.path)) offsets[{pid, d.fd}] = static_cast<uint64_t>(call.value);
        } else if (call.name == "read") {
            const Descriptor d = descriptor(a[0]);
            if (watched(d.path)) offsets[{pid, d.fd}] += static_cast<uint64_t>(call.value);
        } else if (call.name == "ftruncate") {
            const Descriptor d = descriptor(a[0]);
            if (watched(d.path)) ops.push_back({Op::Kind::Truncate, d.path, 0, {}, std::strtoull(a[1].c_str(), nullptr, 10)});
        } else if (call.name == "fsync" || call.name == "fdatasync") {
            const Descriptor d = descriptor(a[0]);
            if (d.path == directory) {
                ops.push_back({Op::Kind::SyncDirectory, d.path});
            } else if (watched(d.path)) {
                ops.push_back({Op::Kind::SyncFile, d.path});
            }
        } else if (call.name == "unlink" || call.name == "unlinkat") {
            std::string path = stringArgument(a[call.name == "unlink" ? 0 : 1]);
            if (call.name == "unlinkat" && !path.empty() && path[0] != '/') path = descriptor(a[0]).path + "/" + path;
            if (watched(path)) ops.push_back({Op::Kind::Unlink, path});
        } else if (call.name.rfind("rename", 0) == 0) {
            // Stops at any successful rename, before looking at its paths; the prefix also covers
            // renameat and renameat2.
            error = "renames are not modelled: " + line.substr(0, 200);
            return {};
        } else if (call.name == "close") {
            // The number can be given to another file later, which must not inherit this position.
            offsets.erase({pid, descriptor(a[0]).fd});
        }
    }
    return ops;
}

namespace {

struct Piece {
    uint64_t offset;
    std::string bytes;
};

// One file in two versions. A sync makes durable equal to current and empties pending; until then
// pending holds the writes since the last sync, in the order they were made.
struct FileModel {
    bool exists_durable = true;
    bool exists = true;
    std::string durable;  // on disk for certain
    std::string current;  // as the process sees it
    std::vector<Piece> pending;
};

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

void write(std::string& content, uint64_t offset, const std::string& bytes) {
    // Grows the content with zeros first, so a write beyond the end leaves a hole that reads as
    // zeros.
    if (content.size() < offset + bytes.size()) content.resize(offset + bytes.size(), '\0');
    content.replace(offset, bytes.size(), bytes);
}

void apply(std::map<std::string, FileModel>& files, const Op& op) {
    switch (op.kind) {
        case Op::Kind::Create: {
            auto found = files.find(op.path);
            if (found != files.end() && found->second.exists) return;  // O_CREAT on a file that is there
            if (found != files.end()) throw std::runtime_error("a file created again after an unlink: " + op.path);
            FileModel created;
            created.exists_durable = false;
            files[op.path] = created;
            return;
        }
        case Op::Kind::Write: {
            FileModel& file = files.at(op.path);
            write(file.current, op.offset, op.bytes);
            // One piece a page of the file that the write touched.
            for (uint64_t at = op.offset; at < op.offset + op.bytes.size();) {
                // Ends the piece at the next page boundary or at the end of the write. Ten bytes
                // at 4090 become six at 4090 and four at 4096, which a crash can keep or lose
                // separately.
                const uint64_t end = std::min<uint64_t>((at / kPage + 1) * kPage, op.offset + op.bytes.size());
                file.pending.push_back({at, op.bytes.substr(at - op.offset, end - at)});
                at = end;
            }
            return;
        }
        case Op::Kind::Truncate:
            // Changes the current version only. The old length and bytes stay possible until the
            // file is synced.
            files.at(op.path).current.resize(op.length, '\0');
            return;
        case Op::Kind::SyncFile: {
            FileModel& file = files.at(op.path);
            file.durable = file.current;
            file.pending.clear();
            return;
        }
        case Op::Kind::SyncDirectory:
            for (auto& [path, file] : files) {
                // Settles creations and unlinks alike, for files directly in this directory. Their
                // contents are not made durable by it.
                if (parentOf(path) == op.path) file.exists_durable = file.exists;
            }
            return;
        case Op::Kind::Unlink:
            // The contents are kept, because a crash before the directory's sync can bring the
            // file back.
            files.at(op.path).exists = false;
            return;
    }
}

// The choices a crash leaves open, one bit each.
struct Choice {
    enum class What { Name, Length, Piece } what;
    std::string path;
    size_t piece = 0;
};

std::vector<Choice> choicesOf(const std::map<std::string, FileModel>& files) {
    std::vector<Choice> choices;
    for (const auto& [path, file] : files) {
        // Gone both on disk and for the process, so no crash can bring it back.
        if (!file.exists_durable && !file.exists) continue;
        if (file.exists_durable != file.exists) choices.push_back({Choice::What::Name, path});
        if (file.durable.size() != file.current.size()) choices.push_back({Choice::What::Length, path});
        for (size_t i = 0; i < file.pending.size(); ++i) choices.push_back({Choice::What::Piece, path, i});
    }
    return choices;
}

Files materialize(const std::map<std::string, FileModel>& files, const std::vector<Choice>& choices,
                  const std::vector<bool>& taken) {
    Files state;
    for (const auto& [path, file] : files) {
        bool exists = file.exists_durable;
        bool new_length = false;
        std::vector<bool> pieces(file.pending.size(), false);
        for (size_t c = 0; c < choices.size(); ++c) {
            if (choices[c].path != path) continue;
            switch (choices[c].what) {
                case Choice::What::Name:
                    exists = taken[c] ? file.exists : file.exists_durable;
                    break;
                case Choice::What::Length:
                    new_length = taken[c];
                    break;
                case Choice::What::Piece:
                    pieces[choices[c].piece] = taken[c];
                    break;
            }
        }
        if (!exists) continue;
        std::string content = file.durable;
        for (size_t i = 0; i < pieces.size(); ++i) {
            // Pieces go on in the order they were written, so where two overlap the later one
            // wins, if it was kept.
            if (pieces[i]) write(content, file.pending[i].offset, file.pending[i].bytes);
        }
        // The length is set last, because a kept piece may have stretched the content. With 8192
        // bytes on disk and four appended, the old length cuts that piece off again, and the new
        // one without the piece gives four zeros.
        content.resize(new_length ? file.current.size() : file.durable.size(), '\0');
        state[path] = std::move(content);
    }
    return state;
}

}  // namespace

std::vector<CrashState> crashStates(const Files& initial, const std::vector<Op>& ops, size_t per_point,
                                    uint32_t seed) {
    std::map<std::string, FileModel> files;
    for (const auto& [path, bytes] : initial) files[path] = {true, true, bytes, bytes, {}};

    std::vector<CrashState> states;
    std::set<Files> seen;
    // Runs once more than there are calls: step 0 is the state before the first call, and step n
    // follows the n-th.
    for (size_t after = 0; after <= ops.size(); ++after) {
        if (after > 0) apply(files, ops[after - 1]);
        const std::vector<Choice> choices = choicesOf(files);
        std::vector<std::vector<bool>> masks;
        // The bound of 20 keeps the shift small whatever per_point is. With per_point at 16, four
        // choices are tried in all 16 combinations, while five would give 32 and are drawn
        // instead.
        if (choices.size() < 20 && (size_t{1} << choices.size()) <= per_point) {
            for (size_t m = 0; m < (size_t{1} << choices.size()); ++m) {
                std::vector<bool> mask(choices.size());
                // Bit c of m answers choice c, so m = 5 takes choices 0 and 2.
                for (size_t c = 0; c < choices.size(); ++c) mask[c] = (m >> c & 1) != 0;
                masks.push_back(std::move(mask));
            }
        } else {
            // Seeded anew at each step, so a step's draws do not depend on how many were made
            // before it, and the same seed repeats them.
            std::mt19937 random(seed + static_cast<uint32_t>(after));
            // Nothing kept and everything kept come first, so these two are tried even where
            // per_point is below two.
            masks.push_back(std::vector<bool>(choices.size(), false));
            masks.push_back(std::vector<bool>(choices.size(), true));
            while (masks.size() < per_point) {
                std::vector<bool> mask(choices.size());
                for (size_t c = 0; c < choices.size(); ++c) mask[c] = (random() & 1) != 0;
                masks.push_back(std::move(mask));
            }
        }
        for (const std::vector<bool>& mask : masks) {
            Files state = materialize(files, choices, mask);
            // The set spans all steps, so a state is listed once, under the earliest step that can
            // leave it. Different masks may also build the same files, so a step can add fewer
            // than per_point states, or none.
            if (seen.insert(state).second) states.push_back({after, std::move(state)});
        }
    }
    return states;
}

}  // namespace swathnote::testing::crash
