#pragma once
// The library work on a product runs in child processes: a fault of the
// library on a damaged file can then end only the child, and this process,
// which holds the lock and the journal, still decides what the product is
// left as.

#include <cstdio>
#include <string>

#include "product/profile.hpp"
#include "update/result.hpp"

namespace swathnote::app {

// Recognition in a child. A child that does not end normally means the file
// cannot be read: CannotOpen.
product::ProductKind recogniseIsolated(const std::string& path, std::FILE* out);

// The read-write session in a child, guarded: once the child has the product
// open for writing, the journal is created and synced; after the store the
// product is synced and verified by a further child, and the journal removed.
// A store that fails, cannot be verified, or whose child dies is rolled back
// from the journal, and the product is byte-identical to what it was.
// `product_fd` is the product open for reading (the lock's descriptor).
update::Result storeGuarded(const std::string& path, product::ProductKind kind, int product_fd,
                            const std::string& journal_path, std::FILE* out);

}  // namespace swathnote::app
