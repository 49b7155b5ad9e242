/*
 * Checks how file names map to kinds, display text and output paths, and how byte counts become
 * size labels. The naming tests work on real files in a temporary folder, since which name is free
 * depends on what the disk holds. They cover choosing a free name, building one from an input
 * file, and writing when the chosen name has been taken in the meantime.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/i18n/i18n.hpp"
#include "app/kit/files.hpp"
#include "core/util/fs.hpp"
#include "tests/support/files.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

TEST(FileKinds, EveryExtensionAndTheEdgeCases) {
  // Only the last extension of the last path part counts, in either case: archive.tar.gz is judged
  // by gz, and dir.pdf/file has none. A bare .pdf is a hidden file without an extension. The \xff
  // literal is split because the hex escape would otherwise swallow the d and f after it.
  const std::vector<std::pair<std::string, std::optional<FileKind>>> cases = {
      {"a.pdf", FileKind::pdf},         {"a.png", FileKind::image},       {"a.jpg", FileKind::image},
      {"SCAN.JPEG", FileKind::image},   {"a.tif", FileKind::image},       {"a.tiff", FileKind::image},
      {"a.bmp", FileKind::image},       {"a.webp", FileKind::image},      {"a.doc", FileKind::office},
      {"a.docx", FileKind::office},     {"a.odt", FileKind::office},      {"a.rtf", FileKind::office},
      {"a.ppt", FileKind::office},      {"a.pptx", FileKind::office},     {"a.odp", FileKind::office},
      {"a.xls", FileKind::office},      {"a.xlsx", FileKind::office},     {"a.ods", FileKind::office},
      {"a.txt", FileKind::text},        {"notes.MD", FileKind::text},     {"eng.traineddata", FileKind::ocr_model},
      {"archive.tar.gz", std::nullopt}, {"README", std::nullopt},         {".pdf", std::nullopt},
      {"dir.pdf/file", std::nullopt},   {"a.p\xff" "df", std::nullopt},   {"a.", std::nullopt},
      {"/x/y.Pdf", FileKind::pdf},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(file_kind(name), kind) << name;
}

TEST(FileKinds, KeepFilesOfKindsKeepsOrder) {
  const std::vector<FileKind> kinds = {FileKind::pdf, FileKind::image};
  EXPECT_EQ(keep_files_of_kinds({"a.pdf", "b.txt", "c.png", "d"}, kinds), (std::vector<fs::path>{"a.pdf", "c.png"}));
}

TEST(FormatSize, Boundaries) {
  I18n en("en");
  I18n ru("ru");
  // The unit is chosen from the exact byte count before rounding to one decimal, so 1048575 is
  // 1023.999 KB and prints as 1024.0 KB, not 1.0 MB. GB is the largest unit here, so 2^40 bytes
  // give 1024.0 GB.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 B"},          {1023, "1023 B"},        {1024, "1.0 KB"},
      {1536, "1.5 KB"},    {1048575, "1024.0 KB"},  {1048576, "1.0 MB"},
      {1073741824, "1.0 GB"}, {1099511627776, "1024.0 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(en, bytes), text) << bytes;
  EXPECT_EQ(format_size(ru, 1536), "1.5 КБ");
  EXPECT_EQ(format_size(ru, 5), "5 Б");
}

TEST(OutputNaming, UniqueAndOutputPaths) {
  test::TempDir dir;
  struct Case {
    std::vector<std::string> existing;  // files; a trailing "/" makes a folder, "@" a dangling link
    std::string asked;
    std::string expected;
  };
  // The number starts at 2, goes before the last extension and climbs to the first free name; a
  // taken "doc (2).txt" does not matter while doc.txt is free.
  const std::vector<Case> cases = {
      {{}, "doc.txt", "doc.txt"},
      {{"doc.txt", "doc (2).txt"}, "doc.txt", "doc (3).txt"},
      {{"doc (2).txt"}, "doc.txt", "doc.txt"},
      {{"a.b.txt"}, "a.b.txt", "a.b (2).txt"},
      {{"report/"}, "report", "report (2)"},
      {{"@gone.txt"}, "gone.txt", "gone (2).txt"},
      {{".hidden"}, ".hidden", ".hidden (2)"},
  };
  int round = 0;
  for (const Case& c : cases) {
    const fs::path folder = dir / std::to_string(round++);
    fs::create_directories(folder);
    for (const std::string& e : c.existing) {
      if (e.ends_with('/')) {
        fs::create_directory(folder / e.substr(0, e.size() - 1));
      } else if (e.starts_with('@')) {
        // The target is never created, so an existence check that follows links would call this
        // name free; the case demands that the link itself counts.
        fs::create_symlink(folder / "missing-target", folder / e.substr(1));
      } else {
        test::write_bytes(folder / e, "x");
      }
    }
    EXPECT_EQ(unique_path(folder / c.asked), folder / c.expected) << c.asked;
  }
  const fs::path out = dir / "out";
  fs::create_directories(out);
  test::write_bytes(out / "scan_ocr.txt", "x");
  EXPECT_EQ(output_path(out, "/in/scan.pdf", "_ocr", "txt"), out / "scan_ocr (2).txt");
  EXPECT_EQ(output_path(out, "/in/scan.pdf", "_uzn_Latn", "txt"), out / "scan_uzn_Latn.txt");
  EXPECT_EQ(output_path_beside(out / "scan.pdf", "_ocr", "txt"), out / "scan_ocr (2).txt");
  EXPECT_EQ(output_path_beside("scan.pdf", "-merge", "pdf"), fs::path("scan-merge.pdf"));
}

TEST(OutputNaming, NewOutputTakesTheNextNameWhenTheChosenOneBecameTaken) {
  test::TempDir dir;
  const fs::path chosen = unique_path(dir / "result.txt");
  test::write_bytes(dir / "result.txt", "other job");  // taken after the name was chosen
  // The returned path may differ from the one asked for, so callers must go on with the returned
  // one.
  auto written = write_new_output(chosen, "mine");
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, dir / "result (2).txt");
  EXPECT_EQ(test::read_bytes(dir / "result.txt"), "other job");
  EXPECT_EQ(test::read_bytes(*written), "mine");
}

TEST(PathDisplay, NameOrWholePath) {
  EXPECT_EQ(path_display_name("/home/u/My file.pdf"), "My file.pdf");
  EXPECT_EQ(path_display_name("/"), "/");
  EXPECT_EQ(path_display_name("/a/.."), "/a/..");
  EXPECT_EQ(path_display_name("bad\xff.txt"), "bad\uFFFD.txt");
  EXPECT_EQ(absolute_path("x.pdf"), fs::current_path() / "x.pdf");
  // An empty path stays empty instead of turning into the current folder.
  EXPECT_EQ(absolute_path(""), fs::path());
}

}  // namespace
}  // namespace velmar
