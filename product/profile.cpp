#include "product/profile.hpp"

namespace swathnote::product {

namespace {

std::string nameIf(const ProductRow& row, unsigned which, std::string_view suffix) {
    if ((row.templates & which) == 0) return {};
    std::string name(row.shortName);
    name += suffix;
    return name;
}

}  // namespace

ProductProfile ProductProfileTable(ProductKind kind) {
    for (const ProductRow& row : kProductRows) {
        if (row.kind != kind) continue;
        return {nameIf(row, kStruct, ".StructMetadata"), nameIf(row, kCore, ".CoreMetadata"),
                nameIf(row, kArchive, ".ArchiveMetadata"), nameIf(row, kFieldList, ".DataVGroup"),
                std::string(row.swathName)};
    }
    return {};
}

}  // namespace swathnote::product
