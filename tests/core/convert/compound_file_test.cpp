// Documents saved with a password, told from their compound file before any converter starts.
#include "core/convert/compound_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "core/convert/convert.hpp"
#include "core/convert/docx.hpp"
#include "core/convert/office.hpp"
#include "core/util/fd.hpp"
#include "tests/core/convert/compound_file_fixture.hpp"
#include "tests/core/convert/office_stand_in.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using test::CompoundStream;
using Streams = std::vector<CompoundStream>;

void put16(std::string& s, std::size_t at, std::uint16_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}

// A Word file information block with the given flags, padded to `size` bytes.
std::string word_stream(std::uint16_t flags, std::size_t size) {
  std::string fib(size, '\x11');
  put16(fib, 0, 0xA5EC);
  put16(fib, 2, 0x00C1);
  put16(fib, 10, flags);
  return fib;
}

// Excel records: type, length, body.
std::string record(std::uint16_t type, std::string body = std::string(4, '\x22')) {
  std::string r(4, '\0');
  put16(r, 0, type);
  put16(r, 2, static_cast<std::uint16_t>(body.size()));
  return r + body;
}
constexpr std::uint16_t kBof = 0x0809, kEof = 0x000A, kFilePass = 0x002F, kWriteProtect = 0x0086,
                        kWindow1 = 0x003D, kLabel = 0x0204;

// PowerPoint's current-user atom with the given header token.
std::string current_user(std::uint32_t token) {
  std::string atom(40, '\0');
  put16(atom, 2, 0x0FF6);
  put16(atom, 4, 32);
  put16(atom, 8, 0x14);
  put16(atom, 12, static_cast<std::uint16_t>(token));
  put16(atom, 14, static_cast<std::uint16_t>(token >> 16));
  return atom;
}

CompoundFile encryption_of(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd.valid()) << file;
  return compound_file_encryption(fd.get());
}

TEST(CompoundFile, TellsDocumentsSavedWithAPassword) {
  const std::string table(300, '\x33'), bof = record(kBof, std::string(16, '\0'));
  std::string long_globals = bof + record(kWriteProtect, "") + record(kFilePass, std::string(54, '\x44'));
  while (long_globals.size() < 6000) long_globals += record(kLabel, std::string(100, '\x55'));
  const struct {
    const char* what;
    Streams streams;
    CompoundFile expected;
  } cases[] = {
      {"Word", {{u"WordDocument", word_stream(0x0200, 600)}, {u"1Table", table}}, CompoundFile::Plain},
      {"Word, encrypted", {{u"WordDocument", word_stream(0x0300, 600)}, {u"1Table", table}}, CompoundFile::Encrypted},
      {"Word, obfuscated", {{u"1Table", table}, {u"WordDocument", word_stream(0x8100, 600)}}, CompoundFile::Encrypted},
      {"Word in sectors of its own", {{u"1Table", table}, {u"WordDocument", word_stream(0x0200, 9000)}},
       CompoundFile::Plain},
      {"Word in sectors of its own, encrypted", {{u"1Table", table}, {u"WordDocument", word_stream(0x0100, 9000)}},
       CompoundFile::Encrypted},
      {"Word, names without case", {{u"WORDDOCUMENT", word_stream(0x0100, 600)}}, CompoundFile::Encrypted},
      {"Excel", {{u"Workbook", bof + record(kWindow1) + record(kEof)}}, CompoundFile::Plain},
      {"Excel, encrypted", {{u"Workbook", bof + record(kFilePass) + record(kEof)}}, CompoundFile::Encrypted},
      {"Excel, encrypted, in sectors of its own", {{u"Workbook", long_globals + record(kEof)}}, CompoundFile::Encrypted},
      {"Excel 95, encrypted", {{u"Book", bof + record(kFilePass) + record(kEof)}}, CompoundFile::Encrypted},
      {"Excel, a FILEPASS past the globals", {{u"Workbook", bof + record(kEof) + bof + record(kFilePass)}},
       CompoundFile::Plain},
      {"PowerPoint", {{u"PowerPoint Document", table}, {u"Current User", current_user(0xE391C05F)}},
       CompoundFile::Plain},
      {"PowerPoint, encrypted", {{u"PowerPoint Document", table}, {u"Current User", current_user(0xF3D1C4DF)}},
       CompoundFile::Encrypted},
      {"PowerPoint, an encrypted summary", {{u"EncryptedSummary", table}, {u"Current User", current_user(0xE391C05F)}},
       CompoundFile::Encrypted},
      {"Office Open XML", {{u"EncryptionInfo", table}, {u"EncryptedPackage", std::string(5000, '\x66')}},
       CompoundFile::Encrypted},
      {"no streams", {}, CompoundFile::Plain},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = test::compound_file(c.streams);
    test::write_bytes(dir / "file", bytes);
    EXPECT_EQ(encryption_of(dir / "file"), c.expected);
    // Cut short, the file is still read to an answer.
    test::write_bytes(dir / "cut", bytes.substr(0, bytes.size() / 2));
    EXPECT_NE(encryption_of(dir / "cut"), CompoundFile::No);
  }
  // A header whose sector size the format does not have cannot be followed.
  std::string odd = test::compound_file({{u"WordDocument", word_stream(0x0100, 600)}});
  put16(odd, 0x1E, 8);
  test::write_bytes(dir / "odd", odd);
  EXPECT_EQ(encryption_of(dir / "odd"), CompoundFile::Plain);
  // A directory whose entry is its own sibling, a mini stream whose sector is its own
  // next, and a stream starting in it far past the end.
  std::string looped = test::compound_file({{u"WordDocument", word_stream(0x0100, 600)}});
  constexpr std::size_t kEntry1 = 2 * 512 + 128;  // the directory follows the one FAT sector
  put16(looped, kEntry1 + 72, 1);
  put16(looped, kEntry1 + 74, 0);
  put16(looped, kEntry1 + 116, 0xFFF0);
  put16(looped, kEntry1 + 118, 0xFFFF);
  put16(looped, 512 + 4 * 3, 3);  // the mini stream's sector: FAT, directory, mini FAT, then it
  put16(looped, 512 + 4 * 3 + 2, 0);
  test::write_bytes(dir / "looped", looped);
  EXPECT_EQ(encryption_of(dir / "looped"), CompoundFile::Plain);
  for (const std::string bytes : {"PK\x03\x04 a ZIP", "", "\xD0\xCF\x11\xE0"}) {
    test::write_bytes(dir / "other", bytes);
    EXPECT_EQ(encryption_of(dir / "other"), CompoundFile::No);
  }
}

// A Word 97-2003 document LibreOffice 7.4 saved with the password "secret" (kept in the
// fuzz corpus).
TEST(CompoundFile, ReadsAWordDocumentTheOfficeSuiteEncrypted) {
  EXPECT_EQ(encryption_of(test::source_dir() / "tests/core/convert/fuzz/corpus/word-97-saved-with-a-password.doc"),
            CompoundFile::Encrypted);
}

// Every office route, the text of Word 97-2003 documents included, refuses them by name
// before the converter starts; the same documents without a password reach it.
TEST(CompoundFile, DocumentsSavedWithAPasswordNeverReachTheConverter) {
  test::TempDir dir;
  const std::string bof = record(kBof, std::string(16, '\0'));
  const struct {
    const char* name;
    Streams plain, encrypted;
  } files[] = {
      {"letter.doc", {{u"WordDocument", word_stream(0, 600)}}, {{u"WordDocument", word_stream(0x0100, 600)}}},
      {"sheet.xls", {{u"Workbook", bof + record(kEof)}}, {{u"Workbook", bof + record(kFilePass) + record(kEof)}}},
      {"slides.ppt", {{u"Current User", current_user(0xE391C05F)}}, {{u"Current User", current_user(0xF3D1C4DF)}}},
      {"sheet.xlsx", {}, {{u"EncryptionInfo", "x"}, {u"EncryptedPackage", "y"}}},
      {"slides.pptx", {}, {{u"EncryptionInfo", "x"}, {u"EncryptedPackage", "y"}}},
  };
  const JobContext job = JobContext::create(nullptr);
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    test::OfficeStandIn standin;
    standin.mode("ok");
    const ConvertContext ctx{standin.exe(), PdfEngine{}, nullptr};
    const fs::path input = dir / f.name;
    test::write_bytes(input, test::compound_file(f.encrypted));
    auto refused = libreoffice_convert(standin.exe(), input, ConvertFormat::Pdf, std::nullopt, dir / "out.pdf", job);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(CoreError::Kind::Conversion));
    EXPECT_EQ(refused.error().text(), input.string() + " is password protected");
    if (ConvertFormat::from_path(input) == ConvertFormat::Doc)
      for (ConvertFormat target : {ConvertFormat::Txt, ConvertFormat::Pdf}) {
        auto r = convert_file(ctx, input, target, dir / "out", job);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), input.string() + " is password protected");
      }
    EXPECT_FALSE(standin.ran());
    test::write_bytes(input, test::compound_file(f.plain));
    (void)libreoffice_convert(standin.exe(), input, ConvertFormat::Pdf, std::nullopt, dir / "out.pdf", job,
                              {.shared = standin.shared()});
    EXPECT_TRUE(standin.ran());
  }
}

}  // namespace
}  // namespace velmar
