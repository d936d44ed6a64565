#include "template/expand.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace swathnote::tmpl {

namespace {

constexpr std::string_view kOpen = "$(";

// The text a pass works on, in two parts: what lies before the scan
// position, which no later step changes (`done_`), and what lies from it on
// (`rest_` from `at_`), which a replacement changes at its front. Each byte
// goes from the rest to the done part once, and a replacement writes its text
// into the room the bytes gone before it left, so that a pass costs what it
// reads and writes, not the length of the text for each placeholder.
class Cursor {
  public:
    explicit Cursor(std::string text) : rest_(std::move(text)) { done_.reserve(rest_.size()); }
    // Where the scan stands in the whole text, and the whole text's length.
    std::size_t position() const { return done_.size(); }
    std::size_t size() const { return done_.size() + rest_.size() - at_; }
    std::string_view rest() const { return std::string_view(rest_).substr(at_); }
    // The next `count` bytes are done.
    void keep(std::size_t count) {
        done_.append(rest_, at_, count);
        at_ += count;
    }
    // The next `count` bytes become `with`, which is scanned next.
    void replaceFront(std::size_t count, std::string_view with) {
        at_ += count;
        if (with.size() > at_) {
            // Room in front for this text and as much again as is left.
            const std::size_t room = with.size() + std::max(with.size(), rest_.size() - at_);
            std::string grown(room, '\0');
            grown.append(rest_, at_, std::string::npos);
            rest_ = std::move(grown);
            at_ = room;
        }
        at_ -= with.size();
        rest_.replace(at_, with.size(), with);
    }
    std::string take() {
        done_.append(rest_, at_, std::string::npos);
        return std::move(done_);
    }

  private:
    std::string done_;
    std::string rest_;
    std::size_t at_ = 0;
};

// A placeholder at the front of `rest`: its length through the ")", or to the
// end of the text, and its name.
struct Placeholder {
    std::size_t length;
    std::string name;
};

Placeholder placeholderAtFront(std::string_view rest) {
    const std::size_t close = rest.find(')', kOpen.size());
    if (close == std::string_view::npos) return {rest.size(), std::string(rest.substr(kOpen.size()))};
    return {close + 1, std::string(rest.substr(kOpen.size(), close - kOpen.size()))};
}

// What a pass does with one placeholder.
struct Resolution {
    enum class Action { Replace, Remove, Skip } action;
    std::string text;  // for Replace
};

// The text that a replacement inserted, by the name it was inserted for.
// Regions nest: every region still open contains the scan position.
struct Region {
    std::string name;
    std::size_t end;
};

// Runs one pass. `resolve` decides each placeholder, given whether it stands
// inside the expansion of its own name. A replacement or removal is examined
// again from its own position; a skipped placeholder from the byte after its
// "$(", so that a "$(" inside its name is examined next. Positions are in the
// whole text as it stands.
template <class Resolve>
bool scan(std::string& text, Resolve resolve) {
    Cursor cursor(std::move(text));
    std::vector<Region> open;
    for (std::size_t found; (found = cursor.rest().find(kOpen)) != std::string_view::npos;) {
        cursor.keep(found);
        const std::size_t at = cursor.position();
        while (!open.empty() && open.back().end <= at) open.pop_back();
        Placeholder placeholder = placeholderAtFront(cursor.rest());
        const bool in_own_expansion =
            std::any_of(open.begin(), open.end(),
                        [&](const Region& region) { return region.name == placeholder.name; });
        Resolution resolution = resolve(placeholder.name, in_own_expansion);

        if (resolution.action == Resolution::Action::Skip) {
            cursor.keep(1);
            continue;
        }
        const std::size_t inserted =
            resolution.action == Resolution::Action::Replace ? resolution.text.size() : 0;
        cursor.replaceFront(placeholder.length, std::string_view(resolution.text).substr(0, inserted));
        // Open regions contain the placeholder's start; one that the placeholder
        // runs past ends with the inserted text.
        for (Region& region : open) {
            region.end = region.end >= at + placeholder.length
                             ? region.end - placeholder.length + inserted
                             : at + inserted;
        }
        if (inserted > 0) open.push_back({std::move(placeholder.name), at + inserted});
        if (cursor.size() >= TEMPLATE_READ_LIMIT) {
            text = cursor.take();
            return false;
        }
    }
    text = cursor.take();
    return true;
}

}  // namespace

bool expandTokens(std::string& text, const TokenTable& tokens) {
    return scan(text, [&tokens](const std::string& name, bool in_own_expansion) {
        const auto token = in_own_expansion ? tokens.end() : tokens.find(name);
        if (token == tokens.end()) return Resolution{Resolution::Action::Skip, {}};
        return Resolution{Resolution::Action::Replace, token->second};
    });
}

bool expandAttributes(std::string& text, const AttributeSource& attributes,
                      const UnresolvedSink& unresolved) {
    return scan(text, [&](const std::string& name, bool in_own_expansion) {
        std::string value = in_own_expansion ? std::string() : attributes(name);
        if (value.empty()) {
            unresolved(name);
            return Resolution{Resolution::Action::Remove, {}};
        }
        return Resolution{Resolution::Action::Replace, std::move(value)};
    });
}

}  // namespace swathnote::tmpl
