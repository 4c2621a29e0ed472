// The least a verified copy must do, as the yardstick for the batch
// benchmark: for every file under SRC (lexical walk), read it whole, write
// it to an exclusively created temporary file in its output folder, fsync,
// close, read it back and compare, then hard-link it to its final name in
// the same relative place under OUT and remove the temporary name. One
// file after another, no parsing, no hashing.
//
//   tw_baseline_copy SRC OUT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool readAll(const fs::path& p, std::vector<char>& out) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got == out.size();
}

bool copyOne(const fs::path& src, const fs::path& dst, std::vector<char>& data, std::vector<char>& back) {
  if (!readAll(src, data)) return false;
  std::error_code ec;
  fs::create_directories(dst.parent_path(), ec);
  if (ec) return false;
  fs::path temp = dst.parent_path() / (".baseline-" + dst.filename().string() + ".partial");
  int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && readAll(temp, back) && back == data;
  ok = ok && ::link(temp.c_str(), dst.c_str()) == 0;
  ::unlink(temp.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tw_baseline_copy SRC OUT\n");
    return 2;
  }
  fs::path src = argv[1], out = argv[2];
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(src); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  std::vector<char> data, back;
  int failed = 0;
  for (const auto& f : files)
    if (!copyOne(f, out / f.lexically_relative(src), data, back)) ++failed;
  std::printf("{\"copied\": %zu, \"failed\": %d}\n", files.size() - static_cast<std::size_t>(failed), failed);
  return failed ? 1 : 0;
}
