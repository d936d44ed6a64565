// The whole tool on damaged products: copies of each kind of product with 1
// to 3 bytes changed in one region of their HDF4 structure (the object
// index, the vgroups, the vdata headers, the attributes' values), drawn from
// fixed seeds so that every run of the test makes the same copies. Each run
// must leave its product in one of two states: converted (exit 0, and the
// HDF4 library opens it with every dataset and global attribute it found
// before, and the four attributes a run writes as text), or, for any other
// exit, byte for byte as it was. In neither is a journal left.
//
// The library loops for ever on some damaged products, and allocates without
// end on others: the worker's own limits end those runs, the product left as
// it was, and they are counted apart. Each run has a time limit besides, far
// above the worker's CPU limit: a run that reaches it did not end within its
// limits, and is a failure (its process group is killed and the tool run once
// more, to tell whether the journal it left restores the product). A failing
// product is kept, with what it takes to run it again.
//
// Three layers of the worker stop a store on a damaged product: the screen
// of its vgroups before the store, the write guard that keeps the library's
// writes to what the journal holds, and the library's opening of the stored
// product afresh after it (worker/worker.cpp). Besides the run with all of
// them, the first products of each part are run once more with each layer
// alone (a test worker in the installed one's place, tests/workers), and the
// figures say which layer, or which other check, stopped each product. Where
// a layer alone cannot stop a damage, the product is counted apart, and only
// when it is left as that layer's limit explains: the verifying open alone
// cannot undo what the library wrote in place (libraryWroteInPlace).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/worker_limits.hpp"
#include "store/journal.hpp"
#include "store/journal_format.hpp"
#include "tests/tool/tool_test.hpp"
#include "tests/sweep/library_view.hpp"
#include "tests/sweep/limited_run.hpp"
#include "tests/sweep/mutation.hpp"

namespace swathnote::testing::sweep {
namespace {

// Products a kind and region: 400 of each kind, 2000 in all. A run of the
// sanitized build costs some twenty times the CPU of an ordinary one (the
// runtimes' start and the leak checks of the tool and its worker as they
// end: 0.3 to 0.6 s against 0.02 s), and takes a quarter of them: 100 of
// each kind.
// With one layer alone, a quarter of them: 100 of each kind, and 6 a part
// (24 of each kind) where every run is sanitized.
#ifdef SWEEP_SANITIZED
constexpr int kProducts = 25;
constexpr int kProductsOneLayer = 6;
constexpr int kSlower = 3;
#else
constexpr int kProducts = 100;
constexpr int kProductsOneLayer = 25;
constexpr int kSlower = 1;
#endif
constexpr int kScans = 2;
// Time limits, in seconds, of a run of the tool and of the library's reading
// of a product before the run and after it. A run takes a few hundredths of
// a second, a reading less; in the sanitized build a run takes some tenths
// (up to 1.4 s seen on a loaded machine). The library loops on about one
// product in a hundred here: in a run, until the worker's CPU limit ends it
// (platform/worker_limits.hpp), which a loaded machine may stretch to a few
// times that limit of wall time; in the test's own reading before the run,
// which only tells what the product held, for as long as it is let, so that
// limit is short. A reading after a run that reported success must end.
constexpr int kRunLimit = 6 * platform::kWorkerCpuSeconds * kSlower;
constexpr int kReadBeforeLimit = 1 * kSlower;
constexpr int kReadAfterLimit = 10 * kSlower;

// Which of the worker's limits ended a run, by the tool's line for it: "CPU
// time", "memory", or nullptr for neither.
const char* workerLimitOf(const ToolRun& run) {
    const auto says = [&run](const char* text) {
        return run.output.find(text) != std::string::npos || run.errors.find(text) != std::string::npos;
    };
    if (says("s of CPU time: it is damaged")) return "CPU time";
    if (says("MiB of memory to read")) return "memory";
    return nullptr;
}

// What stopped a run that did not convert its product, by the tool's last
// line for it.
enum class Stop {
    Screen,         // a vgroup naming what the index lacks, or running past its bytes
    Guard,          // a write the journal does not hold
    VerifyingOpen,  // the library could not store it, after the store: its fresh opening failed (or it did)
    ReadBack,       // the stored product, read back from the file, is not what the run recorded
    Limits,         // the worker's CPU time or memory
    Library,        // the library could not store it, before the store: it failed, or found it could not
    Holds,          // refused for what it holds: its objects' ends, the format's limits, its fields
    Other,          // not opened, or not a product the tool converts
};
constexpr int kStops = 8;

Stop stopOf(const ToolRun& run) {
    const auto says = [&run](const char* text) { return run.output.find(text) != std::string::npos; };
    if (workerLimitOf(run) != nullptr) return Stop::Limits;
    if (says(", which its index does not name; it is left as it was") || says(" runs past its ")) {
        return Stop::Screen;
    }
    if (says(" in place; it is left as it was")) return Stop::Guard;
    // After the store the worker has printed what it wrote. The worker's
    // failing (a signal) is told by the same line as the verifying open's
    // refusal, and is counted with it after the store.
    if (says(" is damaged: the HDF4 library could not store it;")) {
        return says(" \t:OK\n") ? Stop::VerifyingOpen : Stop::Library;
    }
    if (says(" could not be stored\n") || says(" could not be stored: they reached offset ")) return Stop::ReadBack;
    if (says(" is left as it was: ") || says(" is damaged or cut short: ")) return Stop::Holds;
    return Stop::Other;
}

// The layers of the worker a part's runs have: all of them, or one alone.
enum class Layers { All, ScreenAlone, GuardAlone, VerifyingOpenAlone };

const char* layersName(Layers layers) {
    switch (layers) {
        case Layers::All: return "all_layers";
        case Layers::ScreenAlone: return "screen_alone";
        case Layers::GuardAlone: return "guard_alone";
        case Layers::VerifyingOpenAlone: return "verifying_open_alone";
    }
    return "";
}

// The worker program with those layers: nullptr for the tool's own.
const char* workerOf(Layers layers) {
    switch (layers) {
        case Layers::All: return nullptr;
        case Layers::ScreenAlone: return SWATHNOTE_SCREEN_ALONE_WORKER;
        case Layers::GuardAlone: return SWATHNOTE_GUARD_ALONE_WORKER;
        case Layers::VerifyingOpenAlone: return SWATHNOTE_VERIFYING_OPEN_ALONE_WORKER;
    }
    return nullptr;
}

const int kKinds[] = {fixture::kMod01, fixture::kMod03, fixture::kMod021km, fixture::kMod02hkm, fixture::kMod02qkm};
const Region kRegions[] = {Region::Index, Region::Vgroups, Region::VdataHeaders, Region::AttributeValues};

struct Part {
    int kind;
    Region region;
    Layers layers;
};

std::string partName(const Part& part) { return std::string(shortName(part.kind)) + "_" + regionName(part.region); }

// The part's name among the figures and the kept products: the run with
// every layer keeps the part's own.
std::string runName(const Part& part) {
    return part.layers == Layers::All ? partName(part) : std::string(layersName(part.layers)) + "-" + partName(part);
}

void PrintTo(const Part& part, std::ostream* os) { *os << partName(part); }

std::vector<Part> parts(Layers layers) {
    std::vector<Part> all;
    for (const int kind : kKinds) {
        for (const Region region : kRegions) all.push_back({kind, region, layers});
    }
    return all;
}

// Where a store left `after` changed from `given` with every changed byte
// in place, below the product's former length and outside what its journal
// holds (the index blocks and the tail): a write there is one the library
// made to an object of the product's own, which only the write guard stops,
// and the rollback, which restores what the journal holds, cannot undo. The
// changed ranges, or nullopt when `after` is not left so.
std::optional<std::string> libraryWroteInPlace(const std::string& given, const std::string& after,
                                               const std::string& given_path) {
    if (after.size() != given.size() || after == given) return std::nullopt;
    const int fd = open(given_path.c_str(), O_RDONLY);
    const auto journal = fd < 0 ? std::nullopt : store::snapshotOf(fd);
    if (fd >= 0) close(fd);
    if (!journal) return std::nullopt;
    const store::Writable writable = store::writableOf(*journal);
    std::string ranges;
    for (size_t i = 0; i < given.size(); ++i) {
        if (given[i] == after[i]) continue;
        size_t end = i;
        while (end < given.size() && given[end] != after[end]) ++end;
        for (size_t j = i; j < end; ++j) {
            if (writable.holds(j, 1)) return std::nullopt;
        }
        ranges += (ranges.empty() ? "" : ", ") + std::to_string(end - i) + " bytes at offset " + std::to_string(i);
        i = end;
    }
    return ranges;
}

// The seed of the n-th product of a part: one range of seeds a part.
uint32_t seedOf(const Part& part, int n) {
    return static_cast<uint32_t>((part.kind * 10 + static_cast<int>(part.region)) * 1000 + n);
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

const char* const kTemplateParts[] = {".CoreMetadata", ".ArchiveMetadata", ".StructMetadata", ".DataVGroup"};

// The fixed text a metadata template begins with, before its first
// placeholder: what the attribute written from it begins with.
std::string fixedStart(const std::string& text) { return text.substr(0, text.find("$(")); }

struct Figures {
    int products = 0;
    int converted = 0;
    int refused = 0;
    int at_cpu_limit = 0;
    int at_memory_limit = 0;
    int timed_out = 0;
    int failures = 0;
    int outlived = 0;
    int stopped[kStops] = {};  // of the products refused byte-identical, and ended at the worker's limits
    std::string seeds[kStops];  // theirs, and the tool's last line for each
    int written_in_place = 0;  // left changed, as libraryWroteInPlace tells, by the verifying open alone
};

enum class State { Converted, AsItWas, Neither };

class MutationSweepTest : public ToolTest, public ::testing::WithParamInterface<Part> {
  protected:
    static void SetUpTestSuite() { adoptOrphans(); }

    void SetUp() override {
        ToolTest::SetUp();
        // The shipped templates: their placeholders read the product's
        // attributes, damaged ones among them.
        for (const auto& [name, text] : testTemplates()) removeTemplate(name);
        for (const int kind : kKinds) {
            for (const char* part : kTemplateParts) {
                const std::string name = std::string(shortName(kind)) + part;
                const std::string from = std::string(SWATHNOTE_TEMPLATE_DIR) + "/" + name;
                if (access(from.c_str(), R_OK) == 0) writeTemplate(name, readFile(from));
            }
        }
        if (const char* worker = workerOf(GetParam().layers)) copyFile(worker, toolDir() + "swathnote-worker");
        kept_ = std::string(SWEEP_KEPT_DIR) + "/" + runName(GetParam()) + "/";
        std::filesystem::remove_all(kept_);
        // A case that does not reach its end leaves no figures.
        std::filesystem::remove(std::string(SWEEP_FIGURES_DIR) + "/" + runName(GetParam()) + ".txt");
    }

    // Why the product at `path`, after a run, is not converted: the library
    // opens it, finds every dataset and global attribute of `before` as
    // they were, and the attributes a run writes as text; nullopt when it is.
    std::optional<std::string> notConverted(const std::string& path, int kind, const LibraryView& before) {
        const LibraryView after = viewThroughLibrary(path, kReadAfterLimit);
        if (after.reading != LibraryView::Reading::Done || !after.opened) return "the library: " + summary(after);
        std::string why;
        if (before.opened) {
            for (const auto& [name, shape] : before.datasets) {
                const auto found = after.datasets.find(name);
                if (found == after.datasets.end()) {
                    why += "dataset \"" + name + "\" is no longer found; ";
                } else if (!(found->second == shape)) {
                    why += "dataset \"" + name + "\" has another rank, size or number type; ";
                }
            }
            for (const auto& [name, attribute] : before.globals) {
                if (isRunAttribute(name)) continue;
                const auto found = after.globals.find(name);
                if (found == after.globals.end()) {
                    why += "global attribute \"" + name + "\" is no longer found; ";
                } else if (found->second.type != attribute.type || found->second.count != attribute.count) {
                    why += "global attribute \"" + name + "\" has type " + std::to_string(found->second.type) +
                           " and count " + std::to_string(found->second.count) + ", was " +
                           std::to_string(attribute.type) + " and " + std::to_string(attribute.count) + "; ";
                }
            }
        }
        for (const char* name : kRunAttributes) {
            const std::string attribute = name;
            const bool written = kind != fixture::kMod01 || attribute == "CoreMetadata.0" ||
                                 attribute == "ArchiveMetadata.0";
            const auto found = after.globals.find(attribute);
            if (!written) {
                if (found != after.globals.end() && before.globals.count(attribute) == 0) {
                    why += attribute + " was written to a Level-1A product; ";
                }
                continue;
            }
            if (found == after.globals.end()) {
                why += attribute + " is missing; ";
                continue;
            }
            const AttributeShape& value = found->second;
            if (value.type != DFNT_CHAR8 || value.count <= 0 || value.bytes.size() != static_cast<size_t>(value.count)) {
                why += attribute + " is not text (type " + std::to_string(value.type) + ", count " +
                       std::to_string(value.count) + "); ";
            } else if (attribute == "HDFEOSVersion") {
                if (value.bytes != "HDFEOS_V2.6") why += "HDFEOSVersion is \"" + value.bytes + "\"; ";
            } else {
                const std::string part = "." + attribute.substr(0, attribute.size() - 2);
                const std::string start = fixedStart(readFile(toolDir() + shortName(kind) + part));
                if (value.bytes.compare(0, start.size(), start) != 0) {
                    why += attribute + " does not begin as its template does; ";
                }
            }
        }
        if (!after.ended) why += "SDend failed; ";
        if (why.empty()) return std::nullopt;
        return why;
    }

    // Keeps a failing product: as the run was given it and as it was left,
    // with the tool, its worker and templates to run it again.
    std::string keep(uint32_t seed, const std::string& given, const std::string& path, const std::string& report) {
        mkdir(std::string(SWEEP_KEPT_DIR).c_str(), 0755);
        mkdir(kept_.c_str(), 0755);
        if (!exists(kept_ + "tools")) {
            mkdir((kept_ + "tools").c_str(), 0755);
            copyTool(kept_ + "tools/");
            copyFile(toolDir() + "swathnote-worker", kept_ + "tools/swathnote-worker");
            for (const int kind : kKinds) {
                for (const char* part : kTemplateParts) {
                    const std::string name = std::string(shortName(kind)) + part;
                    if (exists(toolDir() + name)) copyFile(toolDir() + name, kept_ + "tools/" + name);
                }
            }
        }
        const std::string stem = kept_ + "seed-" + std::to_string(seed);
        writeFile(stem + ".hdf", given);
        if (exists(path)) copyFile(path, stem + ".after.hdf");
        // A journal is bound to the file it was made beside: this copy is
        // for reading.
        const bool journal = exists(path + ".swathnote-journal");
        if (journal) copyFile(path + ".swathnote-journal", stem + ".journal");
        writeFile(stem + ".txt", report);
        return "kept in " + kept_ + ": seed-" + std::to_string(seed) + ".hdf as the run was given it, .after.hdf as " +
               "it was left" + (journal ? ", .journal the journal left beside it" : "") +
               ", .txt this report; to run it again: cp " + stem + ".hdf /tmp/product.hdf && " + kept_ +
               "tools/swathnote /tmp/product.hdf";
    }

    std::string kept_;
};

// The last line the tool printed, with its newline.
std::string lastLine(const std::string& output) {
    const size_t start = output.size() < 2 ? std::string::npos : output.rfind('\n', output.size() - 2);
    return start == std::string::npos ? output : output.substr(start + 1);
}

std::string describeRun(const LimitedRun& run) {
    std::string text = run.timed_out ? "killed at the test's time limit, " + std::to_string(kRunLimit) + " s"
                                     : "exit " + std::to_string(run.run.exit_code);
    if (run.run.signal != 0 && !run.timed_out) text += ", signal " + std::to_string(run.run.signal);
    if (run.outlived != 0) text += ", " + std::to_string(run.outlived) + " of its processes still running after it ended";
    text += "\n--- output ---\n" + run.run.output;
    if (!run.run.errors.empty()) text += "--- errors ---\n" + run.run.errors;
    return text;
}

TEST_P(MutationSweepTest, every_damaged_product_is_left_converted_or_as_it_was) {
    const Part part = GetParam();
    const std::string clean_path = dir() + "clean.hdf";
    ASSERT_TRUE(fixture::write(clean_path, fixture::productOf(part.kind, kScans)));
    const std::string clean = readFile(clean_path);
    const std::vector<Target> targets = targetsOf(part.region, clean, clean_path);
    ASSERT_FALSE(targets.empty()) << "no bytes of region " << regionName(part.region);

    const std::string path = dir() + "product.hdf";
    const std::string journal = path + ".swathnote-journal";
    // The one layer alone that lets the library write in place, among the
    // product's own objects: the screen refuses the products it would do
    // that to, and the guard stops the write.
    const bool unguarded = part.layers == Layers::VerifyingOpenAlone;
    Figures figures;
    const int products = part.layers == Layers::All ? kProducts : kProductsOneLayer;
    for (int n = 0; n < products; ++n) {
        const uint32_t seed = seedOf(part, n);
        std::string given = clean;
        const std::string mutation = describe(mutate(given, targets, seed));
        unlink(journal.c_str());
        writeFile(path, given);
        if (unguarded) writeFile(dir() + "given.hdf", given);
        const LibraryView before = viewThroughLibrary(path, kReadBeforeLimit);

        LimitedRun last = runWithin(options(), {path}, kRunLimit);
        std::string runs = "run: " + describeRun(last);
        int outlived = last.outlived;
        const bool timed_out = last.timed_out;
        if (timed_out && exists(journal)) {
            // The next run restores the product from the journal first.
            last = runWithin(options(), {path}, kRunLimit);
            runs += "\nrun again: " + describeRun(last);
            outlived += last.outlived;
        }

        // How the last run left the product.
        const bool killed = last.timed_out;
        const bool journal_left = exists(journal);
        std::string why;
        std::string in_place;
        State state = State::Neither;
        const char* const limit = timed_out ? nullptr : workerLimitOf(last.run);
        const bool at_limit = limit != nullptr;
        if (!killed && last.run.exit_code == 0) {
            const auto not_converted = notConverted(path, part.kind, before);
            if (not_converted) {
                why = "exit 0, but the product is not one the library opens as converted: " + *not_converted;
            } else {
                state = State::Converted;
            }
            if (journal_left) why += std::string(why.empty() ? "" : "; ") + "a journal was left beside the product";
        } else if (readFile(path) == given) {
            state = State::AsItWas;
            // A killed run may leave its journal; one that ended may not.
            if (journal_left && !killed) why = "the product is as it was, but a journal was left beside it";
        } else if (const auto not_converted = notConverted(path, part.kind, before); killed && !journal_left &&
                                                                                     !not_converted) {
            // Killed after its store was whole and its journal gone.
            state = State::Converted;
        } else if (const auto ranges = !unguarded || killed || journal_left
                                           ? std::nullopt
                                           : libraryWroteInPlace(given, readFile(path), dir() + "given.hdf");
                   ranges) {
            // What the verifying open alone cannot undo.
            in_place = *ranges;
        } else {
            why = (killed ? std::string("killed at the test's time limit") : "exit " + std::to_string(last.run.exit_code)) +
                  ", but the product was changed" + (journal_left ? ", its journal left beside it" : "") +
                  " (as converted: " + not_converted.value_or("whole") + ")";
        }
        if (timed_out) {
            why += (why.empty() ? "" : "; ") + std::string("the run did not end within its limits: killed at the ") +
                   "test's time limit of " + std::to_string(kRunLimit) + " s";
        }
        if (at_limit && state != State::AsItWas) {
            why += (why.empty() ? "" : "; ") + std::string("the worker's limits ended the run, which must leave ") +
                   "the product as it was";
        }
        if (outlived != 0) {
            why += (why.empty() ? "" : "; ") + std::to_string(outlived) +
                   " process(es) of a run were still running after its tool ended, and were killed";
        }

        ++figures.products;
        figures.timed_out += timed_out ? 1 : 0;
        figures.outlived += outlived;
        if (!why.empty()) {
            ++figures.failures;
            const std::string report = std::string(shortName(part.kind)) + ", region " + regionName(part.region) +
                                       ", seed " + std::to_string(seed) + ", " + mutation + "\nbefore the run, " +
                                       summary(before) + "\n" + why + "\n" + runs;
            ADD_FAILURE() << report << "\n" << keep(seed, given, path, report);
        } else if (!in_place.empty()) {
            ++figures.written_in_place;
            std::printf("left changed in place, where the journal holds nothing (%s): %s %s %s seed %u, %s; "
                        "the tool's last line: %s",
                        in_place.c_str(), layersName(part.layers), shortName(part.kind), regionName(part.region), seed,
                        mutation.c_str(), lastLine(last.run.output).c_str());
        } else if (at_limit) {
            ++(std::string(limit) == "memory" ? figures.at_memory_limit : figures.at_cpu_limit);
            ++figures.stopped[static_cast<int>(Stop::Limits)];
        } else if (state == State::Converted) {
            ++figures.converted;
        } else {
            ++figures.refused;
            const int stop = static_cast<int>(stopOf(last.run));
            ++figures.stopped[stop];
            figures.seeds[stop] += "  seed " + std::to_string(seed) + ": " + lastLine(last.run.output);
        }
        if (at_limit) {
            std::printf("ended at the worker's limit of %s: %s %s seed %u, %s; the test's own reading before it: %s\n",
                        limit, shortName(part.kind), regionName(part.region), seed, mutation.c_str(),
                        summary(before).c_str());
        }
    }

    std::string stopped;
    for (const int count : figures.stopped) stopped += " " + std::to_string(count);
    const char* const kStopNames[kStops] = {"the screen",
                                            "the write guard",
                                            "the verifying open (or the library failing after the store)",
                                            "the read-back",
                                            "the worker's limits",
                                            "the library, before the store",
                                            "refused for what it holds",
                                            "not opened, or not a MODIS product"};
    for (int stop = 0; stop < kStops; ++stop) {
        if (figures.stopped[stop] == 0 || stop == static_cast<int>(Stop::Limits)) continue;
        std::printf("%s, %s %s: stopped by %s:\n%s", layersName(part.layers), shortName(part.kind),
                    regionName(part.region), kStopNames[stop], figures.seeds[stop].c_str());
    }
    const std::string line = std::string(layersName(part.layers)) + " " + shortName(part.kind) + " " +
                             regionName(part.region) + ": products " +
                             std::to_string(figures.products) + ", converted " + std::to_string(figures.converted) +
                             ", refused byte-identical " + std::to_string(figures.refused) +
                             ", ended at the worker's CPU limit " + std::to_string(figures.at_cpu_limit) +
                             ", at its memory limit " + std::to_string(figures.at_memory_limit) + ", timed out " +
                             std::to_string(figures.timed_out) + ", failures " + std::to_string(figures.failures) +
                             ", processes outliving their tool " + std::to_string(figures.outlived) +
                             "; stopped by the screen, the guard, the verifying open, the read-back, the worker's " +
                             "limits, the library before the store, for what it holds, otherwise:" + stopped +
                             "; left changed in place " + std::to_string(figures.written_in_place);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    RecordProperty("figures", line);
    // For the summary over every part (tests/sweep/figures.sh).
    mkdir(std::string(SWEEP_FIGURES_DIR).c_str(), 0755);
    std::ofstream(std::string(SWEEP_FIGURES_DIR) + "/" + runName(part) + ".txt")
        << layersName(part.layers) << " " << shortName(part.kind) << " " << regionName(part.region) << " "
        << figures.products << " " << figures.converted << " " << figures.refused << " " << figures.at_cpu_limit
        << " " << figures.at_memory_limit << " " << figures.timed_out << " " << figures.failures << " "
        << figures.outlived << stopped << " " << figures.written_in_place << "\n";
}

// CTest names each case by PrintTo: ".../MOD01_index", and with one layer
// alone "ScreenAlone/.../MOD01_index".
INSTANTIATE_TEST_SUITE_P(Parts, MutationSweepTest, ::testing::ValuesIn(parts(Layers::All)));
INSTANTIATE_TEST_SUITE_P(ScreenAlone, MutationSweepTest, ::testing::ValuesIn(parts(Layers::ScreenAlone)));
INSTANTIATE_TEST_SUITE_P(GuardAlone, MutationSweepTest, ::testing::ValuesIn(parts(Layers::GuardAlone)));
INSTANTIATE_TEST_SUITE_P(VerifyingOpenAlone, MutationSweepTest, ::testing::ValuesIn(parts(Layers::VerifyingOpenAlone)));

}  // namespace
}  // namespace swathnote::testing::sweep
