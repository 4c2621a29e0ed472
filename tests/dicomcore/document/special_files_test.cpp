// Every entry that reads a file a user named (the reader, the source hash,
// tag inspection, the image preview) refuses anything but a regular file
// named directly, at once and without reading from it: a FIFO would block
// the open for ever, a device such as /dev/zero never ends. Each case runs in
// a child whose answer is awaited at most a bound, so a regression fails
// instead of hanging.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include <gtest/gtest.h>

#include "dicomcore/engine/engine.h"
#include "dicomcore/image/image.h"
#include "dicomcore/inspect/inspect.h"
#include "support/assertions.h"
#include "support/bounded_child.h"
#include "support/dicom_builder.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotRegular = "不是普通文件";

template <class R>
std::string messageOf(const R& result) {
  return result ? std::string("accepted") : std::string(result.error().message());
}

class SpecialFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tw-special-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    dicom_ = dir_ / "real.dcm";
    test::writeFile(dicom_, test::DicomBuilder(test::kExplicit).el(0x00100020, "LO", "P1").bytes());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_, dicom_;
};

TEST_F(SpecialFiles, EveryReaderRefusesWhatIsNotARegularFile) {
  struct Kind {
    const char* name;
    std::function<fs::path(const fs::path& dir, const fs::path& dicom)> make;
  };
  const Kind kinds[] = {
      {"FIFO",
       [](const fs::path& d, const fs::path&) {
         fs::path p = d / "fifo.dcm";
         EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
         return p;
       }},
      {"link to /dev/zero",
       [](const fs::path& d, const fs::path&) {
         fs::path p = d / "zero.dcm";
         fs::create_symlink("/dev/zero", p);
         return p;
       }},
      {"/dev/zero itself", [](const fs::path&, const fs::path&) { return fs::path("/dev/zero"); }},
      {"link to a DICOM file",
       [](const fs::path& d, const fs::path& dicom) {
         fs::path p = d / "link.dcm";
         fs::create_symlink(dicom, p);
         return p;
       }},
      {"folder",
       [](const fs::path& d, const fs::path&) {
         fs::path p = d / "folder.dcm";
         fs::create_directory(p);
         return p;
       }},
      {"socket",
       [](const fs::path& d, const fs::path&) {
         fs::path p = d / "socket.dcm";
         int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
         EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(s);
         return p;
       }},
  };
  struct Entry {
    const char* name;
    std::function<std::string(const fs::path&)> read;
  };
  const Entry entries[] = {
      {"readDocument", [](const fs::path& p) { return messageOf(readDocument(p)); }},
      {"fileHash", [](const fs::path& p) { return messageOf(fileHash(p)); }},
      {"InspectFile", [](const fs::path& p) { return messageOf(InspectFile(p.string())); }},
      {"PreviewImageFile", [](const fs::path& p) { return messageOf(PreviewImageFile(p)); }},
  };
  for (const Kind& kind : kinds) {
    const fs::path path = kind.make(dir_, dicom_);
    for (const Entry& entry : entries) {
      SCOPED_TRACE(std::string(entry.name) + " on a " + kind.name);
      auto answer = test::inBoundedChild([&] { return entry.read(path); });
      ASSERT_TRUE(answer.has_value()) << "no answer: the read blocked or crashed";
      EXPECT_EQ(*answer, kNotRegular);
    }
  }
  // The file behind the link reads when named directly.
  EXPECT_TRUE(readDocument(dicom_));
}

TEST_F(SpecialFiles, ReadsStopAtTheLimitAndAtTheCancelFlag) {
  const std::uint64_t size = fs::file_size(dicom_);
  std::atomic<bool> cancel{true};
  EXPECT_EQ(readWholeFile(dicom_, size, &cancel).error(), FileReadFailure::Cancelled);
  EXPECT_TRUE(test::failsWith(fileHash(dicom_, size, &cancel), ErrorCode::Cancelled, "操作已取消，未写入任何文件"));
  EXPECT_TRUE(test::failsWith(readDocument(dicom_, ParseOptions{.cancel = &cancel}), ErrorCode::Cancelled,
                        "操作已取消，未写入任何文件"));

  cancel.store(false);
  ASSERT_TRUE(readWholeFile(dicom_, size, &cancel));
  EXPECT_EQ(readWholeFile(dicom_, size - 1).error(), FileReadFailure::TooLarge);
  EXPECT_TRUE(fileHash(dicom_, size, &cancel));
  EXPECT_TRUE(test::failsWith(fileHash(dicom_, size - 1), ErrorCode::HashSourceFile, "无法检查源文件"));
  EXPECT_TRUE(test::failsWith(readDocument(dicom_, ParseOptions{.readLimit = size - 1}), ErrorCode::FileStatus,
                        "文件不可读取或超过 512 MiB 限制"));
}

}  // namespace
}  // namespace tw
