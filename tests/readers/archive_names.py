#!/usr/bin/python3
"""A user's program written against the archive's MODIS products: it reads
the datasets with pyhdf, through the SD interface alone (no StructMetadata.0),
and finds each swath field's dimensions by the names the archive's products
give them, "<dimension>:<swath>", with the sizes the swath gives them.

    archive_names.py KIND NSCANS PRODUCT   exit 0 when every field's dimensions
                                           are found so, 1 (and why) otherwise
    archive_names.py --list PRODUCT        every dataset's dimension names
"""
import sys

from pyhdf.SD import SD, SDC

FRAMES = 1354


def layout(kind, nscans):
    """The swath's name, and each field's dimensions with their sizes."""
    if kind == "MOD03":
        geo = [("nscans*10", 10 * nscans), ("mframes", FRAMES)]
        fields = ["Latitude", "Longitude", "Height", "SensorZenith", "SensorAzimuth", "Range", "SolarZenith",
                  "SolarAzimuth", "Land/SeaMask", "WaterPresent", "gflags"]
        return "MODIS_Swath_Type_GEO", {field: geo for field in fields}
    bands = {"Band_250M": 2, "Band_500M": 5, "Band_1KM_RefSB": 15, "Band_1KM_Emissive": 16}
    swath = {}
    if kind == "MOD021KM":
        ev = [("10*nscans", 10 * nscans), ("Max_EV_frames", FRAMES)]
        geo = [("2*nscans", 2 * nscans), ("1KM_geo_dim", 271)]
        groups = [("EV_1KM_RefSB", "Band_1KM_RefSB", ["", "_Uncert_Indexes"]),
                  ("EV_1KM_Emissive", "Band_1KM_Emissive", ["", "_Uncert_Indexes"]),
                  ("EV_250_Aggr1km_RefSB", "Band_250M", ["", "_Uncert_Indexes", "_Samples_Used"]),
                  ("EV_500_Aggr1km_RefSB", "Band_500M", ["", "_Uncert_Indexes", "_Samples_Used"])]
        for field in ["Latitude", "Longitude", "Height", "SensorZenith", "SensorAzimuth", "Range", "SolarZenith",
                      "SolarAzimuth", "gflags"]:
            swath[field] = geo
        swath["EV_Band26"] = swath["EV_Band26_Uncert_Indexes"] = ev
    else:
        ev = {"MOD02HKM": [("20*nscans", 20 * nscans), ("2*Max_EV_frames", 2 * FRAMES)],
              "MOD02QKM": [("40*nscans", 40 * nscans), ("4*Max_EV_frames", 4 * FRAMES)]}[kind]
        groups = {"MOD02HKM": [("EV_500_RefSB", "Band_500M", ["", "_Uncert_Indexes"]),
                               ("EV_250_Aggr500_RefSB", "Band_250M", ["", "_Uncert_Indexes", "_Samples_Used"])],
                  "MOD02QKM": [("EV_250_RefSB", "Band_250M", ["", "_Uncert_Indexes"])]}[kind]
        swath["Latitude"] = swath["Longitude"] = [("10*nscans", 10 * nscans), ("Max_EV_frames", FRAMES)]
    for field, band, suffixes in groups:
        for suffix in suffixes:
            swath[field + suffix] = [(band, bands[band])] + ev
        swath[band] = [(band, bands[band])]
    return "MODIS_SWATH_Type_L1B", swath


def main(argv):
    if len(argv) == 3 and argv[1] == "--list":
        sd = SD(argv[2], SDC.READ)
        for name in sorted(sd.datasets()):
            print(name + ": " + ", ".join(sd.select(name).dimensions(full=1)))
        return 0
    kind, nscans, product = argv[1], int(argv[2]), argv[3]
    swath, fields = layout(kind, nscans)
    sd = SD(product, SDC.READ)
    for field, dimensions in fields.items():
        found = sd.select(field).dimensions()
        for dimension, size in dimensions:
            name = dimension + ":" + swath
            if name not in found:
                print("%s: no dimension %s, only %s" % (field, name, ", ".join(found)))
                return 1
            if found[name] != size:
                print("%s: %s holds %d, the swath gives it %d" % (field, name, found[name], size))
                return 1
    # As a program takes the frame count.
    frames = fields["Latitude"][1]
    print("%s: %d fields; %s = %d" % (kind, len(fields), frames[0] + ":" + swath,
                                      sd.select("Latitude").dimensions()[frames[0] + ":" + swath]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
