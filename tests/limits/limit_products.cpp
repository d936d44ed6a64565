#include "tests/limits/limit_products.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "tests/support/hdfeos.hpp"

#include <vector>

#include "hdf/scoped_id.hpp"
#include "store/journal.hpp"
#include "store/room.hpp"
#include "tests/support/tool_run.hpp"

namespace swathnote::testing {

namespace {

constexpr char kPadding[] = "padding";

}  // namespace

bool writePadded(const std::string& path, const fixture::Product& product, uint32_t padding) {
    if (!fixture::write(path, product)) return false;
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_RDWR)};
    if (!sd.valid() || SDsetfillmode(sd.id(), SD_NOFILL) == hdf::kFail) return false;
    int32 dims[] = {static_cast<int32>(padding)};
    hdf::SdDataset data{SDcreate(sd.id(), kPadding, DFNT_UINT8, 1, dims)};
    int32 start[] = {dims[0] - 1};
    int32 edge[] = {1};
    uint8 last = 1;
    if (!data.valid() || SDwritedata(data.id(), start, nullptr, edge, &last) == hdf::kFail) return false;
    return data.end() && sd.end();
}

std::optional<uint64_t> objectsEnd(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const auto snapshot = store::snapshotOf(fd);
    close(fd);
    const auto room = snapshot ? store::roomOf(snapshot->saved) : std::nullopt;
    if (!room) return std::nullopt;
    return room->end;
}

bool prepareEndingAt(const std::string& path, uint64_t end, const Prepare& prepare) {
    constexpr uint32_t kTrial = 1;
    if (!prepare(path, kTrial)) return false;
    const auto trial = objectsEnd(path);
    if (!trial || *trial - kTrial > end || end - (*trial - kTrial) > 0x7FFFFFFF) return false;
    const auto padding = static_cast<uint32_t>(end - (*trial - kTrial));
    return prepare(path, padding) && objectsEnd(path) == end;
}

namespace {

// A tag of the range HDF4 leaves to users: no reader looks at it.
constexpr uint16 kUnknownTag = 0x8001;

std::optional<store::Room> roomOfFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const auto snapshot = store::snapshotOf(fd);
    close(fd);
    return snapshot ? store::roomOf(snapshot->saved) : std::nullopt;
}

bool addObjects(const std::string& path, uint32_t count, uint32_t length) {
    hdf::HFile file{Hopen(path.c_str(), DFACC_RDWR, 0)};
    if (!file.valid()) return false;
    const std::vector<uint8> bytes(length, 0);
    for (uint32_t i = 0; i < count; ++i) {
        const uint16 ref = Hnewref(file.id());
        if (ref == 0 || Hputelement(file.id(), kUnknownTag, ref, bytes.data(), static_cast<int32>(length)) == hdf::kFail) {
            return false;
        }
    }
    return file.end();
}

}  // namespace

bool addUnknownObject(const std::string& path, uint32_t length) { return addObjects(path, 1, length); }

bool fillFreeDescriptors(const std::string& path) {
    const auto room = roomOfFile(path);
    return room && addObjects(path, room->free_slots, 1) && roomOfFile(path)->free_slots == 0;
}

namespace {

std::optional<uint32_t> referencesOfFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const auto snapshot = store::snapshotOf(fd);
    close(fd);
    if (!snapshot) return std::nullopt;
    return store::referencesInUse(snapshot->saved);
}

}  // namespace

bool useReferences(const std::string& path, uint32_t references) {
    const auto used = referencesOfFile(path);
    if (!used || *used > references) return false;
    if (!addObjects(path, references - *used, 1)) return false;
    return referencesOfFile(path) == references;
}

SparseContents sparseContents(const std::string& path) {
    SparseContents contents;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return contents;
    const off_t length = lseek(fd, 0, SEEK_END);
    contents.length = length < 0 ? 0 : static_cast<uint64_t>(length);
    off_t at = 0;
    while (at < length) {
        const off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0) break;
        off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0) hole = length;
        std::string bytes(static_cast<size_t>(hole - data), '\0');
        if (pread(fd, bytes.data(), bytes.size(), data) != static_cast<ssize_t>(bytes.size())) break;
        contents.data.emplace(static_cast<uint64_t>(data), std::move(bytes));
        at = hole;
    }
    close(fd);
    return contents;
}

std::string hdf4Reads(const std::string& path) {
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    int32 datasets = 0;
    int32 globals = 0;
    if (!sd.valid() || SDfileinfo(sd.id(), &datasets, &globals) == hdf::kFail) return "SDstart or SDfileinfo fails";
    for (int32 i = 0; i < globals; ++i) {
        char name[H4_MAX_NC_NAME + 1] = {};
        int32 type = 0;
        int32 count = 0;
        if (SDattrinfo(sd.id(), i, name, &type, &count) == hdf::kFail) return "SDattrinfo fails";
        std::vector<char> values(static_cast<size_t>(count) * static_cast<size_t>(DFKNTsize(type)) + 1);
        if (SDreadattr(sd.id(), i, values.data()) == hdf::kFail) return std::string("SDreadattr fails: ") + name;
    }
    hdf::VFile file(path.c_str(), DFACC_READ);
    if (!file.valid()) return "Hopen or Vstart fails";
    for (int32 ref = Vgetid(file.id(), -1); ref != hdf::kFail; ref = Vgetid(file.id(), ref)) {
        hdf::Vgroup vgroup{Vattach(file.id(), ref, "r")};
        if (!vgroup.valid() || Vntagrefs(vgroup.id()) == hdf::kFail) return "vgroup " + std::to_string(ref);
    }
    return {};
}

std::string hdfEosReads(const std::string& path, const std::string& swath) {
    int32 length = 0;
    const int32 swaths = SWinqswath(path.c_str(), nullptr, &length);
    if (swaths < 0) return "SWinqswath fails";
    if (swath.empty()) return swaths == 0 ? std::string() : "a swath where there is none";
    std::vector<char> names(static_cast<size_t>(length) + 1);
    if (SWinqswath(path.c_str(), names.data(), &length) != 1 || swath != names.data()) {
        return "swaths: " + std::string(names.data());
    }
    SwFile file{SWopen(path.c_str(), DFACC_READ)};
    if (!file.valid()) return "SWopen fails";
    SwSwath attached{SWattach(file.id(), swath.c_str())};
    if (!attached.valid()) return "SWattach fails";
    int32 size = 0;
    const int32 geo = SWnentries(attached.id(), HDFE_NENTGFLD, &size);
    const int32 data = SWnentries(attached.id(), HDFE_NENTDFLD, &size);
    if (geo <= 0 || data <= 0) return "fields: " + std::to_string(geo) + " geolocation, " + std::to_string(data) + " data";
    return {};
}

std::string gdalReads(const std::string& path) {
    ToolOptions options;
    options.binary = GDALINFO;
    options.environment = {{"GDAL_PAM_ENABLED", "NO"}};
    const ToolRun info = runTool(options, {path});
    if (info.exit_code != 0 || info.errors.find("ERROR") != std::string::npos) {
        return "gdalinfo: exit " + std::to_string(info.exit_code) + ": " + info.errors;
    }
    return {};
}

}  // namespace swathnote::testing
