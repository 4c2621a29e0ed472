// A batch under a de-identification profile: its stamps and zeroed
// preamble, the report that names no source, and the warnings about
// identifying values left in the outputs.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "dicomcore/rules/profile.h"
#include "engine_test_support.h"
#include "support/read_file.h"

namespace tw {
namespace {

using namespace tw::test;


// A file whose patient is named again in free text, in a private element,
// in UN bytes and inside a sequence item; its preamble is not empty.
Bytes namedAgainFile(std::string_view sop = "1.2.3.4.100", std::string_view study = "1.2.3.4") {
  // The name recurs as DOE, doe and Jane and the ID as PID77 and pid77, so an exact,
  // case-sensitive search would miss some of the places. The accession number ACC9 stands in one
  // element only.
  DicomBuilder b(kExplicit);
  b.el(0x00080005, "CS", "ISO_IR 192")
      .el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2")
      .el(0x00080018, "UI", sop)
      .el(0x00080020, "DA", "19700101")  // the birth date, which no rule changes
      .el(0x00080050, "SH", "ACC9")
      .el(0x00081030, "LO", "Follow-up of DOE")
      .el(0x00090010, "LO", "ACME")
      .el(0x00091010, "LO", "jane doe PID77")
      .elBytes(0x00091011, "UN", toBytes("x pid77 y "))
      .el(0x00100010, "PN", "Doe^Jane")
      .el(0x00100020, "LO", "PID77")
      .el(0x00100030, "DA", "19700101")
      .el(0x0020000D, "UI", study)
      .el(0x0020000E, "UI", "1.2.3.4.1")
      .seq(0x00400275, {b.encode(0x00321060, "LO", "biopsy for Jane")});
  Bytes bytes = b.bytes();
  // The preamble is the 128 bytes before the "DICM" mark. Filling it with a visible letter lets a
  // test tell a copied preamble from a zeroed one.
  std::fill_n(bytes.begin(), 128, std::byte{'S'});
  return bytes;
}

// Flattens each warning to "output location kind", so that one comparison checks the whole list,
// its order included.
std::vector<std::string> leftoverLines(const std::vector<LeftoverWarning>& leftovers) {
  std::vector<std::string> out;
  for (const LeftoverWarning& w : leftovers) out.push_back(w.output + " " + w.location + " " + w.kind);
  return out;
}

class ProfileBatch : public EngineTest {};

// Rules change the name, the ID and the accession number, and the original values are then looked
// for in the rest of the output. ACC9 occurs nowhere else, so it adds no line. The preview and the
// execute must give the same list, and leftovers are a warning, not a failure.
TEST_F(ProfileBatch, LeftoversSayWhereAndWhatKindNeverTheValueAndTheBatchStillWrites) {
  put("a.dcm", namedAgainFile());
  Engine engine;
  const std::string id = scanSources(engine);
  JobRequest req = request(id, {setRule("name", "(0010,0010)", "ANON"), setRule("id", "(0010,0020)", "SUBJ1"),
                                actionRule("acc", "(0008,0050)", "clear")});
  auto preview = engine.Preview(req);
  ASSERT_TRUE(preview) << preview.error().text();
  // There is one line for each element and kind: "jane doe PID77" in (0009,1010) gives a
  // patientName and a patientId line, but its two name parts share a single line.
  const std::vector<std::string> expected{
      "a.dcm (0008,1030) patientName",
      "a.dcm (0009,1010) patientName",
      "a.dcm (0009,1010) patientId",
      "a.dcm (0009,1011) patientId",  // UN bytes, case ignored
      "a.dcm (0040,0275)[0].(0032,1060) patientName",
  };
  EXPECT_EQ(leftoverLines(preview->leftovers), expected);  // not the birth date: no rule changed it
  EXPECT_EQ(preview->leftovers[0].fileId, preview->changes[0].fileId);
  EXPECT_EQ(preview->warnings, std::vector<std::string>{"部分输出中仍含有原始身份信息，请查看遗留位置"});
  // The whole serialized list is searched, so a value that slipped into any field would show. The
  // search minds case, hence the three spellings of the surname.
  const std::string shown = nlohmann::json(*preview)["leftovers"].dump();
  for (std::string_view value : {"Doe", "doe", "DOE", "Jane", "PID77"})
    EXPECT_EQ(shown.find(value), std::string::npos) << value;

  auto result = engine.Execute(req);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->succeeded, 1);
  EXPECT_EQ(leftoverLines(result->leftovers), expected);
  auto stored = nlohmann::json::parse(slurp(result->reportPath));
  EXPECT_EQ(stored["leftovers"].size(), expected.size());
  // Entry 4 is the last expected line: the sequence, its item counted from zero, then the element
  // inside that item.
  EXPECT_EQ(stored["leftovers"][4]["location"], "(0040,0275)[0].(0032,1060)");
  // Without a profile the preamble is the source's.
  EXPECT_EQ(slurp(out / "a.dcm").substr(0, 4), "SSSS");
}

// Fails the link of the output named `victim`: that file becomes a row of
// "failures".
class FailingLink : public OutputFileSystem {
 public:
  explicit FailingLink(std::string victim) : victim_(std::move(victim)) {}
  // The error is the return value, and the base method is not called, so the victim never appears
  // under its final name. The comparison is with the bare name inside the folder, so the victim
  // must be given without its folders.
  int linkAt(const Folder& folder, const std::string& from, const std::string& to) override {
    if (to == victim_) return EIO;
    return OutputFileSystem::linkAt(folder, from, to);
  }

 private:
  std::string victim_;
};

// One file is written and the other fails, so both kinds of report row are checked. The source
// folder and file names themselves hold the patient's name and ID, so any source path in the
// report would give them away.
TEST_F(ProfileBatch, ReportNamedByUidNamesNoSource) {
  put("Doe Jane/PID77.dcm", namedAgainFile());
  // Its own study and instance UIDs give this file a different output name, so the failing link
  // hits only the first file.
  put("Doe Jane/PID77-2.dcm", namedAgainFile("1.2.3.9.100", "1.2.3.9"));
  Engine engine(EngineOptions{.fileSystem = std::make_shared<FailingLink>("1.2.3.4.100.dcm")});
  JobRequest req = request(scanSources(engine), {setRule("name", "(0010,0010)", "ANON"),
                                                 setRule("id", "(0010,0020)", "SUBJ1")});
  // This must be set before the preview, because execute accepts only a request whose rules and
  // output settings match the previewed ones.
  req.NameBy = "uid";
  ASSERT_TRUE(engine.Preview(req));
  auto result = engine.Execute(req);
  ASSERT_TRUE(result) << result.error().text();
  // The record handed back keeps the way back to the source...
  ASSERT_EQ(result->files.size(), 1u);
  EXPECT_EQ(result->files[0].relativePath, "Doe Jane/PID77-2.dcm");
  ASSERT_EQ(result->failures.size(), 1u);
  EXPECT_EQ(result->failures[0].fileName, "PID77.dcm");
  // ...the report in the output root does not.
  const std::string report = slurp(result->reportPath);
  for (const std::string& secret : {std::string("Doe"), std::string("Jane"), std::string("PID77"),
                                    src.string()})
    EXPECT_EQ(report.find(secret), std::string::npos) << secret;
  auto stored = nlohmann::json::parse(report);
  const std::string written = stored["files"][0]["relativePath"];
  EXPECT_EQ(written, "1.2.3.9/1.2.3.4.1/1.2.3.9.100.dcm");
  EXPECT_EQ(stored["files"][0]["outputPath"], (out / written).string());
  EXPECT_EQ(stored["files"][0]["fileId"], result->files[0].fileId);
  EXPECT_EQ(stored["failures"][0]["reason"], result->failures[0].reason);
  EXPECT_TRUE(stored["failures"][0]["fileName"].get<std::string>().starts_with("2.25."));  // the file's id
}

// A known profile name in front does not excuse the unknown option, and the error text names just
// the unknown part. A preview that failed approves nothing, so executing the same request is
// refused too.
TEST_F(ProfileBatch, AnUnknownProfileStopsThePreview) {
  put("a.dcm", ctFile());
  Engine engine;
  JobRequest req = request(scanSources(engine), {});
  req.Profile = "basic,retain_everything";
  auto preview = engine.Preview(req);
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error().code, ErrorCode::ProfileUnknown);
  EXPECT_EQ(preview.error().text(), "未知的去标识化配置或选项：retain_everything");
  EXPECT_TRUE(failsWith(engine.Execute(req), ErrorCode::ExecuteNotApproved,
                        "请先预览，并保持规则及输出设置与预览一致"));
}

// The rule list is empty, so the changes come from the profile alone. The output keeps the name
// a.dcm here, and still the report must not lead back to the source.
TEST_F(ProfileBatch, ProfileOutputIsStampedZeroedAndItsReportNamesNoSource) {
  put("a.dcm", namedAgainFile());
  Engine engine;
  JobRequest req = request(scanSources(engine), {});
  req.Profile = "basic";
  auto preview = engine.Preview(req);
  ASSERT_TRUE(preview) << preview.error().text();
  auto result = engine.Execute(req);
  ASSERT_TRUE(result) << result.error().text();
  ASSERT_EQ(result->succeeded, 1);

  // The preamble is checked in the raw bytes, where the source had the letter S throughout; the
  // elements are checked after parsing the copy again.
  const std::string bytes = slurp(out / "a.dcm");
  EXPECT_EQ(bytes.substr(0, 128), std::string(128, '\0'));
  EXPECT_EQ(bytes.substr(128, 4), "DICM");
  auto copy = readDocument(out / "a.dcm");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->value(0x00100010), "");
  EXPECT_EQ(copy->find(0x00081030), nullptr);  // Study Description removed
  EXPECT_EQ(copy->find(0x00091010), nullptr);  // private removed
  EXPECT_NE(copy->value(0x00080018), "1.2.3.4.100");
  EXPECT_EQ(copy->value(0x00120062), "YES");
  EXPECT_EQ(copy->value(0x00120063), "Basic Application Confidentiality Profile");
  // This is the element that retain_long_modified_dates sets to MODIFIED; with no date option
  // chosen it must be absent.
  EXPECT_EQ(copy->find(0x00280303), nullptr);
  ASSERT_NE(copy->find(0x00120064), nullptr);

  const std::string report = slurp(result->reportPath);
  for (const std::string& secret : {std::string("Doe"), std::string("Jane"), std::string("PID77"),
                                    std::string("ACC9"), std::string("19700101"),
                                    src.string()})
    EXPECT_EQ(report.find(secret), std::string::npos) << secret;
}

// Each row is a run of its own over the same source file. Rows for one tag show what an option
// changes: the patient's sex is emptied under basic and stays "M" with
// retain_patient_characteristics.
TEST_F(ProfileBatch, EachOptionInAnOutput) {
  struct Case {
    std::string profile;
    Tag tag;
    std::optional<std::string> expected;  // nullopt: removed; "*": anything but the source's value
  };
  // DOE matches the surname in Doe^Jane when case is ignored, so clean_descriptors takes it out
  // with the space and leaves "Chest". In the same way clean_graphics turns "DOE note" into
  // "note".
  const std::string source = "Chest DOE";
  const Case cases[] = {
      {"basic", 0x00100040, ""},
      {"basic,retain_patient_characteristics", 0x00100040, "M"},
      {"basic", 0x00080020, ""},
      {"basic,retain_long_full_dates", 0x00080020, "20200101"},
      {"basic,retain_long_modified_dates", 0x00080020, "*"},
      {"basic,retain_long_modified_dates", 0x00280303, "MODIFIED"},
      {"basic", 0x00080018, "*"},
      {"basic,retain_uids", 0x00080018, "1.2.3.4.100"},
      {"basic", 0x00081030, std::nullopt},
      {"basic,clean_descriptors", 0x00081030, "Chest"},
      {"basic,retain_institution_identity", 0x00080080, "General Hospital"},
      {"basic,retain_device_identity", 0x00081010, "CT01"},
      {"basic,clean_graphics", 0x60004000, "note"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile + " " + tagText(c.tag));
    // Every row writes a.dcm, and an output left by the row before would stop the next preview as
    // already existing.
    fs::remove_all(src);
    fs::remove_all(out);
    DicomBuilder b(kExplicit);
    b.el(0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.2")
        .el(0x00080018, "UI", "1.2.3.4.100")
        .el(0x00080020, "DA", "20200101")
        .el(0x00080080, "LO", "General Hospital")
        .el(0x00081010, "SH", "CT01")
        .el(0x00081030, "LO", source)
        .el(0x00100010, "PN", "Doe^Jane")
        .el(0x00100020, "LO", "PID77")
        .el(0x00100040, "CS", "M")
        .el(0x0020000D, "UI", "1.2.3.4")
        .el(0x0020000E, "UI", "1.2.3.4.1")
        .el(0x60004000, "LT", "DOE note");
    put("a.dcm", b.bytes());
    Engine engine;
    JobRequest req = request(scanSources(engine), {});
    req.Profile = c.profile;
    auto preview = engine.Preview(req);
    ASSERT_TRUE(preview) << preview.error().text();
    ASSERT_TRUE(engine.Execute(req));
    auto copy = readDocument(out / "a.dcm");
    ASSERT_TRUE(copy);
    // Removed means that the element itself is gone; an expected "" goes to the last branch, which
    // compares the value.
    if (!c.expected) {
      EXPECT_EQ(copy->find(c.tag), nullptr);
    } else if (*c.expected == "*") {
      // A removed element would not hold the source's value either, so its presence is checked
      // first.
      ASSERT_NE(copy->find(c.tag), nullptr);
      // The "*" rows use two tags only, the instance UID and the study date, and this picks the
      // source value for each. A "*" row for another tag needs its own source value here.
      EXPECT_NE(copy->value(c.tag), c.tag == 0x00080018 ? "1.2.3.4.100" : "20200101");
    } else {
      EXPECT_EQ(copy->value(c.tag), *c.expected);
    }
  }
}

}  // namespace
}  // namespace tw
