#pragma once

namespace swathnote::update {

// How a run on an accepted product ended; the driver turns it into the exit
// code.
enum class Result {
    Complete,          // every step ran (single attributes or fields may have failed)
    CannotOpen,        // the product cannot be opened for writing
    SwathNotCreated,   // no swath vgroup: it could not be made, or no StructMetadata.0
    FieldListMissing,  // the field-list template cannot be opened
    ChildNotCreated,   // "Data Fields" or "Swath Attributes" could not be made
    NotStored,         // the changes were not stored, or not as written: rolled back
    NoJournal,         // the journal could not be created: nothing was changed
    // The store was not made, and nothing was written: it would cross a
    // limit of the format, or the product holds what it cannot be made on.
    Refused,
};

}  // namespace swathnote::update
