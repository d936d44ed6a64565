#pragma once
// Placeholders in template text: "$(" followed by a name and ")". The name is
// every byte up to the first ")" after the "$("; a "$(" without one runs to
// the end of the text. There is no escape.

#include <cstddef>
#include <functional>
#include <string>

#include "template/tokens.hpp"

namespace swathnote::tmpl {

// The most bytes one template's text may hold, before and after expansion.
inline constexpr std::size_t TEMPLATE_READ_LIMIT = 100000;

// Gives an attribute's text, empty when it has none.
using AttributeSource = std::function<std::string(const std::string& name)>;
// Told the name of each placeholder that cannot be filled, in text order.
using UnresolvedSink = std::function<void(const std::string& name)>;

// First pass: a placeholder naming a token becomes the token's text, whose
// own placeholders are filled in turn; any other, and one met again inside
// its own token's text, is left as it is. False when the text reached
// TEMPLATE_READ_LIMIT bytes, which stops the expansion.
bool expandTokens(std::string& text, const TokenTable& tokens);

// Second pass: a placeholder becomes the named attribute's text, whose own
// placeholders are expanded in turn; one that cannot be filled (no text, or
// met again inside its own expansion) is reported and removed. False as for
// expandTokens.
bool expandAttributes(std::string& text, const AttributeSource& attributes,
                      const UnresolvedSink& unresolved);

}  // namespace swathnote::tmpl
