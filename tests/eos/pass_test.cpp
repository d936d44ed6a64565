// A whole pass converted (tests/fixture/pass.hpp: MOD01, MOD03, MOD021KM,
// MOD02HKM, MOD02QKM of one granule over Iberia, the Arctic or the
// Antarctic): each product, read through its own swath as users read it,
// puts the scene's marker cloud where the scene has it, within a pixel of
// its resolution; the Level-1B geolocation is MOD03's wherever the dimension
// maps say; and the ECS metadata of every product describes that
// geolocation.
//
// The marker is found in each product's band 1 alone (its brightest pixel,
// refined to the top of a parabola through its neighbours), and placed on
// the Earth twice: through the HDF-EOS2 library (the fields and dimension
// maps it reports, with the products' fractional offsets, the geolocation
// interpolated within the pixel's scan), which must put it within a quarter
// of a pixel; and through GDAL's geolocation arrays (gdaltransform -geoloc),
// which know no fractional offsets and interpolate across the scans' bow
// tie too, within a pixel. In MOD03 the marker is the 1 km pixel where
// MOD021KM shows it.

#include "tests/eos/odl.hpp"
#include "tests/eos/swath_products.hpp"
#include "tests/fixture/pass.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <tuple>

namespace swathnote::testing {
namespace {

// Enough for the marker of every place to lie well inside the granule.
constexpr int kScans = 32;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
constexpr char kL1bSwath[] = "MODIS_SWATH_Type_L1B";
constexpr char kGeoSwath[] = "MODIS_Swath_Type_GEO";

struct Case {
    const char* label;
    fixture::Granule granule;
};
const Case kTerraCases[] = {
    {"Terra over Iberia", {fixture::Platform::Terra, fixture::Place::Iberia, kScans}},
    {"Terra over the Arctic", {fixture::Platform::Terra, fixture::Place::Arctic, kScans}},
    {"Terra over the Antarctic", {fixture::Platform::Terra, fixture::Place::Antarctic, kScans}},
};
// Aqua's day side runs northwards: the first line is the southern one and
// frames run east to west.
const Case kAquaCases[] = {
    {"Aqua over Iberia", {fixture::Platform::Aqua, fixture::Place::Iberia, kScans}},
    {"Aqua over the Antarctic", {fixture::Platform::Aqua, fixture::Place::Antarctic, kScans}},
};

struct Vec {
    double x, y, z;
};
Vec vecOf(fixture::LatLon p) {
    const double la = p.latitude * kDegree, lo = p.longitude * kDegree;
    return {std::cos(la) * std::cos(lo), std::cos(la) * std::sin(lo), std::sin(la)};
}
fixture::LatLon latLonOf(Vec v) {
    const double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {std::asin(v.z / n) / kDegree, std::atan2(v.y, v.x) / kDegree};
}

double km(fixture::LatLon a, fixture::LatLon b) {
    const Vec u = vecOf(a), v = vecOf(b);
    const double c = u.x * v.x + u.y * v.y + u.z * v.z;
    return 6371.0 * std::acos(std::clamp(c, -1.0, 1.0));
}

// A field of a swath, or band `band` of it, as the HDF-EOS2 library reads it.
struct Grid {
    std::vector<std::string> dims;  // slowest first, the band dimension dropped
    int32 rows = 0, columns = 0;
    std::vector<double> values;
    double at(int32 row, int32 column) const {
        return values[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) +
                      static_cast<std::size_t>(column)];
    }
};

template <class T>
void widen(const std::string& bytes, std::vector<double>& out) {
    out.resize(bytes.size() / sizeof(T));
    for (std::size_t i = 0; i < out.size(); ++i) {
        T v;
        std::memcpy(&v, bytes.data() + i * sizeof(T), sizeof(T));
        out[i] = static_cast<double>(v);
    }
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> parts;
    std::istringstream in(list);
    for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
    return parts;
}

Grid readField(const std::string& path, const char* swath, const std::string& field, int band = -1) {
    Grid g;
    SwFile file{SWopen(path.c_str(), DFACC_READ)};
    SwSwath sw{file.valid() ? SWattach(file.id(), swath) : hdf::kFail};
    EXPECT_TRUE(sw.valid()) << path;
    if (!sw.valid()) return g;
    int32 rank = 0, type = 0;
    int32 dims[H4_MAX_VAR_DIMS] = {};
    std::vector<char> names(HDFE_DIMBUFSIZE, '\0');
    EXPECT_NE(SWfieldinfo(sw.id(), field.c_str(), &rank, dims, &type, names.data()), hdf::kFail) << field;
    std::vector<std::string> dim_names = split(names.data());
    std::vector<int32> start(static_cast<std::size_t>(rank), 0), edge(dims, dims + rank);
    if (band >= 0) {
        start[0] = band;
        edge[0] = 1;
        dim_names.erase(dim_names.begin());
    }
    EXPECT_EQ(dim_names.size(), 2u) << field;
    if (dim_names.size() != 2) return g;
    g.dims = dim_names;
    g.rows = edge[edge.size() - 2];
    g.columns = edge.back();
    std::string bytes(static_cast<std::size_t>(g.rows) * static_cast<std::size_t>(g.columns) *
                          static_cast<std::size_t>(DFKNTsize(type)),
                      '\0');
    EXPECT_NE(SWreadfield(sw.id(), field.c_str(), start.data(), nullptr, edge.data(), bytes.data()), hdf::kFail)
        << field;
    switch (type) {
    case DFNT_FLOAT32: widen<float32>(bytes, g.values); break;
    case DFNT_UINT16: widen<uint16>(bytes, g.values); break;
    case DFNT_INT16: widen<int16>(bytes, g.values); break;
    case DFNT_UINT8: widen<uint8>(bytes, g.values); break;
    default: ADD_FAILURE() << field << " has type " << type;
    }
    return g;
}

// Where a data dimension's index lies on its geolocation dimension:
// geolocation index = (index - offset) / increment, the offset being the
// dimension map's and the product's fractional offset of that dimension
// (HDFEOS_FractionalOffset_<dimension>_<swath>); a dimension the
// geolocation shares maps to itself.
struct Map {
    double offset = 0;
    double increment = 1;
};

Map mapOf(const std::string& path, const char* swath, const std::string& geo, const std::string& data) {
    Map m;
    if (geo == data) return m;
    SwFile file{SWopen(path.c_str(), DFACC_READ)};
    SwSwath sw{SWattach(file.id(), swath)};
    int32 offset = 0, increment = 0;
    EXPECT_NE(SWmapinfo(sw.id(), geo.c_str(), data.c_str(), &offset, &increment), hdf::kFail) << geo << "/" << data;
    m.offset = offset;
    m.increment = increment;
    const auto fraction = globalAttribute(path, "HDFEOS_FractionalOffset_" + data + "_" + swath);
    if (fraction && fraction->type == DFNT_FLOAT32 && fraction->count == 1) {
        float32 v = 0;
        std::memcpy(&v, fraction->bytes.data(), sizeof v);
        m.offset += v;
    }
    return m;
}

// A product's geolocation as the library gives it, and where it puts a
// (fractional) pixel of a data field of `data_rows` lines: between the
// geolocation samples of the pixel's own scan, as the bow tie requires.
struct Geolocation {
    Grid latitude, longitude;
    Map lines, frames;
    int32 data_rows = 0;

    fixture::LatLon at(double line, double frame) const {
        const int32 geo_per_scan = latitude.rows / kScans;
        const double data_per_scan = static_cast<double>(data_rows) / kScans;
        const int32 scan = std::clamp(static_cast<int32>(std::floor(line / data_per_scan)), 0, kScans - 1);
        const double row = (line - lines.offset) / lines.increment;
        const double column = (frame - frames.offset) / frames.increment;
        const int32 r0 = std::clamp(static_cast<int32>(std::floor(row)), scan * geo_per_scan,
                                    scan * geo_per_scan + geo_per_scan - 2);
        const int32 c0 = std::clamp(static_cast<int32>(std::floor(column)), 0, latitude.columns - 2);
        const double t = row - r0, u = column - c0;
        Vec sum{0, 0, 0};
        const auto add = [&](int32 r, int32 c, double w) {
            const Vec v = vecOf({latitude.at(r, c), longitude.at(r, c)});
            sum = {sum.x + w * v.x, sum.y + w * v.y, sum.z + w * v.z};
        };
        add(r0, c0, (1 - t) * (1 - u));
        add(r0 + 1, c0, t * (1 - u));
        add(r0, c0 + 1, (1 - t) * u);
        add(r0 + 1, c0 + 1, t * u);
        return latLonOf(sum);
    }
};

Geolocation geolocationOf(const std::string& path, const char* swath, const Grid& data) {
    Geolocation g;
    g.latitude = readField(path, swath, "Latitude");
    g.longitude = readField(path, swath, "Longitude");
    g.data_rows = data.rows;
    if (g.latitude.dims.size() == 2 && data.dims.size() == 2) {
        g.lines = mapOf(path, swath, g.latitude.dims[0], data.dims[0]);
        g.frames = mapOf(path, swath, g.latitude.dims[1], data.dims[1]);
    }
    return g;
}

// The brightest pixel of a band, and the top of a parabola through it and
// its neighbours along the frame and, within its scan, across the lines.
struct Spot {
    int32 line = 0, frame = 0;
    double line_at = 0, frame_at = 0;
};

double vertex(double before, double here, double after) {
    const double curve = before - 2 * here + after;
    return curve < 0 ? 0.5 * (before - after) / curve : 0.0;
}

Spot brightestOf(const Grid& band) {
    Spot s;
    double best = -1;
    for (int32 r = 0; r < band.rows; ++r) {
        for (int32 c = 0; c < band.columns; ++c) {
            const double v = band.at(r, c);
            if (v > best && v != 65535) {
                best = v;
                s.line = r;
                s.frame = c;
            }
        }
    }
    s.frame_at = s.frame;
    if (s.frame > 0 && s.frame + 1 < band.columns)
        s.frame_at += vertex(band.at(s.line, s.frame - 1), best, band.at(s.line, s.frame + 1));
    const int32 per_scan = band.rows / kScans;
    const int32 first = s.line / per_scan * per_scan;
    const int32 middle = std::clamp(s.line, first + 1, first + per_scan - 2);
    s.line_at = middle + vertex(band.at(middle - 1, s.frame), band.at(middle, s.frame), band.at(middle + 1, s.frame));
    return s;
}

ToolRun gdal(const std::vector<std::string>& args) {
    ToolOptions options;
    options.binary = "/bin/sh";
    options.environment = {{"GDAL_PAM_ENABLED", "NO"}};
    return runTool(options, args);
}

// Where GDAL's geolocation arrays put a (fractional) pixel of a subdataset,
// through gdaltransform -geoloc. GDAL 3.6's HDF4 driver leaves the arrays in
// GDAL's default convention, a sample at the top-left corner of its pixel,
// while the products' samples are pixel centres: GDAL's image coordinates
// (frame, line) are where it puts the centre of pixel (line, frame).
fixture::LatLon gdalPlaces(const std::string& subdataset, double line, double frame) {
    char point[64];
    std::snprintf(point, sizeof point, "%.4f %.4f", frame, line);
    const ToolRun run = gdal({"-c", "echo \"$2\" | exec \"$3\" -geoloc \"$1\"", "sh", subdataset, point, GDALTRANSFORM});
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    fixture::LatLon p{NAN, NAN};
    EXPECT_EQ(std::sscanf(run.output.c_str(), "%lf %lf", &p.longitude, &p.latitude), 2) << run.output << run.errors;
    return p;
}

std::string subdatasetOf(const std::string& path, const char* swath, const char* field) {
    return std::string("HDF4_EOS:EOS_SWATH:\"") + path + "\":" + swath + ":" + field;
}

// The size of a pixel of the grid with `per_km` samples a kilometre at
// (line, frame): the larger of its steps along the scan and across the
// lines, as the fixture's model lays them.
double pixelKm(const fixture::Swath& model, int per_km, int32 line, int32 frame) {
    const int32 per_scan = fixture::kLinesPerScan * per_km;
    const int32 other = line % per_scan == per_scan - 1 ? line - 1 : line + 1;
    const fixture::LatLon here = model.pixel(per_km, line, frame);
    return std::max(km(here, model.pixel(per_km, line, frame + 1)), km(here, model.pixel(per_km, other, frame)));
}

std::string where(fixture::LatLon p) {
    char text[64];
    std::snprintf(text, sizeof text, "%.5f %s %.5f %s", std::fabs(p.latitude), p.latitude < 0 ? "S" : "N",
                  std::fabs(p.longitude), p.longitude < 0 ? "W" : "E");
    return text;
}

// The products of a pass, by kind; removed at the end of the case (over
// 150 MB each pass).
struct PassFiles : std::map<int, std::string> {
    PassFiles() = default;
    PassFiles(const PassFiles&) = delete;
    PassFiles& operator=(const PassFiles&) = delete;
    PassFiles(PassFiles&&) = default;
    ~PassFiles() {
        for (const auto& [kind, path] : *this) std::remove(path.c_str());
    }
};

// The pass's products written and converted by `convert`.
template <class Convert>
PassFiles convertedPass(const fixture::Granule& granule, const std::string& dir, Convert convert) {
    PassFiles paths;
    const std::vector<std::string> written = fixture::writePass(granule, dir);
    EXPECT_EQ(written.size(), std::size(fixture::kPassKinds));
    for (int kind : fixture::kPassKinds) {
        const std::string name = fixture::granuleName(granule, kind);
        for (const std::string& path : written)
            if (path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0)
                paths[kind] = path;
        EXPECT_EQ(paths.count(kind), 1u) << name;
        const ToolRun result = convert(paths[kind]);
        EXPECT_EQ(result.exit_code, 0) << paths[kind] << "\n" << result.output << result.errors;
        EXPECT_EQ(result.output.find("WARNING"), std::string::npos) << result.output;
    }
    return paths;
}

struct BandProduct {
    int kind;
    const char* field;  // holds band 1 first
    int per_km;
};
constexpr BandProduct kBandProducts[] = {{fixture::kMod021km, "EV_250_Aggr1km_RefSB", 1},
                                         {fixture::kMod02hkm, "EV_250_Aggr500_RefSB", 2},
                                         {fixture::kMod02qkm, "EV_250_RefSB", 4}};

void expectTheMarkerWhereTheSceneHasIt(const Case& c, const std::map<int, std::string>& paths) {
    SCOPED_TRACE(c.label);
    const fixture::Swath model(c.granule);
    const fixture::LatLon marker = fixture::sceneMarker(c.granule.place);
    std::printf("%s: the scene's marker at %s\n", c.label, where(marker).c_str());
    Spot at_1km;
    for (const BandProduct& b : kBandProducts) {
        const std::string& path = paths.at(b.kind);
        SCOPED_TRACE(path);
        const Grid band = readField(path, kL1bSwath, b.field, 0);
        ASSERT_EQ(band.rows, fixture::kLinesPerScan * b.per_km * kScans);
        const Spot spot = brightestOf(band);
        if (b.kind == fixture::kMod021km) at_1km = spot;
        const fixture::LatLon library = geolocationOf(path, kL1bSwath, band).at(spot.line_at, spot.frame_at);
        const fixture::LatLon gdal_at = gdalPlaces(subdatasetOf(path, kL1bSwath, b.field), spot.line_at, spot.frame_at);
        const double pixel = pixelKm(model, b.per_km, spot.line, spot.frame);
        std::printf("  %-8s line %7.2f frame %7.2f: HDF-EOS2 %s (%.3f km off), GDAL %s (%.3f km off); "
                    "a pixel there %.3f km\n",
                    fixture::granuleName(c.granule, b.kind).substr(0, 8).c_str(), spot.line_at, spot.frame_at,
                    where(library).c_str(), km(library, marker), where(gdal_at).c_str(), km(gdal_at, marker), pixel);
        EXPECT_LT(km(library, marker), pixel / 4);
        EXPECT_LT(km(gdal_at, marker), pixel);
    }
    // MOD03 has no bands: the 1 km pixel where MOD021KM shows the marker.
    const std::string& geo = paths.at(fixture::kMod03);
    const Grid height = readField(geo, kGeoSwath, "Height");
    const fixture::LatLon library = geolocationOf(geo, kGeoSwath, height).at(at_1km.line_at, at_1km.frame_at);
    const fixture::LatLon gdal_at = gdalPlaces(subdatasetOf(geo, kGeoSwath, "Height"), at_1km.line_at, at_1km.frame_at);
    const double pixel = pixelKm(model, 1, at_1km.line, at_1km.frame);
    std::printf("  %-8s line %7.2f frame %7.2f: HDF-EOS2 %s (%.3f km off), GDAL %s (%.3f km off); "
                "a pixel there %.3f km\n",
                fixture::granuleName(c.granule, fixture::kMod03).substr(0, 5).c_str(), at_1km.line_at,
                at_1km.frame_at, where(library).c_str(), km(library, marker), where(gdal_at).c_str(),
                km(gdal_at, marker), pixel);
    EXPECT_LT(km(library, marker), pixel / 4);
    EXPECT_LT(km(gdal_at, marker), pixel);
}

// The Level-1B products' Latitude and Longitude are MOD03's, where their
// dimension maps tie them to 1 km pixels.
void expectMod03GeolocationInEveryProduct(const std::map<int, std::string>& paths) {
    const std::string& geo = paths.at(fixture::kMod03);
    for (const char* field : {"Latitude", "Longitude"}) {
        SCOPED_TRACE(field);
        const Grid reference = readField(geo, kGeoSwath, field);
        ASSERT_EQ(reference.rows, fixture::kLinesPerScan * kScans);
        ASSERT_EQ(reference.columns, fixture::kFrames);
        for (int kind : {fixture::kMod021km, fixture::kMod02hkm, fixture::kMod02qkm}) {
            SCOPED_TRACE(paths.at(kind));
            const Grid g = readField(paths.at(kind), kL1bSwath, field);
            // The 1 km lines and frames the geolocation samples: those of a
            // 1 km band (EV_1KM_RefSB) through the maps, or, where the
            // geolocation is at 1 km itself, its own.
            Map lines, frames;
            if (kind == fixture::kMod021km) {
                const Grid band = readField(paths.at(kind), kL1bSwath, "EV_1KM_RefSB", 0);
                lines = mapOf(paths.at(kind), kL1bSwath, g.dims[0], band.dims[0]);
                frames = mapOf(paths.at(kind), kL1bSwath, g.dims[1], band.dims[1]);
            }
            std::size_t wrong = 0, compared = 0;
            for (int32 r = 0; r < g.rows; ++r) {
                for (int32 col = 0; col < g.columns; ++col) {
                    const auto line = static_cast<int32>(lines.offset + lines.increment * r);
                    const auto frame = static_cast<int32>(frames.offset + frames.increment * col);
                    ++compared;
                    wrong += g.at(r, col) != reference.at(line, frame);
                }
            }
            EXPECT_EQ(wrong, 0u) << "of " << compared;
            EXPECT_GT(compared, 0u);
        }
    }
}

// The leaves of a product's core and archive metadata by object name (the
// first of each name), their values unquoted.
std::map<std::string, std::string> ecsValuesOf(const std::string& path) {
    std::map<std::string, std::string> found;
    for (const char* name : {"CoreMetadata.0", "ArchiveMetadata.0"}) {
        const auto a = globalAttribute(path, name);
        EXPECT_TRUE(a.has_value()) << name;
        if (!a) continue;
        const OdlDocument document = parseOdl(std::string(a->bytes.c_str()));
        EXPECT_TRUE(document.errors.empty()) << name << ": " << document.errors.front();
        for (const auto& [key, leaf] : document.leaves()) found.emplace(leaf->name, unquoted(leaf->value("VALUE")));
    }
    return found;
}

std::vector<double> numbersIn(const std::string& value) {
    std::vector<double> numbers;
    std::string list = value;
    for (char& ch : list)
        if (ch == '(' || ch == ')' || ch == ',') ch = ' ';
    std::istringstream in(list);
    for (double v; in >> v;) numbers.push_back(v);
    return numbers;
}

// A dataset outside the swath, read whole through the SD interface.
std::vector<double> datasetValues(const std::string& path, const char* name) {
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    hdf::SdDataset sds{SDselect(sd.id(), SDnametoindex(sd.id(), name))};
    EXPECT_TRUE(sds.valid()) << name;
    char found[H4_MAX_NC_NAME + 1] = {};
    int32 rank = 0, type = 0, attributes = 0;
    int32 dims[H4_MAX_VAR_DIMS] = {};
    EXPECT_NE(SDgetinfo(sds.id(), found, &rank, dims, &type, &attributes), hdf::kFail);
    EXPECT_EQ(type, DFNT_FLOAT64) << name;
    std::vector<double> v(static_cast<std::size_t>(dims[0]));
    int32 start[H4_MAX_VAR_DIMS] = {};
    EXPECT_NE(SDreaddata(sds.id(), start, nullptr, dims, v.data()), hdf::kFail);
    return v;
}

// "YYYY-MM-DD" and "HH:MM:SS.ffffff" of TAI seconds since 1993-01-01, the
// ten leap seconds since then taken off.
std::pair<std::string, std::string> utcOf(double tai) {
    const double utc = tai - 10.0;
    int days = static_cast<int>(std::floor(utc / 86400.0));
    const double seconds = utc - days * 86400.0;
    int year = 1993;
    const auto length = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0 ? 366 : 365; };
    for (; days >= length(year); ++year) days -= length(year);
    int month = 1;
    const int months[] = {31, length(year) == 366 ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (; days >= months[month - 1]; ++month) days -= months[month - 1];
    const auto micros = static_cast<long long>(std::llround(seconds * 1e6));
    char date[48], time[96];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, days + 1);
    std::snprintf(time, sizeof time, "%02lld:%02lld:%02lld.%06lld", micros / 3600000000LL, micros / 60000000 % 60,
                  micros / 1000000 % 60, micros % 1000000);
    return {date, time};
}

// Whether a unit vector lies inside a ring of points clockwise seen from
// above, every edge passing it on the left.
bool insideRing(const std::vector<Vec>& ring, Vec p) {
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Vec& a = ring[i];
        const Vec& b = ring[(i + 1) % ring.size()];
        const Vec n{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
        if (n.x * p.x + n.y * p.y + n.z * p.z >= 0) return false;
    }
    return true;
}

void expectMetadataTrueToTheGeolocation(const Case& c, const std::map<int, std::string>& paths) {
    SCOPED_TRACE(c.label);
    const std::string& geo = paths.at(fixture::kMod03);
    const Grid latitude = readField(geo, kGeoSwath, "Latitude");
    const Grid longitude = readField(geo, kGeoSwath, "Longitude");
    const Grid sun = readField(geo, kGeoSwath, "SolarZenith");
    const std::vector<double> scan_start = datasetValues(geo, "EV start time");
    ASSERT_EQ(scan_start.size(), static_cast<std::size_t>(kScans));
    const int32 lines = latitude.rows, frames = latitude.columns;

    // What the geolocation says: the first and last scan's times, the
    // extremes of the pixel centres, whether the swath covers a pole (a
    // pixel centre within 5 km of it), the corners, and which scans the sun
    // lights (closer than 85 degrees to the zenith somewhere).
    const auto [begin_date, begin_time] = utcOf(scan_start.front());
    const auto [end_date, end_time] = utcOf(scan_start.back() + fixture::kScanSeconds);
    double north = -90, south = 90, east = -180, west = 180, to_north_pole = 1e9, to_south_pole = 1e9;
    for (int32 r = 0; r < lines; ++r) {
        for (int32 col = 0; col < frames; ++col) {
            const fixture::LatLon p{latitude.at(r, col), longitude.at(r, col)};
            north = std::max(north, p.latitude);
            south = std::min(south, p.latitude);
            east = std::max(east, p.longitude);
            west = std::min(west, p.longitude);
            to_north_pole = std::min(to_north_pole, km(p, {90, 0}));
            to_south_pole = std::min(to_south_pole, km(p, {-90, 0}));
        }
    }
    const bool over_north_pole = to_north_pole < 5.0, over_south_pole = to_south_pole < 5.0;
    EXPECT_EQ(over_north_pole, c.granule.place == fixture::Place::Arctic);
    EXPECT_EQ(over_south_pole, c.granule.place == fixture::Place::Antarctic);
    const fixture::LatLon corners[] = {{latitude.at(lines - 1, 0), longitude.at(lines - 1, 0)},
                                       {latitude.at(0, 0), longitude.at(0, 0)},
                                       {latitude.at(0, frames - 1), longitude.at(0, frames - 1)},
                                       {latitude.at(lines - 1, frames - 1), longitude.at(lines - 1, frames - 1)}};
    int day_scans = 0;
    for (int scan = 0; scan < kScans; ++scan) {
        bool lit = false;
        for (int32 r = scan * fixture::kLinesPerScan; r < (scan + 1) * fixture::kLinesPerScan; ++r)
            for (int32 col = 0; col < frames; ++col) lit = lit || sun.at(r, col) * 0.01 < 85.0;
        day_scans += lit;
    }
    const std::string day_night = day_scans == kScans ? "Day" : day_scans == 0 ? "Night" : "Both";

    std::map<std::string, std::string> first, bounds;
    for (int kind : fixture::kPassKinds) {
        const std::string& path = paths.at(kind);
        SCOPED_TRACE(path);
        std::map<std::string, std::string> v = ecsValuesOf(path);
        EXPECT_EQ(v["LOCALGRANULEID"], path.substr(path.rfind('/') + 1));
        if (kind != fixture::kMod01) {
            EXPECT_EQ(v["INPUTPOINTER"], fixture::granuleName(c.granule, fixture::kMod01));
        }
        if (kind != fixture::kMod01 && kind != fixture::kMod03) {
            EXPECT_EQ(v["ANCILLARYINPUTPOINTER"], fixture::granuleName(c.granule, fixture::kMod03));
        }
        EXPECT_EQ(v["RANGEBEGINNINGDATE"], begin_date);
        EXPECT_EQ(v["RANGEBEGINNINGTIME"], begin_time);
        EXPECT_EQ(v["RANGEENDINGDATE"], end_date);
        EXPECT_EQ(v["RANGEENDINGTIME"], end_time);
        EXPECT_EQ(v["DAYNIGHTFLAG"], day_night);

        for (const char* side : {"NORTH", "SOUTH", "EAST", "WEST"})
            bounds[side] = v[std::string(side) + "BOUNDINGCOORDINATE"];
        const double n = std::stod(v["NORTHBOUNDINGCOORDINATE"]), s = std::stod(v["SOUTHBOUNDINGCOORDINATE"]);
        const double e = std::stod(v["EASTBOUNDINGCOORDINATE"]), w = std::stod(v["WESTBOUNDINGCOORDINATE"]);
        constexpr double kClose = 1e-5;  // float32 geolocation, six decimals of metadata
        EXPECT_NEAR(n, over_north_pole ? 90.0 : north, kClose);
        EXPECT_NEAR(s, over_south_pole ? -90.0 : south, kClose);
        if (over_north_pole || over_south_pole) {
            EXPECT_EQ(w, -180.0);
            EXPECT_EQ(e, 180.0);
        } else {
            ASSERT_LE(w, e);  // no place crosses the date line without a pole
            EXPECT_NEAR(e, east, kClose);
            EXPECT_NEAR(w, west, kClose);
        }

        const std::vector<double> ring_lon = numbersIn(v["GRINGPOINTLONGITUDE"]);
        const std::vector<double> ring_lat = numbersIn(v["GRINGPOINTLATITUDE"]);
        ASSERT_EQ(ring_lon.size(), 4u);
        ASSERT_EQ(ring_lat.size(), 4u);
        std::vector<Vec> ring;
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(ring_lat[i], corners[i].latitude, kClose) << i;
            EXPECT_NEAR(ring_lon[i], corners[i].longitude, kClose) << i;
            ring.push_back(vecOf({ring_lat[i], ring_lon[i]}));
        }
        // Clockwise about the granule's middle, and holding a pole where
        // the swath covers it.
        const int32 middle = lines / 2;
        EXPECT_TRUE(insideRing(ring, vecOf({latitude.at(middle, frames / 2), longitude.at(middle, frames / 2)})));
        EXPECT_EQ(insideRing(ring, {0, 0, 1}), over_north_pole);
        EXPECT_EQ(insideRing(ring, {0, 0, -1}), over_south_pole);

        // The orbit and its equator crossing are the pass's, the same in
        // every product.
        for (const char* name : {"ORBITNUMBER", "EQUATORCROSSINGLONGITUDE", "EQUATORCROSSINGDATE", "EQUATORCROSSINGTIME"}) {
            EXPECT_FALSE(v[name].empty()) << name;
            if (first.count(name) == 0) first[name] = v[name];
            EXPECT_EQ(v[name], first[name]) << name;
        }
    }
    std::printf("%s: %s %s to %s %s UTC, %s; bounds N %s S %s E %s W %s%s%s; orbit %s\n", c.label,
                begin_date.c_str(), begin_time.c_str(), end_date.c_str(), end_time.c_str(), day_night.c_str(),
                bounds["NORTH"].c_str(), bounds["SOUTH"].c_str(), bounds["EAST"].c_str(), bounds["WEST"].c_str(),
                over_north_pole ? " (over the north pole)" : "", over_south_pole ? " (over the south pole)" : "",
                first["ORBITNUMBER"].c_str());
}

// A latitude/longitude map as scripts/quicklook leaves it: the grid from
// gdalinfo, the bands' values through a raw copy (ENVI, band after band).
struct LatLonMap {
    int width = 0, height = 0, bands = 0;
    double west = 0, north = 0, dx = 0, dy = 0;
    std::vector<uint16_t> values;

    uint16_t at(int band, int column, int row) const {
        return values[(static_cast<std::size_t>(band) * static_cast<std::size_t>(height) +
                       static_cast<std::size_t>(row)) *
                          static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(column)];
    }
    fixture::LatLon centre(int column, int row) const {
        return {north + (row + 0.5) * dy, west + (column + 0.5) * dx};
    }
};

LatLonMap readMap(const std::string& tif, const std::string& raw) {
    LatLonMap m;
    ToolOptions how;
    how.environment = {{"GDAL_PAM_ENABLED", "NO"}};
    how.binary = GDALINFO;
    const ToolRun info = runTool(how, {tif});
    EXPECT_EQ(info.exit_code, 0) << info.errors;
    std::istringstream lines(info.output);
    for (std::string line; std::getline(lines, line);) {
        std::sscanf(line.c_str(), "Size is %d, %d", &m.width, &m.height);
        std::sscanf(line.c_str(), "Origin = (%lf,%lf)", &m.west, &m.north);
        std::sscanf(line.c_str(), "Pixel Size = (%lf,%lf)", &m.dx, &m.dy);
        m.bands += line.rfind("Band ", 0) == 0;
    }
    how.binary = GDAL_TRANSLATE;
    const ToolRun copy = runTool(how, {"-q", "-of", "ENVI", "-co", "INTERLEAVE=BSQ", tif, raw});
    EXPECT_EQ(copy.exit_code, 0) << copy.errors;
    const std::string bytes = readFile(raw);
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>(m.width) * static_cast<std::size_t>(m.height) *
                                static_cast<std::size_t>(m.bands) * sizeof(uint16_t));
    m.values.resize(bytes.size() / sizeof(uint16_t));
    std::memcpy(m.values.data(), bytes.data(), m.values.size() * sizeof(uint16_t));
    return m;
}

// Scales and offsets of a field's reflective bands, from the product's
// own attributes.
std::vector<float32> floatAttribute(const std::string& path, const char* field, const char* name) {
    hdf::SdFile sd{SDstart(path.c_str(), DFACC_READ)};
    hdf::SdDataset sds{SDselect(sd.id(), SDnametoindex(sd.id(), field))};
    const int32 index = SDfindattr(sds.id(), name);
    char found[H4_MAX_NC_NAME + 1] = {};
    int32 type = 0, count = 0;
    EXPECT_NE(SDattrinfo(sds.id(), index, found, &type, &count), hdf::kFail) << field << " " << name;
    std::vector<float32> v(static_cast<std::size_t>(std::max(count, 0)));
    if (!v.empty()) {
        EXPECT_NE(SDreadattr(sds.id(), index, v.data()), hdf::kFail);
    }
    return v;
}

TEST(PassFixtureTest, the_markers_lie_inside_the_test_granules) {
    // Else the tests below would find some other bright thing.
    std::vector<Case> cases(std::begin(kTerraCases), std::end(kTerraCases));
    cases.insert(cases.end(), std::begin(kAquaCases), std::end(kAquaCases));
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label);
            const fixture::Swath model(c.granule);
            const fixture::LatLon marker = fixture::sceneMarker(c.granule.place);
            double nearest = 1e9;
            for (int32 line = 0; line < model.lines(1); ++line)
                for (int32 frame = 0; frame < fixture::kFrames; frame += 2)
                    nearest = std::min(nearest, km(model.pixel(1, line, frame), marker));
            EXPECT_LT(nearest, 2.0);
            EXPECT_GT(km(model.pixel(1, 0, 677), marker), 20.0);  // not at the granule's edge
            EXPECT_GT(km(model.pixel(1, model.lines(1) - 1, 677), marker), 20.0);
        }
    }
}

using PassTest = ShippedTemplatesTest;

TEST_F(PassTest, every_product_puts_the_marker_where_the_scene_has_it) {
    for (const Case& c : kTerraCases) {
        const auto paths = convertedPass(c.granule, dir(), [this](const std::string& p) { return run(p); });
        ASSERT_EQ(paths.size(), std::size(fixture::kPassKinds));
        expectTheMarkerWhereTheSceneHasIt(c, paths);
        expectMod03GeolocationInEveryProduct(paths);
    }
}

TEST_F(PassTest, every_product_describes_the_geolocation_in_its_metadata) {
    for (const Case& c : kTerraCases) {
        const auto paths = convertedPass(c.granule, dir(), [this](const std::string& p) { return run(p); });
        ASSERT_EQ(paths.size(), std::size(fixture::kPassKinds));
        expectMetadataTrueToTheGeolocation(c, paths);
    }
}

TEST_F(PassTest, the_demo_maps_of_the_500m_and_250m_products_show_the_scene_in_place) {
    // scripts/quicklook as `make demo` runs it, on a window about the
    // marker: band 1 at 250 m, and the true colour of the 500 m product.
    const Case& c = kTerraCases[0];
    const auto paths = convertedPass(c.granule, dir(), [this](const std::string& p) { return run(p); });
    ASSERT_EQ(paths.size(), std::size(fixture::kPassKinds));
    const fixture::LatLon marker = fixture::sceneMarker(c.granule.place);
    const std::string maps = dir() + "maps";
    struct Picture {
        int kind;
        std::vector<std::string> options;
        const char* suffix;
        // The bands shown, in order: field, band index, MODIS band.
        std::vector<std::tuple<const char*, int, int>> bands;
    };
    const Picture pictures[] = {
        {fixture::kMod02qkm, {"--resolution", "0.0025"}, "", {{"EV_250_RefSB", 0, 1}}},
        {fixture::kMod02hkm,
         {"--true-colour", "--resolution", "0.005"},
         ".truecolour",
         {{"EV_250_Aggr500_RefSB", 0, 1}, {"EV_500_RefSB", 1, 4}, {"EV_500_RefSB", 0, 3}}},
    };
    for (const Picture& picture : pictures) {
        const std::string& path = paths.at(picture.kind);
        SCOPED_TRACE(path);
        std::vector<std::string> args = {SWATHNOTE_QUICKLOOK, "--window", "0.6", "39.4", "2.6", "41.0"};
        args.insert(args.end(), picture.options.begin(), picture.options.end());
        args.push_back(path);
        args.push_back(maps);
        ToolOptions how;
        how.binary = "/bin/bash";
        how.environment = {{"GDAL_PAM_ENABLED", "NO"}};
        const ToolRun quicklook = runTool(how, args);
        ASSERT_EQ(quicklook.exit_code, 0) << quicklook.errors;
        const std::string name = path.substr(path.rfind('/') + 1, path.size() - path.rfind('/') - 5);
        const std::string tif = maps + "/" + name + picture.suffix + ".tif";
        EXPECT_EQ(quicklook.output, tif + "\n" + maps + "/" + name + picture.suffix + ".png\n");
        const LatLonMap m = readMap(tif, maps + "/raw");
        ASSERT_EQ(m.bands, static_cast<int>(picture.bands.size()));
        for (int b = 0; b < m.bands; ++b) {
            const auto& [field, index, modis] = picture.bands[static_cast<std::size_t>(b)];
            SCOPED_TRACE(std::string(field) + " band " + std::to_string(modis));
            const float32 scale = floatAttribute(path, field, "reflectance_scales")[static_cast<std::size_t>(index)];
            const float32 offset = floatAttribute(path, field, "reflectance_offsets")[static_cast<std::size_t>(index)];
            // The brightest pixel is the marker's, within a pixel of the map.
            int best_column = 0, best_row = 0, best = -1;
            for (int row = 0; row < m.height; ++row) {
                for (int column = 0; column < m.width; ++column) {
                    const uint16_t v = m.at(b, column, row);
                    if (v != 65535 && v > best) {
                        best = v;
                        best_column = column;
                        best_row = row;
                    }
                }
            }
            const fixture::LatLon peak = m.centre(best_column, best_row);
            const double pixel_km = km(m.centre(0, 0), m.centre(1, 1));
            std::printf("%s band %d: brightest at %s, %.3f km from the marker (a map pixel %.3f km)\n",
                        name.substr(0, 8).c_str(), modis, where(peak).c_str(), km(peak, marker), pixel_km);
            EXPECT_LT(km(peak, marker), pixel_km);
            // Every pixel shows the scene of the place it stands for, in
            // the band it says: pixels beside a coast may take a neighbour's.
            int agreeing = 0, sampled = 0;
            for (int row = 1; row < m.height; row += 5) {
                for (int column = 1; column < m.width; column += 5) {
                    const uint16_t v = m.at(b, column, row);
                    if (v == 65535) continue;
                    const double expected =
                        fixture::sceneReflectance(c.granule.place, m.centre(column, row), modis) / scale + offset;
                    ++sampled;
                    agreeing += std::fabs(v - expected) <= 0.05 * expected + 30;
                }
            }
            std::printf("  the scene's band %d at %.1f%% of %d map pixels\n", modis, 100.0 * agreeing / std::max(sampled, 1),
                        sampled);
            EXPECT_GT(sampled, 1000);
            EXPECT_GT(agreeing, 0.97 * sampled) << agreeing << " of " << sampled;
        }
    }
}

using AquaPassTest = AquaEntryTest;

TEST_F(AquaPassTest, every_aqua_product_puts_the_marker_where_the_scene_has_it) {
    SCOPED_TRACE(aquaCommand());
    for (const Case& c : kAquaCases) {
        const auto paths = convertedPass(c.granule, dir(), [this](const std::string& p) { return runAqua(p); });
        ASSERT_EQ(paths.size(), std::size(fixture::kPassKinds));
        expectTheMarkerWhereTheSceneHasIt(c, paths);
        expectMod03GeolocationInEveryProduct(paths);
        expectMetadataTrueToTheGeolocation(c, paths);
    }
}

}  // namespace
}  // namespace swathnote::testing
