// Compressed fixtures made at test time with the command-line encoders
// (DCMTK's dcmcjpeg, dcmcjpls, dcmcrle; OpenJPEG's opj_compress), started
// without a shell, and wrapped into encapsulated Pixel Data.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/dicom_builder.h"

extern char** environ;

namespace tw::test {

// Runs a program with an argument list (no shell); output is discarded.
// Returns its exit status, or -1 when it could not run or was killed.
inline int runTool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A raw frame for the JPEG 2000 encoder: one plane per component, row by
// row, each sample in `precision` bits (signed when `isSigned`).
struct RawFrame {
  int rows = 0;
  int columns = 0;
  int precision = 8;
  bool isSigned = false;
  std::vector<std::vector<int>> planes;
  int levels = 0;  // resolution levels; 0: as many as the frame allows, at most 6
};

// Encodes `frame` with opj_compress (extra options such as "-I", "-r", "10"
// for lossy coding or "-mct", "0") into `out`: a bare codestream for a .j2k
// name, a JP2 file for .jp2. Returns the encoded bytes, empty on failure.
inline Bytes encodeJpeg2000(const std::filesystem::path& workDir, const std::string& name, const RawFrame& frame,
                            const std::vector<std::string>& options = {}, const std::string& extension = "j2k") {
  std::filesystem::path in = workDir / (name + ".rawl"), out = workDir / (name + "." + extension);
  Bytes raw;
  for (const auto& plane : frame.planes)
    for (int v : plane) {
      if (frame.precision <= 8)
        raw.push_back(std::byte(static_cast<unsigned char>(v)));
      else
        put16(raw, static_cast<std::uint16_t>(v));
    }
  writeFile(in, raw);
  // Resolution levels the frame is large enough for (the default is 6).
  int smaller = frame.rows < frame.columns ? frame.rows : frame.columns, levels = frame.levels;
  if (levels == 0)
    for (levels = 1; levels < 6 && (1 << levels) <= smaller;) ++levels;
  std::vector<std::string> args = {"opj_compress", "-i", in.string(), "-o", out.string(), "-n", std::to_string(levels),
                                   "-F",
                                   std::to_string(frame.columns) + "," + std::to_string(frame.rows) + "," +
                                       std::to_string(frame.planes.size()) + "," + std::to_string(frame.precision) +
                                       (frame.isSigned ? ",s" : ",u")};
  args.insert(args.end(), options.begin(), options.end());
  if (runTool(args) != 0) return {};
  return readFile(out);
}

// A whole encapsulated Pixel Data element (undefined length): the offset
// table item, one item per fragment as given (even lengths are the caller's
// business), the delimiter.
inline Bytes encapsulated(const Bytes& offsetTable, const std::vector<Bytes>& fragments) {
  Bytes b = explicitEl(0x7FE00010, "OB", {}, 0xFFFFFFFF);
  auto add = [&](const Bytes& x) { b.insert(b.end(), x.begin(), x.end()); };
  add(item(offsetTable));
  for (const Bytes& f : fragments) add(item(f));
  add(seqEnd());
  return b;
}
inline Bytes encapsulated(const Bytes& offsetTable, std::initializer_list<Bytes> fragments) {
  return encapsulated(offsetTable, std::vector<Bytes>(fragments));
}

}  // namespace tw::test
