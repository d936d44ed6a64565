#pragma once
// Writes HDFEOSVersion and the three metadata attributes of a recognised
// product from its templates, has the swath built, and stores it all by
// ending the scientific-data session.

#include <hdf.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "hdf/product_file.hpp"
#include "product/profile.hpp"
#include "store/room.hpp"
#include "store/screen.hpp"
#include "template/tokens.hpp"
#include "update/manifest.hpp"
#include "update/result.hpp"

namespace swathnote::update {

inline constexpr char kHdfEosVersion[] = "HDFEOS_V2.6";
// The library stores at most this many values in one attribute.
inline constexpr std::size_t kMaxAttributeCount = 65535;

// One metadata attribute and the word its messages use.
struct MetadataAttribute {
    const char* name;
    const char* word;
};
inline constexpr MetadataAttribute kStructMetadata{"StructMetadata.0", "StructMetadata"};
inline constexpr MetadataAttribute kCoreMetadata{"CoreMetadata.0", "CoreMetadata"};
inline constexpr MetadataAttribute kArchiveMetadata{"ArchiveMetadata.0", "ArchiveMetadata"};

// Records in the manifest the datasets and global attributes the open
// product holds: of a dataset, the first of its name, as a lookup by name
// finds it.
void recordContents(int32 sd_id, Manifest& manifest);

// The built-in tokens of the open product.
tmpl::TokenTable fillTokenTable(int32 sd_id, product::ProductKind kind);

// Expands the template at `templatePath` and writes it as the attribute. A
// text that cannot be written (empty, too long, not fully expanded) is
// refused before the former value is touched, and a value that the library
// refuses is replaced by the former one again. An attribute that already
// holds the text is left alone. What the attribute holds afterwards is
// recorded in the manifest, and what the store will write for it in
// `writes`.
// A metadata template as a run reads and fills it: whether it was found,
// the text as read, and the text the run writes (nullopt when it cannot be
// written: empty, too long for an attribute or the read limit, or not
// fully expanded). Each placeholder that cannot be filled is handed to
// `unresolved`.
struct FilledTemplate {
    bool found = false;
    std::string read;
    std::optional<std::string> text;
};
FilledTemplate fillTemplate(int32 sd_id, const std::string& templatePath, const tmpl::TokenTable& tokens,
                            const std::function<void(const std::string&)>& unresolved);

// `template_text`, when given, receives the template's text as read.
void writeMetadataAttribute(int32 sd_id, const std::string& templatePath, const tmpl::TokenTable& tokens,
                            const MetadataAttribute& attribute, std::FILE* out, Manifest& manifest,
                            store::RunWrites& writes, std::string* template_text = nullptr);

// The whole work on the product open for writing in `product`, its templates
// read from `templates`; the caller stores it by ending the session. The
// swath's fields get the archive's names for their dimensions
// (update/dimensions.hpp), from the StructMetadata.0 the run wrote. The
// manifest receives the names of the datasets and global attributes that
// were there before, and everything the run wrote. Before anything reaches
// the file, what the store would write is checked against the limits of
// the format in `room` (the product's, as the tool measured it), and
// against what the product holds: a swath field whose dataset disagrees with
// the StructMetadata.0 the product will hold (update/shape.hpp), a
// dimension that cannot get its name, and, where
// the store writes the library's model again, a vgroup of the model with
// attributes of its own (`model_with_attributes`, which the store would
// lose). A store refused comes back as Refused, with the limit or the
// refusal's line in the manifest, and must not be made (the caller leaves
// without ending the session, and without detaching what the builder left
// attached).
Result appendMetadata(const hdf::ProductFile& product, product::ProductKind kind,
                      const product::TemplateDirectory& templates, const store::Room& room,
                      const std::vector<store::ModelVgroup>& model_with_attributes, std::FILE* out,
                      Manifest& manifest);

}  // namespace swathnote::update
