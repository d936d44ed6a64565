#pragma once
// What a run does first: a journal left by a run that did not complete is
// trusted, matched to the product and applied, or refused.

#include <string>

#include "store/durability.hpp"
#include "store/journal_format.hpp"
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

// Undoes a store of this run, which held the product's lock from before its
// journal was made: writes `journal`, the run's own, back into the product
// through a new descriptor of the file open as `product_fd`, cuts the
// product to its former length, and then removes the journal at
// `journal_path`, synced as `durability` says. Nothing of the journal's file
// is read or trusted: the run made it. True when the product holds what the
// journal saved; the journal is then gone, or holds just that (and the next
// run removes it). False when the product could not be written back: the
// journal is kept for the next run, which restores it first.
bool rollBack(const Journal& journal, int product_fd, const std::string& product, const std::string& journal_path,
              Durability durability);

}  // namespace swathnote::store
