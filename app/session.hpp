#pragma once
// The library work on a product runs in a child process: a fault of the
// library on a damaged file can then end only the child, and this process,
// which holds the lock and the journal, still decides what the product is
// left as.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "product/profile.hpp"
#include "update/result.hpp"

namespace swathnote::app {

struct Outcome {
    // What the child recognised; nullopt when the run failed before it could
    // tell (the file then is as it was).
    std::optional<product::ProductKind> kind = product::ProductKind::CannotOpen;
    update::Result result = update::Result::Complete;  // for an accepted kind
};

// Told the kind once the child has recognised the product, before anything
// else is done with it.
using Recognised = std::function<void(product::ProductKind)>;

// Recognition and, for an accepted kind, the whole run, in one child process
// on one library session of the product, opened read-write where the file
// allows it (read-only otherwise: the product is recognised and then not
// converted). A child that dies while recognising means the file cannot be
// read: CannotOpen. This process makes the journal while the child
// recognises the product, and the child changes nothing before it is in
// place; a child that is not to store leaves without ending its session, so
// the library writes nothing. After the store the child reads the product
// back from the file through a fresh descriptor while this process syncs it,
// and then this process removes the journal. A product on disk (see
// store::durabilityFor) has the journal and its directory synced before the
// store and the product after it; one still in the page cache is not synced.
// A store that fails, cannot be verified, or whose child dies is rolled back
// from the journal, and the product is byte-identical to what it was.
// `product_fd` is the product open for reading (the lock's descriptor); the
// templates are read from `templates`.
Outcome convertIsolated(const std::string& path, const product::TemplateDirectory& templates, int product_fd,
                        const std::string& journal_path, std::FILE* out, const Recognised& recognised);

}  // namespace swathnote::app
