/*
 * Reads a product through the HDF4 library in a forked child and brings the result back to the
 * test as bytes over a pipe. In the child, readView gathers the datasets and global attributes and
 * encode flattens them; in the parent, viewThroughLibrary collects the bytes up to a deadline and
 * decode rebuilds the view. encode and decode must agree on the order of the fields. A view counts
 * as Done only if the child exited with 0 and its bytes decode completely.
 */
#include "tests/sweep/library_view.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "hdf/scoped_id.hpp"

namespace swathnote::testing::sweep {

namespace {

// The largest value of an attribute the run writes (65535 bytes) and more.
constexpr int64_t kLargestValue = 1 << 20;

// Runs in the child. Reading is Done even when SDstart fails: a refused file is a finding, told by
// opened being false, not a death of the reader.
LibraryView readView(const std::string& path) {
    LibraryView view;
    view.reading = LibraryView::Reading::Done;
    const int32 sd = SDstart(path.c_str(), DFACC_READ);
    if (sd == hdf::kFail) return view;
    view.opened = true;
    int32 datasets = 0;
    int32 attributes = 0;
    if (SDfileinfo(sd, &datasets, &attributes) != hdf::kFail) {
        // Names are first collected by index, then each is looked up again by name, so the shapes
        // recorded are those a caller asking by name would get.
        std::vector<std::string> names;
        for (int32 i = 0; i < datasets; ++i) {
            hdf::SdDataset dataset{SDselect(sd, i)};
            char name[H4_MAX_NC_NAME + 1] = {};
            int32 rank = 0;
            int32 dims[H4_MAX_VAR_DIMS] = {};
            int32 type = 0;
            int32 count = 0;
            if (dataset.valid() && SDgetinfo(dataset.id(), name, &rank, dims, &type, &count) != hdf::kFail) {
                names.emplace_back(name);
            }
        }
        for (const std::string& name : names) {
            // A name listed twice is looked up once and gives one entry.
            if (view.datasets.count(name) != 0) continue;
            const int32 index = SDnametoindex(sd, name.c_str());
            if (index == hdf::kFail) continue;
            hdf::SdDataset dataset{SDselect(sd, index)};
            char found[H4_MAX_NC_NAME + 1] = {};
            int32 dims[H4_MAX_VAR_DIMS] = {};
            DatasetShape shape;
            int32 count = 0;
            // The rank is checked before it is used as a length into dims, which has room for
            // H4_MAX_VAR_DIMS values.
            if (!dataset.valid() || SDgetinfo(dataset.id(), found, &shape.rank, dims, &shape.type, &count) == hdf::kFail ||
                shape.rank < 0 || shape.rank > H4_MAX_VAR_DIMS) {
                continue;
            }
            shape.dims.assign(dims, dims + shape.rank);
            view.datasets.emplace(name, shape);
        }
        for (int32 i = 0; i < attributes; ++i) {
            char name[H4_MAX_NC_NAME + 1] = {};
            AttributeShape attribute;
            if (SDattrinfo(sd, i, name, &attribute.type, &attribute.count) == hdf::kFail) continue;
            // Computed in 64 bits, since a damaged file can state a huge count: 2^30 values of 8
            // bytes make 2^33, too much for an int32. A size of 0 or above kLargestValue leaves
            // bytes empty.
            const int64_t size = int64_t{DFKNTsize(attribute.type)} * attribute.count;
            if (isRunAttribute(name) && size > 0 && size <= kLargestValue) {
                attribute.bytes.assign(static_cast<size_t>(size), '\0');
                // The marker keeps a failed read apart from a value that was not asked for, which
                // stays empty.
                if (SDreadattr(sd, i, attribute.bytes.data()) == hdf::kFail) attribute.bytes = "<not read>";
            }
            view.globals.emplace(name, attribute);
        }
    }
    view.ended = SDend(sd) != hdf::kFail;
    return view;
}

// The view as bytes through a pipe, and back.
void put(std::string& out, int32 value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }
// The length goes ahead of the characters, so a value may hold zero bytes: "abc" takes 4 + 3 = 7
// bytes.
void put(std::string& out, const std::string& text) {
    put(out, static_cast<int32>(text.size()));
    out += text;
}

// Numbers go out in the machine's own byte order, which suits two processes of one program. The
// number of dims is not sent apart from rank, so dims must hold exactly rank values. A dataset
// "abc" of rank 2 takes 7 + 4 + 4 + 8 = 23 bytes.
std::string encode(const LibraryView& view) {
    std::string out;
    put(out, view.opened);
    put(out, view.ended);
    put(out, static_cast<int32>(view.datasets.size()));
    for (const auto& [name, shape] : view.datasets) {
        put(out, name);
        put(out, shape.type);
        put(out, shape.rank);
        for (const int32 dim : shape.dims) put(out, dim);
    }
    put(out, static_cast<int32>(view.globals.size()));
    for (const auto& [name, attribute] : view.globals) {
        put(out, name);
        put(out, attribute.type);
        put(out, attribute.count);
        put(out, attribute.bytes);
    }
    return out;
}

// Walks the bytes from front to back and gives nullopt where too few are left. It keeps only a
// reference, so the string must outlive it.
class Decoder {
  public:
    explicit Decoder(const std::string& bytes) : bytes_(bytes) {}
    std::optional<int32> number() {
        int32 value = 0;
        if (at_ + sizeof value > bytes_.size()) return std::nullopt;
        std::memcpy(&value, bytes_.data() + at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    std::optional<std::string> text() {
        // A negative length is refused before the cast to size_t would turn it into a huge one.
        const auto length = number();
        if (!length || *length < 0 || at_ + static_cast<size_t>(*length) > bytes_.size()) return std::nullopt;
        std::string value = bytes_.substr(at_, static_cast<size_t>(*length));
        at_ += value.size();
        return value;
    }
    bool done() const { return at_ == bytes_.size(); }

  private:
    const std::string& bytes_;
    size_t at_ = 0;
};

// Gives nullopt for bytes that end early, a rank out of range or bytes left over, so a partly
// written view is not taken for a whole one. A count set too high fails at the first entry that is
// not there.
std::optional<LibraryView> decode(const std::string& bytes) {
    Decoder in(bytes);
    LibraryView view;
    view.reading = LibraryView::Reading::Done;
    const auto opened = in.number();
    const auto ended = in.number();
    const auto datasets = in.number();
    if (!opened || !ended || !datasets) return std::nullopt;
    view.opened = *opened != 0;
    view.ended = *ended != 0;
    for (int32 i = 0; i < *datasets; ++i) {
        const auto name = in.text();
        const auto type = in.number();
        const auto rank = in.number();
        if (!name || !type || !rank || *rank < 0 || *rank > H4_MAX_VAR_DIMS) return std::nullopt;
        DatasetShape shape{*rank, {}, *type};
        for (int32 d = 0; d < *rank; ++d) {
            const auto dim = in.number();
            if (!dim) return std::nullopt;
            shape.dims.push_back(*dim);
        }
        view.datasets.emplace(*name, shape);
    }
    const auto globals = in.number();
    if (!globals) return std::nullopt;
    for (int32 i = 0; i < *globals; ++i) {
        const auto name = in.text();
        const auto type = in.number();
        const auto count = in.number();
        const auto value = in.text();
        if (!name || !type || !count || !value) return std::nullopt;
        view.globals.emplace(*name, AttributeShape{*type, *count, *value});
    }
    if (!in.done()) return std::nullopt;
    return view;
}

}  // namespace

bool isRunAttribute(const std::string& name) {
    for (const char* run : kRunAttributes) {
        if (name == run) return true;
    }
    return false;
}

LibraryView viewThroughLibrary(const std::string& path, int seconds) {
    int through[2];
    if (pipe2(through, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        close(through[0]);
        // What the C library says of a crash in the library goes nowhere;
        // the sanitizers write to their own files.
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) dup2(null_fd, STDERR_FILENO);
        const std::string bytes = encode(readView(path));
        size_t written = 0;
        // A pipe takes only so much at once, so a large view may need several writes while the
        // parent reads.
        while (written < bytes.size()) {
            const ssize_t put = write(through[1], bytes.data() + written, bytes.size() - written);
            if (put < 0 && errno == EINTR) continue;
            // The exit code 1 makes the parent discard whatever it has received.
            if (put <= 0) _exit(1);
            written += static_cast<size_t>(put);
        }
        _exit(0);
    }
    // Without this the parent would hold a write end itself, and read would not report the end
    // after the child has gone.
    close(through[1]);
    std::string bytes;
    bool timed_out = false;
    // One deadline covers the whole reading. With a limit of 10 seconds and 4 gone, the next poll
    // waits at most 6000 ms; a child that sends slowly gains no extra time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd readable{through[0], POLLIN, 0};
        // With no time left poll is skipped and ready is 0, the same as a poll that ran out.
        const int ready = left > 0 ? poll(&readable, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        char chunk[65536];
        const ssize_t got = read(through[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // The end of the pipe comes when the child exits or crashes; the status below tells which.
        if (got <= 0) break;
        bytes.append(chunk, static_cast<size_t>(got));
    }
    close(through[0]);
    int status = 0;
    // The child is reaped on both ways out of the loop, so no zombie stays behind.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    LibraryView view;
    // Checked before the status, because the SIGKILL sent above would otherwise make a timeout
    // look like a crash.
    if (timed_out) {
        view.reading = LibraryView::Reading::TimedOut;
        return view;
    }
    const auto decoded = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? decode(bytes) : std::nullopt;
    // A fresh view has reading set to Died, so it can be returned as it is.
    if (!decoded) return view;  // the reader died
    return *decoded;
}

std::string summary(const LibraryView& view) {
    switch (view.reading) {
        case LibraryView::Reading::TimedOut:
            return "the library's reading did not end within its limit";
        case LibraryView::Reading::Died:
            return "the library's reader died";
        case LibraryView::Reading::Done:
            break;
    }
    // Nothing was read in this case, so no counts are given.
    if (!view.opened) return "SDstart failed";
    return "SDstart succeeded: " + std::to_string(view.datasets.size()) + " datasets, " +
           std::to_string(view.globals.size()) + " global attributes; SDend " + (view.ended ? "succeeded" : "failed");
}

}  // namespace swathnote::testing::sweep
