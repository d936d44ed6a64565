#pragma once
// What one bench works with: its directory, how many pairs of runs it times,
// the programs it runs, and where each product kind's files lie.

#include <optional>
#include <string>

namespace swathnote::bench {

class Progress;

// The product kinds, in the order of every table.
inline constexpr const char* kKinds[] = {"MOD01", "MOD03", "MOD021KM", "MOD02HKM", "MOD02QKM"};

struct Settings {
    std::string work;      // the generated products and the scratch files
    int pairs = 11;        // runs of each program on each product on disk
    int info_pairs = 5;    // runs on a product rewritten in place
    std::string tool;
    std::string floor;         // the bare library work, linked as the worker is
    std::string shared_floor;  // the same, loading the shared HDF4
    std::string make_product;  // the fixture builder
    bool have_callgrind = false;
    bool batch_only = false;  // --batch: the machine and the batch alone

    // The kind's product of 203 scans with its data written, and the same
    // with none.
    std::string fullOf(const char* kind) const;
    std::string unwrittenOf(const char* kind) const;
    // The copy a run converts, and the floor's texts of the kind.
    std::string copyOf(const char* kind) const;
    std::string textsOf(const char* kind) const;
};

// `bench WORKDIR [PAIRS] [--batch]`; nothing when WORKDIR is missing.
std::optional<Settings> settingsFrom(int argc, char** argv);

// Makes the products not already in the directory (which is made too).
void makeProducts(const Settings& settings, Progress& progress);

// The machine, its cores and how many pairs: the first line of the output.
void printMachine(const Settings& settings);

}  // namespace swathnote::bench
