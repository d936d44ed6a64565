// The objects the read-back reads: the input taken as a whole product, its
// index and every vgroup and vdata header it names read by
// store::ObjectFile, and the input itself taken as one vgroup and as one
// vdata header. What a parse accepts lies inside its bytes: the members, the
// names and the fields it reports take no more bytes than it was given.

#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "store/objects.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace {

using swathnote::fuzz::check;
namespace store = swathnote::store;

void checkParses(std::string_view bytes) {
    if (const auto vgroup = store::parseVgroup(bytes)) {
        check(bytes.size() >= 5, "a vgroup holds its version");
        if (vgroup->version > 4) {
            check(vgroup->members.empty() && vgroup->name.empty() && vgroup->attributes.empty(),
                  "of a vgroup past version 4 nothing is read");
        }
        const size_t fields = 2 + 4 * vgroup->members.size() + 4 + vgroup->name.size() + vgroup->cls.size() + 4 +
                              (vgroup->version == 4 ? 4 : 0) +
                              (vgroup->attributes.empty() ? 0 : 4 + 4 * vgroup->attributes.size());
        check(vgroup->version > 4 || fields <= bytes.size(), "a vgroup is no longer than its bytes");
        check(!vgroup->exact || fields + 5 <= bytes.size(), "an exact vgroup leaves room for its version");
    }
    if (const auto header = store::parseVdataHeader(bytes)) {
        check(bytes.size() >= 5, "a vdata header holds its version");
        check(header->fields > 0 || (header->first_type == 0 && header->first_order == 0),
              "a vdata without fields has no first field");
        const size_t fields = 10 + 10 * size_t{header->fields} + 4 + header->name.size() + header->cls.size() + 8 +
                              (header->version == 4 ? 4 : 0) +
                              (header->attributes.empty() ? 0 : 4 + 8 * header->attributes.size());
        check(header->version > 4 || fields <= bytes.size(), "a vdata header is no longer than its bytes");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = swathnote::fuzz::bytesOf(data, size);
    checkParses(bytes);

    const int fd = memfd_create("objects", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
        if (auto file = store::ObjectFile::open(fd)) {
            std::vector<store::Descriptor> small;
            for (const store::Descriptor& d : file->descriptors()) {
                check(file->find(d.tag, d.ref) != nullptr, "every descriptor is found by its tag and reference");
                if (uint64_t{d.offset} + d.length <= size) small.push_back(d);
            }
            if (file->load(small)) {
                for (const store::Descriptor& d : small) {
                    const auto object = file->bytes(d.tag, d.ref);
                    check(object.has_value(), "a loaded object has its bytes");
                    if (object) checkParses(*object);
                }
            }
        }
    }
    close(fd);
    return 0;
}
