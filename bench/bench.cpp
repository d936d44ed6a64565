// Prints what a run costs on real-size products, against the floor of the
// bare library work (floor.cpp): wall and CPU time, peak memory, the bytes a
// run adds, the cost's dependence on the data, instruction counts, and the
// throughput of a batch of granules run the way the README tells.
//
//   bench WORKDIR [PAIRS]
//
// WORKDIR receives the generated products (about 1.5 GB).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Sample {
    double wall_ms = 0;
    double cpu_ms = 0;
    long rss_kb = 0;
};

// Runs a command, its output discarded; wait4 gives its CPU time and the
// peak resident memory of the largest of its processes.
Sample timed(const std::vector<std::string>& command, int* status_out = nullptr) {
    std::vector<char*> argv;
    std::vector<std::string> copy = command;
    for (std::string& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (status_out) *status_out = status;
    Sample sample;
    sample.wall_ms = std::chrono::duration<double, std::milli>(end - start).count();
    sample.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                    (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    sample.rss_kb = usage.ru_maxrss;
    return sample;
}

int shell(const std::string& command) { return std::system(command.c_str()); }

long long sizeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// A fresh copy, synced, so that a run pays for its own writes only.
void freshCopy(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    {
        std::ofstream out(to, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
    }
    const int fd = open(to.c_str(), O_RDONLY);
    fsync(fd);
    close(fd);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.1f-%.1f", values.front(), values.back());
    return text;
}

template <class Get>
std::vector<double> field(const std::vector<Sample>& samples, Get get) {
    std::vector<double> values;
    for (const Sample& sample : samples) values.push_back(get(sample));
    return values;
}

// Instructions of a command and all its processes, counted by callgrind. A
// forked child inherits its parent's counts; dumping before each fork makes
// every instruction count once.
long long instructions(const std::vector<std::string>& command, const std::string& dir) {
    shell("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
    std::vector<std::string> traced = {"/usr/bin/valgrind", "--tool=callgrind", "--trace-children=yes",
                                       "--dump-before=*fork", "--callgrind-out-file=" + dir + "/cg.%p"};
    traced.insert(traced.end(), command.begin(), command.end());
    timed(traced);
    long long total = 0;
    if (DIR* listing = opendir(dir.c_str())) {
        while (dirent* entry = readdir(listing)) {
            if (std::string(entry->d_name).rfind("cg.", 0) != 0) continue;
            std::ifstream in(dir + "/" + entry->d_name);
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("summary: ", 0) == 0) total += std::atoll(line.c_str() + 9);
            }
        }
        closedir(listing);
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench WORKDIR [PAIRS]\n");
        return 2;
    }
    const std::string work = argv[1];
    const int pairs = argc > 2 ? std::atoi(argv[2]) : 11;
    const std::string tool = SWATHNOTE_BINARY;
    const std::string floor = FLOOR_BINARY;
    const std::string make_product = MAKE_PRODUCT_BINARY;
    const bool have_valgrind = access("/usr/bin/valgrind", X_OK) == 0;
    shell("mkdir -p '" + work + "'");

    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::printf("machine: %s, %ld cores; %d pairs per kind; 203 scans\n\n", host, sysconf(_SC_NPROCESSORS_ONLN),
                pairs);
    std::printf("%-9s %9s %12s %9s %12s %7s %9s %9s %9s %9s %9s %8s %8s %8s %7s\n", "kind", "size MB",
                "tool ms", "spread", "floor ms", "spread", "ratio", "tool cpu", "floor cpu", "tool KB",
                "floor KB", "+1st B", "+2nd B", "full/unw", "Ir rat");

    const char* kinds[] = {"MOD01", "MOD03", "MOD021KM", "MOD02HKM", "MOD02QKM"};
    for (const char* kind : kinds) {
        const std::string full = work + "/" + kind + ".full.hdf";
        const std::string unwritten = work + "/" + kind + ".unwritten.hdf";
        const std::string texts = work + "/" + kind + ".texts";
        const std::string copy = work + "/" + kind + ".run.hdf";
        if (sizeOf(full) < 0) shell("'" + make_product + "' " + kind + " 203 '" + full + "' --write-data");
        if (sizeOf(unwritten) < 0) shell("'" + make_product + "' " + kind + " 203 '" + unwritten + "'");

        // What a run writes, for the floor to write the same.
        freshCopy(full, copy);
        timed({tool, copy});
        const long long first = sizeOf(copy) - sizeOf(full);
        const long long converted = sizeOf(copy);
        timed({tool, copy});
        const long long second = sizeOf(copy) - converted;
        shell("rm -rf '" + texts + "' && mkdir -p '" + texts + "'");
        timed({floor, "--texts", copy, texts});

        // Each round runs the tool and the floor on the full product and the
        // tool on the unwritten one, in an order that turns from round to
        // round, so that a drift of the machine falls on all three alike.
        std::vector<Sample> tool_runs;
        std::vector<Sample> floor_runs;
        std::vector<Sample> unwritten_runs;
        std::vector<double> ratios;
        for (int round = 0; round < pairs; ++round) {
            Sample ours;
            Sample bare;
            Sample empty;
            for (int turn = 0; turn < 3; ++turn) {
                switch ((turn + round) % 3) {
                    case 0:
                        freshCopy(full, copy);
                        ours = timed({tool, copy});
                        break;
                    case 1:
                        freshCopy(full, copy);
                        bare = timed({floor, copy, texts});
                        break;
                    default:
                        freshCopy(unwritten, copy);
                        empty = timed({tool, copy});
                        break;
                }
            }
            tool_runs.push_back(ours);
            floor_runs.push_back(bare);
            unwritten_runs.push_back(empty);
            ratios.push_back(ours.wall_ms / bare.wall_ms);
        }

        double instruction_ratio = 0;
        if (have_valgrind) {
            freshCopy(full, copy);
            const long long ours = instructions({tool, copy}, work + "/cg");
            freshCopy(full, copy);
            const long long bare = instructions({floor, copy, texts}, work + "/cg");
            instruction_ratio = bare > 0 ? static_cast<double>(ours) / bare : 0;
        }

        const auto wall = [](const Sample& s) { return s.wall_ms; };
        const auto cpu = [](const Sample& s) { return s.cpu_ms; };
        long tool_rss = 0;
        long floor_rss = 0;
        for (const Sample& s : tool_runs) tool_rss = std::max(tool_rss, s.rss_kb);
        for (const Sample& s : floor_runs) floor_rss = std::max(floor_rss, s.rss_kb);
        std::printf("%-9s %9.1f %12.2f %9s %12.2f %7s %9.2f %9.2f %9.2f %9ld %9ld %8lld %8lld %8.2f %7.2f\n", kind,
                    sizeOf(full) / 1e6, median(field(tool_runs, wall)), spread(field(tool_runs, wall)).c_str(),
                    median(field(floor_runs, wall)), spread(field(floor_runs, wall)).c_str(), median(ratios),
                    median(field(tool_runs, cpu)), median(field(floor_runs, cpu)), tool_rss, floor_rss, first,
                    second, median(field(tool_runs, wall)) / median(field(unwritten_runs, wall)),
                    instruction_ratio);
        std::printf("%-9s ratio per pair:", "");
        for (double ratio : ratios) std::printf(" %.2f", ratio);
        std::printf("\n");
        shell("rm -f '" + copy + "'");
    }

    // A batch of small granules, run as the README tells: one run a granule,
    // as many at once as there are cores.
    const std::string batch = work + "/batch";
    shell("rm -rf '" + batch + "' && mkdir -p '" + batch + "'");
    const std::string seed = batch + "/seed.hdf";
    shell("'" + make_product + "' MOD021KM 2 '" + seed + "'");
    for (int i = 0; i < 500; ++i) freshCopy(seed, batch + "/granule" + std::to_string(i) + ".hdf");
    shell("rm -f '" + seed + "'");
    const auto start = std::chrono::steady_clock::now();
    shell("ls '" + batch + "'/granule*.hdf | xargs -P \"$(nproc)\" -n 1 '" + tool + "' > /dev/null");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("\nbatch: 500 small 1 km granules with xargs -P %ld: %.2f s, %.0f granules/s\n",
                sysconf(_SC_NPROCESSORS_ONLN), seconds, 500 / seconds);
    shell("rm -rf '" + batch + "'");
    return 0;
}
