/*
 * Maps an exit status to a fixed phrase through a single switch. The phrases are string literals,
 * so a caller may keep the pointer for the program's lifetime and must not free it.
 */
#include "driver/exit_status.h"

namespace tarvex {

const char* StatusMeaning(int status) {
  switch (status) {
    case kStatusSuccess:
      return "complete";
    case kStatusScreenLoadFailed:
      return "loading the screen image failed";
    case kStatusPatternLoadFailed:
      return "loading the pattern image failed";
    case kStatusInvalidZone:
      return "the search zone is invalid";
    case kStatusSearchFailed:
      return "the search failed";
    case kStatusOutputFailed:
      return "standard output could not be written";
    case kStatusOutOfMemory:
      return "out of memory";
    case kStatusRunsDiffer:
      return "runs found different hits";
    case kStatusResultFileFailed:
      return "a result file could not be written";
    case kStatusTooManyHits:
      return "the search found more hits than it holds";
    case kStatusDisplayUnavailable:
      return "the display cannot be opened";
    case kStatusCaptureFormatUnsupported:
      return "the display's pixels are of a depth the capture does not read";
    case kStatusCaptureFailed:
      return "the display refused, broke off or stopped answering a capture";
    case kStatusMaskUnusable:
      return "the pattern's mask cannot be read or does not fit the pattern";
    case kStatusSlower:
      return "a compared phase is slower than --fail-if-slower allows";
    // Statuses without a case of their own, such as kStatusNullArgument (1) or
    // kStatusBaselineUnreadable (17), and numbers outside the list end here, so the result is
    // never null. A status added to the header reads "failed" until it gets a case.
    default:
      return "failed";
  }
}

}  // namespace tarvex
