#pragma once
// A reader of the ECS metadata texts (ODL as the ECS toolkit writes it), as
// strict as the readers of MODIS products together: GDAL wants blanks around
// "=", line-based readers reject lines of blanks, "=" inside a value and
// lower-case names, and every reader expects each GROUP and OBJECT closed by
// its own name. It also holds the text to the toolkit's layout: a block at
// depth d indented by 2d blanks, its statements by 2d+2, and "=" at column
// 2d+23 for both (or one blank after a longer keyword).

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace swathnote::testing {

struct OdlBlock {
    std::string kind;  // "GROUP" or "OBJECT"; empty for the document itself
    std::string name;
    std::vector<std::pair<std::string, std::string>> statements;  // keyword, value as written
    std::vector<OdlBlock> blocks;

    // The value of a statement as written (quotes kept), or "" without one.
    std::string value(const std::string& keyword) const;
    bool has(const std::string& keyword) const;
    // The "CLASS" value without its quotes, or "".
    std::string cls() const;
};

struct OdlDocument {
    OdlBlock root;
    std::vector<std::string> errors;  // one line each, "line N: ..."; empty when the text is sound

    // Every leaf object (an OBJECT without blocks inside) by its path: the
    // names from the top, each followed by ".<class>" where the block has a
    // CLASS, joined by "/" ("INVENTORYMETADATA/RANGEDATETIME/RANGEENDINGDATE").
    std::map<std::string, const OdlBlock*> leaves() const;
};

OdlDocument parseOdl(const std::string& text);

// The number of values of an ODL value: the items of a parenthesised list, or 1.
int valueCount(const std::string& value);

// A quoted value without its quotes; any other value as it is.
std::string unquoted(const std::string& value);

}  // namespace swathnote::testing
