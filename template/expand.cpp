#include "template/expand.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace swathnote::tmpl {

namespace {

constexpr std::string_view kOpen = "$(";

struct Placeholder {
    std::size_t at;      // position of the "$("
    std::size_t length;  // through the ")", or to the end of the text
    std::string name;
};

Placeholder placeholderAt(const std::string& text, std::size_t at) {
    const std::size_t name_at = at + kOpen.size();
    const std::size_t close = text.find(')', name_at);
    if (close == std::string::npos) return {at, text.size() - at, text.substr(name_at)};
    return {at, close + 1 - at, text.substr(name_at, close - name_at)};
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
// "$(", so that a "$(" inside its name is examined next.
template <class Resolve>
bool scan(std::string& text, Resolve resolve) {
    std::vector<Region> open;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(kOpen, from)) != std::string::npos;) {
        while (!open.empty() && open.back().end <= at) open.pop_back();
        Placeholder placeholder = placeholderAt(text, at);
        const bool in_own_expansion =
            std::any_of(open.begin(), open.end(),
                        [&](const Region& region) { return region.name == placeholder.name; });
        Resolution resolution = resolve(placeholder.name, in_own_expansion);

        if (resolution.action == Resolution::Action::Skip) {
            from = at + 1;
            continue;
        }
        const std::size_t inserted =
            resolution.action == Resolution::Action::Replace ? resolution.text.size() : 0;
        text.replace(at, placeholder.length, resolution.text.data(), inserted);
        // Open regions contain the placeholder's start; one that the placeholder
        // runs past ends with the inserted text.
        for (Region& region : open) {
            region.end = region.end >= at + placeholder.length
                             ? region.end - placeholder.length + inserted
                             : at + inserted;
        }
        if (inserted > 0) open.push_back({std::move(placeholder.name), at + inserted});
        if (text.size() >= TEMPLATE_READ_LIMIT) return false;
        from = at;
    }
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
