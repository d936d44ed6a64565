// Writes the seed inputs of the fuzz targets, one directory a target, from
// what the tests make: the fixture builder's products (their bytes, their
// object index saved as a journal, their attributes), a run's manifest, the
// shipped templates and field lists, and the tests' small text cases.
// usage: make_fuzz_seeds OUT_DIR TEMPLATES_DIR

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "attributes/render.hpp"
#include "store/index.hpp"
#include "store/journal.hpp"
#include "tests/fixture/product_builder.hpp"
#include "store/journal_format.hpp"
#include "update/manifest.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace swathnote;

// One kind of product to make seeds for. `name` labels its seeds and begins the names of its
// template files, `kind` goes to the fixture builder, and `geodim` goes into the built-in token
// entry of its expand seeds.
struct Kind {
    const char* name;
    int kind;
    int32_t geodim;
};
constexpr Kind kKinds[] = {{"MOD01", fixture::kMod01, 1354},
                           {"MOD03", fixture::kMod03, 1354},
                           {"MOD021KM", fixture::kMod021km, 271},
                           {"MOD02HKM", fixture::kMod02hkm, 1354},
                           {"MOD02QKM", fixture::kMod02qkm, 1354}};

// Writes seeds as OUT_DIR/target/name and counts them. A name must be unique within its target,
// because a second seed of the same name replaces the first while both are counted.
class Seeds {
  public:
    explicit Seeds(fs::path out) : out_(std::move(out)) {}

    void add(const std::string& target, const std::string& name, const std::string& bytes) {
        const fs::path dir = out_ / target;
        fs::create_directories(dir);
        // Binary mode keeps the seed's bytes exact; several seeds hold carriage returns, zero
        // bytes or 0x1A on purpose.
        std::ofstream file(dir / name, std::ios::binary | std::ios::trunc);
        file << bytes;
        if (!file) throw std::runtime_error("cannot write " + (dir / name).string());
        ++written_;
    }
    int written() const { return written_; }

  private:
    fs::path out_;
    int written_ = 0;
};

// A file that cannot be opened gives an empty string and no error. The callers here therefore
// write the file first or test that it exists.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The product's bytes and the journal a run would save before storing.
void productSeeds(Seeds& seeds, const fs::path& scratch, const std::string& label,
                  const fixture::Product& product) {
    // The product goes through a real file because the builder writes to a path and the snapshot
    // is taken from a descriptor. The file is removed at the end; only the seeds stay.
    const fs::path path = scratch / (label + ".hdf");
    if (!fixture::write(path.string(), product)) throw std::runtime_error("cannot write " + path.string());
    const std::string bytes = readFile(path);
    seeds.add("object_index", label, bytes);
    seeds.add("objects", label, bytes);

    // The blocks themselves are not used. The call makes sure that the product has an object index
    // that can be found, so a broken fixture stops the program instead of becoming a seed.
    const auto blocks = store::indexBlocks(
        [&bytes](uint64_t offset, void* into, uint32_t length) {
            // The offset is tested first so that the subtraction cannot wrap below zero, and no
            // sum of offset and length is formed that could overflow. With 100 bytes, offset 98
            // and length 4, the test is 4 > 2 and the read is refused.
            if (offset > bytes.size() || length > bytes.size() - offset) return false;
            bytes.copy(static_cast<char*>(into), length, offset);
            return true;
        },
        bytes.size());
    if (!blocks) throw std::runtime_error("no object index in " + path.string());
    const int fd = open(path.c_str(), O_RDONLY);
    const auto journal = store::snapshotOf(fd);
    close(fd);
    if (!journal) throw std::runtime_error("no journal of " + path.string());
    seeds.add("journal", label, store::encodeJournal(*journal));
    fs::remove(path);
}

// Type, count and values, as the render target reads them.
std::string renderInput(const fixture::Attribute& attribute) {
    std::string input;
    // Low byte first, four bytes each, so the layout does not depend on the machine. A count of
    // 300 is written as 2C 01 00 00. The cast to unsigned keeps the shifts well defined for a
    // negative value.
    for (int i = 0; i < 4; ++i) input.push_back(static_cast<char>((static_cast<uint32_t>(attribute.type) >> (8 * i)) & 0xFF));
    for (int i = 0; i < 4; ++i) input.push_back(static_cast<char>((static_cast<uint32_t>(attribute.count) >> (8 * i)) & 0xFF));
    return input + attribute.bytes;
}

// What a first run on the product reports: its contents before the run, the
// four attributes, the swath's vgroups and the dimensions it named.
update::Manifest manifestOf(const fixture::Product& product) {
    // Datasets and globals come from the product, so they differ by kind. The attributes, vgroups
    // and dimensions below are fixed samples, the same for every kind.
    update::Manifest manifest;
    for (const fixture::Dataset& dataset : product.datasets) {
        manifest.datasets.push_back({dataset.name, dataset.type, {dataset.dims.begin(), dataset.dims.end()}});
    }
    for (const fixture::Attribute& global : product.globals) {
        manifest.globals.push_back({global.name, global.type, global.count});
    }
    manifest.attributes = {{"HDFEOSVersion", "HDFEOS_V2.6"},
                           {"StructMetadata.0", "GROUP=SwathStructure\nEND_GROUP=SwathStructure\nEND\n"},
                           {"CoreMetadata.0", "GROUP=INVENTORYMETADATA\nEND\n"},
                           {"ArchiveMetadata.0", "GROUP=ARCHIVEDMETADATA\nEND\n"}};
    const int32_t ndg = 720;  // DFTAG_NDG
    const int32_t vg = 1965;  // DFTAG_VG
    // Each entry is a reference, a name and its members as tag/ref pairs. The last vgroup holds
    // the three before it, by their references 3, 4 and 5.
    manifest.vgroups = {{3, "Geolocation Fields", {{ndg, 2}, {ndg, 3}}},
                        {4, "Data Fields", {{ndg, 5}, {ndg, 6}, {ndg, 7}}},
                        {5, "Swath Attributes", {}},
                        {2, "MODIS_SWATH_Type_L1B", {{vg, 3}, {vg, 4}, {vg, 5}}}};
    manifest.dimensions = {{"Latitude", 0, "10*nscans:MODIS_SWATH_Type_L1B"},
                           {"Latitude", 1, "Max_EV_frames:MODIS_SWATH_Type_L1B"}};
    return manifest;
}

// A template with the built-in tokens of the kind and the product's global
// attributes as the attribute source, in the expand target's layout.
std::string expandInput(const std::string& text, const Kind& kind, const fixture::Product& product) {
    // The entry starts with the record separator, which also ends the text. With a geodim of 271
    // it reads "n2,271". No 't' entry follows, so the expand target also checks that no built-in
    // token is left.
    std::string input = text + "\x1En2," + std::to_string(kind.geodim);
    for (const fixture::Attribute& global : product.globals) {
        // The literals are split because a hex escape takes every hex digit after it: written
        // together, the "a" would become part of the escape.
        input += "\x1E" "a" + global.name + "\x1F" +
                 attributes::renderValues(global.type, global.bytes, global.count);
    }
    return input;
}

void writeSeeds(Seeds& seeds, const fs::path& out, const fs::path& templates) {
    // The scratch directory lies inside the output directory, beside those of the targets, and
    // must be gone before the program ends.
    const fs::path scratch = out / "scratch";
    fs::create_directories(scratch);
    // A product with nothing in it covers the smallest file the builder makes.
    productSeeds(seeds, scratch, "no-datasets", fixture::Product{});

    // The input is the key, so an attribute that recurs with the same type, count and bytes gives
    // one seed. emplace keeps the first label and ignores later ones.
    std::map<std::string, std::string> render_inputs;  // one seed for each distinct input
    for (const Kind& kind : kKinds) {
        const fixture::Product product = fixture::productOf(kind.kind, 1);
        productSeeds(seeds, scratch, std::string(kind.name) + "-1-scan", product);
        seeds.add("manifest", kind.name, update::encodeManifest(manifestOf(product)));

        for (const fixture::Attribute& global : product.globals) {
            render_inputs.emplace(renderInput(global), std::string(kind.name) + "-" + global.name);
        }
        for (const fixture::Dataset& dataset : product.datasets) {
            for (const fixture::Attribute& attribute : dataset.attributes) {
                render_inputs.emplace(renderInput(attribute), dataset.name + "-" + attribute.name);
            }
        }
        for (const char* suffix : {".StructMetadata", ".CoreMetadata", ".ArchiveMetadata"}) {
            // A kind need not have every template; a missing one just gives no seed.
            const fs::path path = templates / (std::string(kind.name) + suffix);
            if (fs::exists(path)) seeds.add("expand", path.filename().string(), expandInput(readFile(path), kind, product));
        }
        const fs::path list = templates / (std::string(kind.name) + ".DataVGroup");
        if (fs::exists(list)) {
            seeds.add("field_list", list.filename().string(), readFile(list));
            seeds.add("text_mode", list.filename().string(), readFile(list));
        }
    }
    fs::remove_all(scratch);
    // The map is ordered by input, so the numbers follow the bytes and not the labels. They also
    // keep names apart when two different inputs have the same label, as when a dataset's
    // attribute differs between kinds.
    int n = 0;
    for (const auto& [input, label] : render_inputs) {
        std::string name = label;
        for (char& c : name) {
            // Attribute names can hold characters that do not belong in a file name, such as a
            // slash, which would point into another directory. "Latitude-units" becomes
            // "Latitude_units".
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        char number[16];
        std::snprintf(number, sizeof number, "%03d-", n++);
        seeds.add("render", number + name, input);
    }

    // The manifests above keep the default result. These two cover the other outcomes, and only
    // the second carries a refusal text.
    update::Manifest stopped;
    stopped.result = update::Result::NotStored;
    seeds.add("manifest", "not-stored", update::encodeManifest(stopped));
    update::Manifest refused;
    refused.result = update::Result::Refused;
    refused.refusal = "ERROR: p.hdf is left as it was: a refusal's line\n";
    seeds.add("manifest", "refused", update::encodeManifest(refused));
    // Encoded inspections and writable blocks are different records from a manifest, but they
    // share its seed directory.
    update::Inspection inspection;
    inspection.state = update::Inspection::State::NeedsRun;
    inspection.need = update::Inspection::Need::MissingFields;
    inspection.names = {"EV_1KM_RefSB", "Latitude"};
    seeds.add("manifest", "inspection", update::encodeInspection(inspection));
    store::Writable writable;
    writable.blocks = {{4, 2406}, {65000, 2406}};
    writable.from = 70000;
    seeds.add("manifest", "writable", store::encodeWritable(writable));

    // The text cases of the tests (tests/platform, tests/update/swath_test.cpp).
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"crlf", "a\r\nb\r\n"}, {"lone-cr", "a\rb\r"}, {"cr-cr-lf", "a\r\r\nb"},
        {"end-of-file", "ab\x1A" "cd"}, {"cr-before-end", "a\r\x1A\n"}, {"zero-byte", "a\0b"s},
        {"field-list-zero", "Band_250M\0junk\nEV_250_RefSB\n"s}, {"empty-lines", "Band_250M\n\nBand_250M\n"},
        {"open-last-line", "EV_250_RefSB\nBand_250M"},
    };
    // The texts with zero bytes carry the s suffix, since a plain literal would end at the first
    // zero when turned into a string. Each text serves both targets.
    for (const auto& [name, text] : texts) {
        seeds.add("text_mode", name, text);
        seeds.add("field_list", name, text);
    }

    // Placeholders as the expansion tests write them: adjacent, unclosed, a
    // lone "$", nested, and attributes that name themselves or each other.
    const std::vector<std::pair<std::string, std::string>> placeholders = {
        {"adjacent", "$(NSCANS)$(NSCANS)\x1En2,271"},
        {"unclosed", "a $(NSCANS\x1En2,271"},
        {"lone-dollar", "$ $( $)\x1En2,271"},
        {"nested-name", "$($(NSCANS))\x1En2,271\x1E" "a2\x1Fvalue"},
        {"self", "x$(A)y\x1E" "aA\x1F$(A)"},
        {"each-other", "$(A)\x1E" "aA\x1F<$(B)>\x1E" "aB\x1F[$(A)]"},
        {"doubling", "$(A)\x1E" "aA\x1F$(B)$(B)\x1E" "aB\x1F$(C)$(C)\x1E" "aC\x1F" "0123456789"},
        {"token-to-attribute", "$(T)\x1EtT\x1F$(A)\x1E" "aA\x1F" "done"},
        {"empty-attribute", "[$(E)]\x1E" "aE\x1F"},
    };
    // These are complete inputs, with their entries after the text. In "doubling" each level names
    // the next one twice, so a fully replaced text holds the ten digits of C four times, 40 bytes,
    // from a placeholder of four.
    for (const auto& [name, input] : placeholders) seeds.add("expand", name, input);
}

}  // namespace

// Exits with 2 for a wrong number of arguments, 1 when an exception stopped the work and 0 when
// every seed was written. After a failure the output directory can hold part of the seeds.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUT_DIR TEMPLATES_DIR\n", argv[0]);
        return 2;
    }
    try {
        const fs::path out = argv[1];
        // Clears the output so that no seed of an earlier run stays behind. OUT_DIR must therefore
        // be a directory of its own, and TEMPLATES_DIR must not lie inside it, since the templates
        // are read only after this.
        fs::remove_all(out);
        Seeds seeds(out);
        writeSeeds(seeds, out, argv[2]);
        std::printf("%d seeds in %s\n", seeds.written(), argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_fuzz_seeds: %s\n", error.what());
        return 1;
    }
    return 0;
}
