// Runs of the benchmark executable for the tests of what it does as a whole:
// the example images, a run with a time limit, its temporaries, a run whose
// output is read as it comes, and images made byte by byte.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tarvex::testing {

using Bytes = std::vector<unsigned char>;

inline const std::string kExamples = TARVEX_EXAMPLES;
inline const std::string kDesktop = kExamples + "/desktop.png";
inline const std::string kOnce = kExamples + "/pattern_once.png";

inline ProgramRun RunBenchmark(const std::vector<std::string>& arguments,
                               double timeoutSeconds = 60) {
  return ::tarvex::testing::RunProgram(BenchmarkExecutable(), arguments, {}, {},
                                       timeoutSeconds);
}

inline std::string LastLine(const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  return lines.empty() ? "" : lines.back();
}

// Files of `folder` whose names start with '.': the temporaries.
inline std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.') names.push_back(name);
  }
  return names;
}

// The bytes of a width x height 8-bit RGB PNG whose image data is
// `zlibData`, in IDAT chunks of at most 1 MiB; `claimedData`, when not 0,
// makes one IDAT chunk that claims that many bytes and holds none.
inline Bytes PngBytes(std::uint32_t width, std::uint32_t height,
                      const Bytes& zlibData, std::uint32_t claimedData = 0) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto put32 = [&file](std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      file.push_back(static_cast<unsigned char>(value >> shift));
    }
  };
  const auto chunk = [&](const char* type, const unsigned char* bytes,
                         std::size_t length) {
    put32(static_cast<std::uint32_t>(length));
    const std::size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), bytes, bytes + length);
    put32(static_cast<std::uint32_t>(
        crc32(0, file.data() + start, static_cast<uInt>(file.size() - start))));
  };
  Bytes header;
  for (const std::uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      header.push_back(static_cast<unsigned char>(value >> shift));
    }
  }
  header.insert(header.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", header.data(), header.size());
  if (claimedData != 0) {
    put32(claimedData);
    file.insert(file.end(), {'I', 'D', 'A', 'T'});
    return file;
  }
  for (std::size_t at = 0; at < zlibData.size(); at += 1 << 20) {
    chunk("IDAT", zlibData.data() + at,
          std::min<std::size_t>(1 << 20, zlibData.size() - at));
  }
  chunk("IEND", nullptr, 0);
  return file;
}

inline Bytes Compressed(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  out.resize(size);
  return out;
}

// A 35-byte GIF: a 16384 x 4096 logical screen of the background colour
// (16, 32, 48) with one 1 x 1 frame.
inline Bytes OneColourScreenGif() {
  return {'G', 'I', 'F', '8', '9', 'a', 0x00, 0x40, 0x00, 0x10, 0x80, 0,
          0,   16,  32,  48,  200, 100, 50,   0x2c, 0,    0,    0,    0,
          1,   0,   1,   0,   0,   2,   2,    0x44, 0x01, 0,    0x3b};
}

// Starts the benchmark with `arguments`, its standard output on a pipe whose
// reading end `output` returns; returns its process.
inline pid_t StartBenchmark(const std::vector<std::string>& arguments,
                            int& output) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> words = {BenchmarkExecutable()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  if (spawned != 0) throw std::runtime_error("cannot start the benchmark");
  output = pipeEnds[0];
  return pid;
}

}  // namespace tarvex::testing
