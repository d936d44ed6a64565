#pragma once
// Every line the tool prints, and the one function that prints them. The
// texts are the tool's interface to the scripts that run it: keep them to the
// byte, blanks, tabs and line breaks included.

#include <cstdarg>
#include <cstdio>
#include <string>

namespace swathnote::messages {

[[gnu::format(printf, 2, 3)]] inline void say(std::FILE* out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
}

// The line as say() would print it, for a process that hands it on to the
// one that prints it.
[[gnu::format(printf, 1, 2)]] inline std::string sayTo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string line(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(line.data(), line.size() + 1, format, again);
    va_end(again);
    return line;
}

inline constexpr char kMsgBanner[] =
    "SWATHNOTE v.1.0, HDF-EOS/ECS metadata for MODIS direct-broadcast products\n";
inline constexpr char kMsgUsage[] =
    "Usage: swathnote mod_product_file\n\nwarning: product file must be writable !\n";
// The usage under the name the tool was run by, and its options.
inline constexpr char kMsgUsageOf[] = "Usage: %s mod_product_file\n\nwarning: product file must be writable !\n";
inline constexpr char kMsgOptions[] =
    "\n"
    "       %s --check PRODUCT...   tells what each product needs, and writes nothing\n"
    "       %s --version            the build, and whether the worker beside it is of that build\n"
    "       %s --help               this text\n"
    "       %s -- PRODUCT...        converts each PRODUCT, even one whose name begins with -\n";
// The build's word, and the worker beside the tool.
inline constexpr char kMsgBuild[] = "%s build %s\n";
inline constexpr char kMsgWorkerSameBuild[] = "worker %s: of the same build\n";
inline constexpr char kMsgWorkerOfOtherBuild[] = "worker %s: of another build\n";
inline constexpr char kMsgWorkerMissing[] = "worker %s: missing\n";
inline constexpr char kMsgWorkerCannotStart[] = "worker %s: can not be started: %s\n";
// A run on more than one product ends each product's lines with this one:
// the product's path as given, and the code a run on it alone exits with.
inline constexpr char kMsgProductEnded[] = "%s: exit code %d\n";
inline constexpr char kMsgNotAccepted[] =
    "ERROR: File %s \ncan not be opened or it is not an acceptable MODIS product\n";
// A granule of the other satellite, by its name or its Local Granule ID, and
// the command that converts it; one whose name and Local Granule ID disagree.
inline constexpr char kMsgAquaGranule[] = "ERROR: %s is an Aqua granule: run swathnote-aqua on it\n";
inline constexpr char kMsgTerraGranule[] = "ERROR: %s is a Terra granule: run swathnote on it\n";
inline constexpr char kMsgSatellitesDisagree[] =
    "ERROR: the name and the Local Granule ID of %s name different satellites\n";
inline constexpr char kMsgAppending[] = "Appending HDF-EOS/ECS metadata to %s\n*\n";
inline constexpr char kMsgNotStored[] = "ERROR: changes to %s could not be stored\n";
inline constexpr char kMsgRestored[] = "WARNING: %s was restored after an interrupted run\n";
inline constexpr char kMsgNotRestored[] =
    "ERROR: %s could not be restored from %s after an interrupted run; the journal is kept for the next run\n";
// The lock that keeps runs on one product apart, refused (why, in the
// system's words).
inline constexpr char kMsgNotLocked[] = "ERROR: %s can not be locked: %s\n";
inline constexpr char kMsgJournalPathTooLong[] =
    "ERROR: the journal beside %s would have a path longer than the %d bytes this system opens: move the product "
    "to a shorter path\n";
inline constexpr char kMsgJournalNotCreated[] = "ERROR: can not create %s: %s\n";
// The worker program, beside the tool's own program file, that does the
// library work: its path, and what stopped it.
inline constexpr char kMsgWorkerNotStarted[] =
    "ERROR: can not start %s: %s; swathnote needs it beside its own program file\n";
inline constexpr char kMsgWorkerOtherBuild[] =
    "ERROR: %s is the worker program of another build of swathnote: install the two from one build\n";
inline constexpr char kMsgWorkerNotLoaded[] = "ERROR: %s could not be loaded: a library it needs is missing\n";
inline constexpr char kMsgWorkerNoReport[] = "ERROR: %s stopped before it said what %s is; it is left as it was\n";
// A worker that spent all it may on a product (the CPU time and the memory
// of platform/worker_limits.hpp): the library did not get through the file.
inline constexpr char kMsgCpuExhausted[] =
    "ERROR: the HDF4 library did not finish reading %s within %d s of CPU time: it is damaged\n";
inline constexpr char kMsgMemoryExhausted[] =
    "ERROR: the HDF4 library needed more than %d MiB of memory to read %s: it is damaged\n";
// A journal beside the product that is not applied: its path, and why.
inline constexpr char kMsgJournalNotUsed[] = "ERROR: %s is not used: %s\n";

// The limits of the HDF4 format. A store that would cross one is not made;
// one the read-back finds past it is undone.
inline constexpr char kMsgPastLimit[] =
    "ERROR: %s is left as it was: its metadata would end at offset %llu, past %llu, the largest an HDF4 file "
    "can address\n";
inline constexpr char kMsgStoredPastLimit[] =
    "ERROR: changes to %s could not be stored: they reached offset %llu, past %llu, the largest an HDF4 file "
    "can address, and were undone\n";
inline constexpr char kMsgNoReferences[] =
    "ERROR: %s is left as it was: the store needs %llu new reference numbers, and the file has %llu of HDF4's "
    "65535 left\n";
inline constexpr char kMsgTooManyMembers[] =
    "ERROR: %s is left as it was: vgroup \"%s\" would hold %llu members, more than the %llu HDF4 allows\n";
// And of the HDF-EOS2 readers.
inline constexpr char kMsgStructureTooLong[] =
    "ERROR: %s is left as it was: its StructMetadata.0 would hold %llu bytes, more than the %llu HDF-EOS2 "
    "readers take\n";
// A product whose own objects reach past its end, or past what the format
// addresses.
inline constexpr char kMsgCutShort[] =
    "ERROR: %s is damaged or cut short: its index names bytes up to offset %llu, past its length of %llu bytes; "
    "it is left as it was: fetch it again\n";
inline constexpr char kMsgBeyondFormat[] =
    "ERROR: %s is left as it was: its objects already end at offset %llu, past %llu, the largest an HDF4 file "
    "can address\n";

// A product the library cannot store: damaged in a way found before the
// store, or found by the store itself, which is then undone.
inline constexpr char kMsgMissingMember[] =
    "ERROR: %s is damaged: its vgroup \"%s\" (reference %u) holds tag %u reference %u, which its index does not "
    "name; it is left as it was: fetch it again\n";
inline constexpr char kMsgVgroupPastEnd[] =
    "ERROR: %s is damaged: its vgroup of reference %u runs past its %u bytes; it is left as it was: fetch it again\n";
inline constexpr char kMsgLibraryCannotStore[] =
    "ERROR: %s is damaged: the HDF4 library could not store it; it is left as it was: fetch it again\n";
inline constexpr char kMsgWouldRewrite[] =
    "ERROR: %s is damaged: the HDF4 library would have rewritten %llu bytes at offset %llu in place; it is left as "
    "it was: fetch it again\n";
// A store that could not be undone: the product is changed, and its journal
// stays for the next run, which restores it first.
inline constexpr char kMsgNotUndone[] =
    "ERROR: changes to %s could not be undone: it is changed, and %s is kept for the next run, which restores it "
    "first\n";
// What a product holds that a store would lose or contradict: refused before
// anything is written.
inline constexpr char kMsgModelAttributes[] =
    "ERROR: %s is left as it was: its vgroup \"%s\" of class %s carries attributes, which the HDF4 library drops "
    "when it stores the product\n";
inline constexpr char kMsgRankDiffers[] =
    "ERROR: %s is left as it was: its field \"%s\" has %d dimensions, where its StructMetadata.0 would give %d\n";
inline constexpr char kMsgSizeDiffers[] =
    "ERROR: %s is left as it was: its field \"%s\" holds %lld along dimension \"%s\", where its StructMetadata.0 "
    "would give %lld\n";
inline constexpr char kMsgSizeDiffersScans[] =
    "ERROR: %s is left as it was: its field \"%s\" holds %lld along dimension \"%s\", where its StructMetadata.0 "
    "would give %lld from its \"Number of Scans\" of %d\n";
inline constexpr char kMsgSizeDiffersNoScans[] =
    "ERROR: %s is left as it was: its field \"%s\" holds %lld along dimension \"%s\", where its StructMetadata.0 "
    "would give %lld: its \"Number of Scans\" is %s\n";
// The names a store gives a swath field's dimensions, DIMENSION:SWATH:
// one that readers cannot take, and one that a dimension of another size has
// (the first size is what the field would give it, the second the other
// one's, 0 for an unlimited dimension).
inline constexpr char kMsgDimensionNameTooLong[] =
    "ERROR: %s is left as it was: its field \"%s\" would give a dimension the name \"%s\", longer than the %d bytes "
    "HDF4 readers take\n";
inline constexpr char kMsgDimensionNameTaken[] =
    "ERROR: %s is left as it was: its field \"%s\" would give a dimension of size %lld the name \"%s\", which dataset "
    "\"%s\" gives one of size %lld\n";
inline constexpr char kMsgDimensionNameTakenInFile[] =
    "ERROR: %s is left as it was: its field \"%s\" would give a dimension of size %lld the name \"%s\", which the "
    "file gives one of size %lld\n";

// swathnote --check: one line a product, beginning with its path.
inline constexpr char kMsgCheckConverted[] = "%s: converted\n";
inline constexpr char kMsgCheckOwnNames[] = "%s: converted; these fields keep dimension names of their own: %s\n";
inline constexpr char kMsgCheckOtherMetadata[] =
    "%s: converted, with other metadata than this template set gives: %s\n";
inline constexpr char kMsgCheckNoMetadata[] = "%s: needs a run: it has no metadata\n";
inline constexpr char kMsgCheckNoSwath[] = "%s: needs a run: it has metadata but not its swath\n";
inline constexpr char kMsgCheckMissingFields[] = "%s: needs a run: its swath lacks %s\n";
inline constexpr char kMsgCheckUnnamed[] = "%s: needs a run: the dimensions of %s are not named yet\n";
inline constexpr char kMsgCheckJournal[] =
    "%s: needs a run: %s, the journal of a run that did not complete, is beside it\n";
// Followed by the line the run would print.
inline constexpr char kMsgCheckRefused[] = "%s: would be refused: %s";
inline constexpr char kMsgCheckBusy[] = "%s: being converted by another run\n";
inline constexpr char kMsgCheckNotProduct[] = "%s: not a product swathnote converts: %s\n";
// What it is instead, after kMsgCheckNotProduct's colon.
inline constexpr char kMsgCheckCannotOpen[] = "it can not be opened: %s";
inline constexpr char kMsgCheckNotHdf4[] = "it is not an HDF4 file, or its index is damaged";
inline constexpr char kMsgCheckNotModis[] = "it holds none of the datasets a MODIS product is told by";
inline constexpr char kMsgCheckUnreadable[] = "the HDF4 library can not read it";
inline constexpr char kMsgCheckOtherSatellite[] = "it is %s granule: %s converts it";
inline constexpr char kMsgCheckSatellitesDisagree[] = "its name and its Local Granule ID name different satellites";
// Added to a line where the file system refuses the lock that tells a run
// in progress (in the system's words).
inline constexpr char kMsgCheckLockUnknown[] = "; whether a run is converting it can not be told here: %s\n";

// Metadata attributes; the %s after the path is the attribute's word
// ("StructMetadata", "CoreMetadata", "ArchiveMetadata").
inline constexpr char kMsgVersionNotWritten[] = "ERROR: failed to write HDFEOSVersion\n";
inline constexpr char kMsgTemplateMissing[] = "ERROR opening template: \n[%s]\n%s was not written\n";
inline constexpr char kMsgWriteFailed[] = "ERROR: failed to write %s\n";
inline constexpr char kMsgWritten[] = "Append %s \t:OK\n";
inline constexpr char kMsgUnresolved[] = "WARNING: can not substitute value for [%s]\n";

// Swath structure.
inline constexpr char kMsgVgroupCreated[] = "OK: Vgroup %s created\n";
inline constexpr char kMsgGeolocationNotCreated[] = "ERROR creating Geolocation fields\n";
inline constexpr char kMsgDataNotCreated[] = "ERROR creating Data fields\n";
inline constexpr char kMsgAttributesNotCreated[] = "ERROR creating Swath Attributes\n";
inline constexpr char kMsgFieldListMissing[] =
    "ERROR opening DataVGroup template: \n[%s]\nDataVGroup was not written !\n";
inline constexpr char kMsgPopulating[] = "Populating Swath Data Vgroup: \n";
inline constexpr char kMsgField[] = "\t\"%s\" : ";
inline constexpr char kMsgFieldAbsent[] = "ERROR - SDS absent\n";
inline constexpr char kMsgFieldNotLinked[] = "already exists or can not be added\n";
inline constexpr char kMsgFieldLinked[] = "OK\n";

}  // namespace swathnote::messages
