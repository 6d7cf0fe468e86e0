// The usage text that --h prints, one entry a line.
#pragma once

#include <array>
#include <string_view>

namespace tarvex {

// Entries that end in "\n" leave an empty line after them.
inline constexpr std::array<std::string_view, 10> kUsageText = {
    "Usage: ",
    "\ttarvex_benchamark_<Debug|Release>_<x86|x64> <options>",
    "Options:",
    "\t--s <filePath> - load screen image from file\n",
    "\t--i <filePath> - load pattern image from file\n",
    "\t--z <x1> <y1> <x2> <y2> - set search zone (default: 0, 0, <screen "
    "width>, <screen "
    "height>)\n",
    "\t--a <0.0-100.0> - set search accuracy (default: 80)\n",
    "\t--d <0-100> - set color deviation (absolute, default: 0)\n",
    "\t--sr - show results\n",
    "\t--c <N> - set max possible found images (default: -1 - all possible)",
};

}  // namespace tarvex
