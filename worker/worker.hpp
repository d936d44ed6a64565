#pragma once
// The worker: the program that does the library work on a product, started
// by the tool for each run (see tool/session.hpp). A fault of the library on
// a damaged file ends only this process, and the tool, which holds the lock
// and the journal, still decides what the product is left as.

#include <cstdio>
#include <string>

#include "product/profile.hpp"

namespace swathnote::worker {

// The descriptors the tool hands the worker.
struct WorkerChannels {
    int product = -1;  // the product open for reading (the lock's descriptor), kept open
    int up = -1;       // to the tool
    int down = -1;     // from the tool
};

// Waits for the tool's word to open the product, then opens it through the
// library once (read-write where it may), recognises it and says what it
// found and whether it may write it; for an accepted kind waits for the
// journal (the tool's word to go on), does the whole run on that same
// session, stores it by ending the session, verifies the store and reports
// what it wrote. It leaves by _exit without ending the session when the
// tool says no more, so the library writes nothing to a product that is not
// converted.
[[noreturn]] void work(const std::string& path, const product::TemplateDirectory& templates,
                       const WorkerChannels& channels, std::FILE* out);

}  // namespace swathnote::worker
