#pragma once
// What a run would do to a product, told without writing anything: whether
// the product holds the metadata this template set gives it, the swath with
// all its fields and the dimension names a run would give them; where it
// does not, whether a run would be refused, and why. The product is open
// read-only, and nothing here writes.

#include "hdf/product_file.hpp"
#include "product/profile.hpp"
#include "store/room.hpp"
#include "store/screen.hpp"
#include "update/manifest.hpp"

namespace swathnote::update {

// The line that refuses a store on the product at `path` for what its
// vgroups tell (`screen`, nullopt where they could not be read): a vgroup
// that runs past its bytes or names what the index lacks. Empty when the
// screen passes it.
std::string screenRefusal(const std::string& path, const std::optional<store::Screen>& screen);

// `room` is what the product's index leaves a store, `screen` what its
// vgroups tell (store/screen.hpp).
Inspection inspect(const hdf::ProductFile& product, product::ProductKind kind,
                   const product::TemplateDirectory& templates, const store::Room& room, const store::Screen& screen);

}  // namespace swathnote::update
