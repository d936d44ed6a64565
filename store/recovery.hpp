#pragma once
// What a run does first: a journal left by a run that did not complete is
// trusted, matched to the product and applied, or refused.

#include <string>

#include "store/trust.hpp"

namespace swathnote::store {

struct Recovery {
    enum class Outcome {
        NoJournal,  // nothing to do
        Restored,   // the product was rolled back and the journal removed
        Unneeded,   // the product was as the journal holds it; the journal was removed
        Discarded,  // a journal whose writing was cut short (not whole, not decodable) was removed
        Refused,    // the journal is not used (see problem); it and the product are untouched
        Failed,     // the journal could not be applied or removed; it is kept
    };
    Outcome outcome = Outcome::NoJournal;
    JournalProblem problem = JournalProblem::Unreadable;  // when Refused
};

// What a run does first: brings the product back to its state before an
// earlier run that did not complete. `product_fd` is the product open for
// reading (the lock's descriptor); the journal is trusted, matched against
// it and applied through a new descriptor of the same file, synced as
// durabilityFor tells for the product.
Recovery recover(const std::string& journal_path, int product_fd, const std::string& product);

}  // namespace swathnote::store
