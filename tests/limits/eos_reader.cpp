// eos_reader PRODUCT SWATH: opens the swath as a user's program does with
// the HDF-EOS2 library and lists its fields; exit 0 when it read them, 1
// when the library refused. Run under valgrind, it shows what the library
// does to memory on the way.

#include <mfhdf.h>

#include <HdfEosDef.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: eos_reader PRODUCT SWATH\n", stderr);
        return 2;
    }
    const int32 file = SWopen(argv[1], DFACC_READ);
    if (file == -1) return 1;
    const int32 swath = SWattach(file, argv[2]);
    int32 size = 0;
    const int32 fields = swath == -1 ? -1 : SWnentries(swath, HDFE_NENTDFLD, &size);
    int read = 0;
    if (fields > 0) {
        std::vector<char> names(static_cast<size_t>(size) + 1);
        std::vector<int32> ranks(static_cast<size_t>(fields));
        std::vector<int32> types(static_cast<size_t>(fields));
        read = SWinqdatafields(swath, names.data(), ranks.data(), types.data()) == fields;
        if (read) std::printf("%s\n", names.data());
    }
    if (swath != -1) SWdetach(swath);
    SWclose(file);
    return read ? 0 : 1;
}
