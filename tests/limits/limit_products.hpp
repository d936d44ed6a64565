#pragma once
// Products at the limits of the HDF4 format, made in moments and a few
// kilobytes of disk: a granule as the fixture makes it, taken to the length
// a case needs by one more dataset of bytes ("padding") written only at its
// last byte, with the library's fill off, so that the file is sparse. And
// what the three readers of the archive (the HDF4 library, the HDF-EOS2
// library, GDAL) make of a product.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "tests/fixture/product_builder.hpp"

namespace swathnote::testing {

// Writes `product` to `path` with a padding dataset of `padding` bytes
// after its own datasets. False when a library call fails.
bool writePadded(const std::string& path, const fixture::Product& product, uint32_t padding);

// Where the objects of the product at `path` end, its index blocks
// included: where the library appends. nullopt when it has no sound index.
std::optional<uint64_t> objectsEnd(const std::string& path);

// Makes a product at `path` with `padding` bytes of padding, in whatever
// state a case starts from; false when that fails.
using Prepare = std::function<bool(const std::string& path, uint32_t padding)>;

// Has `prepare` make the product with the padding that makes its objects end
// exactly at `end`; false when that cannot be done (a product longer
// already, or a step failing). The end must move with the padding byte for
// byte: what `prepare` writes after it must not depend on its length.
bool prepareEndingAt(const std::string& path, uint64_t end, const Prepare& prepare);

// Fills every free descriptor of the index with an object of one byte, of a
// tag no reader knows, so that the next new object needs a new index block.
bool fillFreeDescriptors(const std::string& path);

// Adds one object of `length` bytes, of a tag no reader knows, at the end.
bool addUnknownObject(const std::string& path, uint32_t length);

// Adds objects of one byte, of a tag no reader knows, each with a reference
// number of its own, until `references` numbers are in use in the file.
bool useReferences(const std::string& path, uint32_t references);

// The bytes of a sparse file that it holds, by offset, and its length: the
// holes read as zeros and need not be compared.
struct SparseContents {
    uint64_t length = 0;
    std::map<uint64_t, std::string> data;
    bool operator==(const SparseContents& other) const { return length == other.length && data == other.data; }
};
SparseContents sparseContents(const std::string& path);

// What each reader says when it opens the product: empty when it opens it
// and reads what a reader of the kind needs (the global attributes; the
// swath and its fields where `swath` names one), else what went wrong.
std::string hdf4Reads(const std::string& path);
std::string hdfEosReads(const std::string& path, const std::string& swath);
std::string gdalReads(const std::string& path);

}  // namespace swathnote::testing
