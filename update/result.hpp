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
    TooLarge,          // the store would cross a limit of the format: nothing was written
};

}  // namespace swathnote::update
