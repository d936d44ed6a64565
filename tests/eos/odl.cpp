#include "tests/eos/odl.hpp"

#include <algorithm>
#include <cctype>
#include <set>

namespace swathnote::testing {

namespace {

constexpr std::size_t kEqualsColumn = 23;  // of a block line at depth 0

bool isKeyword(const std::string& word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
        return std::isupper(c) || std::isdigit(c) || c == '_';
    });
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') + 1 - first);
}

bool isQuoted(const std::string& v) {
    return v.size() >= 2 && v.front() == '"' && v.back() == '"' && v.find('"', 1) == v.size() - 1;
}

bool isBare(const std::string& v) {
    return !v.empty() && v.find_first_of(" \t\"()") == std::string::npos;
}

std::vector<std::string> listItems(const std::string& v) {
    std::vector<std::string> items;
    std::size_t from = 1;
    for (std::size_t comma; (comma = v.find(',', from)) != std::string::npos; from = comma + 1)
        items.push_back(trimmed(v.substr(from, comma - from)));
    items.push_back(trimmed(v.substr(from, v.size() - 1 - from)));
    return items;
}

bool isValue(const std::string& v) {
    if (v.empty()) return false;
    if (v.front() == '"') return isQuoted(v);
    if (v.front() != '(') return isBare(v);
    if (v.back() != ')' || v.size() < 3) return false;
    const std::vector<std::string> items = listItems(v);
    return std::all_of(items.begin(), items.end(),
                       [](const std::string& item) { return isQuoted(item) || isBare(item); });
}

class Parser {
  public:
    explicit Parser(OdlDocument& document) : doc_(document) { open_.push_back(&doc_.root); }

    void line(std::size_t number, const std::string& text) {
        number_ = number;
        if (text.empty()) return;
        if (ended_) return error("text after END");
        if (text.find_first_not_of(" \t") == std::string::npos) return error("a line of blanks only");
        if (text == "END") {
            if (open_.size() > 1) error("END inside " + open_.back()->name);
            ended_ = true;
            return;
        }
        if (text.back() == ' ' || text.back() == '\t') error("blanks after the value");
        if (text.find('\t') != std::string::npos) error("a tab");
        const std::size_t eq = text.find('=');
        if (eq == std::string::npos) return error("no '='");
        if (eq == 0 || text[eq - 1] != ' ' || eq + 1 >= text.size() || text[eq + 1] != ' ')
            error("'=' without a blank on each side");
        const std::string keyword = trimmed(text.substr(0, eq));
        const std::string value = trimmed(text.substr(eq + 1));
        if (value.find('=') != std::string::npos) error("'=' inside a value");
        if (!isKeyword(keyword)) error("keyword " + keyword + " is not upper case");

        const std::size_t depth = open_.size() - 1;  // blocks open
        if (keyword == "GROUP" || keyword == "OBJECT") {
            checkLayout(text, keyword, 2 * depth, 2 * depth + kEqualsColumn);
            if (!isKeyword(value)) error("name " + value + " is not upper case");
            OdlBlock& parent = *open_.back();
            parent.blocks.push_back({keyword, value, {}, {}});
            open_.push_back(&parent.blocks.back());
        } else if (keyword == "END_GROUP" || keyword == "END_OBJECT") {
            if (depth == 0) return error(keyword + " without an open block");
            checkLayout(text, keyword, 2 * (depth - 1), 2 * (depth - 1) + kEqualsColumn);
            const OdlBlock& block = *open_.back();
            if ("END_" + block.kind != keyword || block.name != value)
                error(keyword + " = " + value + " closes " + block.kind + " = " + block.name);
            open_.pop_back();
        } else {
            if (depth == 0) return error("statement outside any block");
            checkLayout(text, keyword, 2 * depth, 2 * (depth - 1) + kEqualsColumn);
            if (!isValue(value)) error("malformed value " + value);
            OdlBlock& block = *open_.back();
            if (block.has(keyword)) error("second " + keyword + " in " + block.name);
            block.statements.emplace_back(keyword, value);
        }
    }

    void finish() {
        if (open_.size() > 1) error(open_.back()->kind + " = " + open_.back()->name + " is not closed");
        if (!ended_) error("no END line");
    }

  private:
    void error(const std::string& what) { doc_.errors.push_back("line " + std::to_string(number_) + ": " + what); }

    void checkLayout(const std::string& text, const std::string& keyword, std::size_t indent, std::size_t column) {
        const std::size_t eq = text.find('=');
        if (text.find_first_not_of(' ') != indent) error("indented by other than " + std::to_string(indent));
        if (eq != std::max(column, indent + keyword.size() + 1))
            error("'=' not at column " + std::to_string(column));
    }

    OdlDocument& doc_;
    std::vector<OdlBlock*> open_;
    std::size_t number_ = 0;
    bool ended_ = false;
};

void collectLeaves(const OdlBlock& block, const std::string& path, std::map<std::string, const OdlBlock*>& leaves,
                   std::vector<std::string>* errors) {
    for (const OdlBlock& child : block.blocks) {
        std::string segment = child.name;
        if (!child.cls().empty()) segment += "." + child.cls();
        const std::string here = path.empty() ? segment : path + "/" + segment;
        if (child.kind == "OBJECT" && child.blocks.empty()) {
            if (!leaves.emplace(here, &child).second && errors) errors->push_back(here + ": appears twice");
            if (!errors) continue;
            if (!child.has("NUM_VAL") || !child.has("VALUE")) {
                errors->push_back(here + ": no NUM_VAL or no VALUE");
            } else if (child.value("NUM_VAL") != std::to_string(valueCount(child.value("VALUE")))) {
                errors->push_back(here + ": NUM_VAL " + child.value("NUM_VAL") + " for " +
                                  std::to_string(valueCount(child.value("VALUE"))) + " values");
            }
        } else {
            collectLeaves(child, here, leaves, errors);
        }
    }
}

}  // namespace

std::string OdlBlock::value(const std::string& keyword) const {
    for (const auto& [k, v] : statements)
        if (k == keyword) return v;
    return {};
}

bool OdlBlock::has(const std::string& keyword) const {
    return std::any_of(statements.begin(), statements.end(), [&](const auto& s) { return s.first == keyword; });
}

std::string OdlBlock::cls() const { return unquoted(value("CLASS")); }

std::map<std::string, const OdlBlock*> OdlDocument::leaves() const {
    std::map<std::string, const OdlBlock*> found;
    collectLeaves(root, "", found, nullptr);
    return found;
}

OdlDocument parseOdl(const std::string& text) {
    OdlDocument document;
    Parser parser(document);
    std::size_t number = 1;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        parser.line(number++, text.substr(from, end - from));
    parser.line(number, text.substr(from));
    parser.finish();
    std::map<std::string, const OdlBlock*> leaves;
    collectLeaves(document.root, "", leaves, &document.errors);
    return document;
}

int valueCount(const std::string& value) {
    if (value.empty() || value.front() != '(') return 1;
    return static_cast<int>(listItems(value).size());
}

std::string unquoted(const std::string& value) { return isQuoted(value) ? value.substr(1, value.size() - 2) : value; }

}  // namespace swathnote::testing
