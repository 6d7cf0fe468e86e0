// The program's exit statuses, each with one meaning (the README lists them
// with their messages).
#pragma once

namespace tarvex {

inline constexpr int kStatusSuccess = 0;  // complete run, or --h
inline constexpr int kStatusNullArgument =
    1;  // argument vector or element null
inline constexpr int kStatusOptionTableFailed =
    2;  // parsing the command line failed
inline constexpr int kStatusNoScreenPath = 3;
inline constexpr int kStatusNoPatternPath = 4;
inline constexpr int kStatusScreenLoadFailed = 5;
inline constexpr int kStatusPatternLoadFailed = 6;
inline constexpr int kStatusInvalidZone = 7;
inline constexpr int kStatusBadOptionValue =
    8;  // a value missing or unreadable
inline constexpr int kStatusSearchFailed = 9;
inline constexpr int kStatusOutputFailed =
    10;  // standard output could not be written
inline constexpr int kStatusOutOfMemory = 11;  // outside loading and searching
inline constexpr int kStatusRunsDiffer = 12;   // runs found different hits
inline constexpr int kStatusResultFileFailed = 13;  // --json or --mark file
// --mark names a file type the program cannot write
inline constexpr int kStatusUnknownImageType = 14;
// an output names an input or the other output
inline constexpr int kStatusOutputOverInput = 15;
// the search found more hits than it holds (kMaxHits)
inline constexpr int kStatusTooManyHits = 16;
// the --compare baseline cannot be read
inline constexpr int kStatusBaselineUnreadable = 17;
// --x11: the display cannot be opened
inline constexpr int kStatusDisplayUnavailable = 18;
// --x11: the display's pixels are not of a depth the capture reads
inline constexpr int kStatusCaptureFormatUnsupported = 19;
// --x11: the display refused or broke off a capture
inline constexpr int kStatusCaptureFailed = 20;
// --mask: the mask cannot be read, or does not fit the pattern
inline constexpr int kStatusMaskUnusable = 21;
// --fail-if-slower: the gated phase was found slower by more than it allows
inline constexpr int kStatusSlower = 22;

// Returns what `status` means, in words ("the display refused or broke off a
// capture"), for the result files of runs that a failure ended.
const char* StatusMeaning(int status);

}  // namespace tarvex
