// The document translation job against the translation stand-in on 127.0.0.1: text,
// DOCX and PDF inputs, output names, service failures and a cancel while translating.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/jobs/catalogue.hpp"
#include "core/util/utf8.hpp"
#include "tests/app/kit/documents_fixture.hpp"
#include "tests/core/convert/docx_fixtures.hpp"
#include "tests/support/pdf_fixtures.hpp"
#include "tests/support/translate_stub.hpp"
#include "tests/support/wait.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Paths = std::vector<fs::path>;
using test::run_job;

class TranslateDocument : public test::DocumentsPdfTest {
 protected:
  // The base class sets up first and the service settings are laid over `env` afterwards; in the
  // other order the base could replace them.
  void SetUp() override {
    DocumentsPdfTest::SetUp();
    env.settings.translate.base_url = stub.base_url();
    env.settings.translate.parallel_requests = 1;  // segments arrive in text order
  }
  Job<Paths> start(const fs::path& input, std::string target = "kaa") {
    // The source language is fixed; only the target varies, and it also becomes part of the output
    // name. `env` is passed at each call, so a test changes the settings of its next job by
    // editing `env` before calling this.
    return start_kind<JobKind::translate_document_job>(runtime, {env, input, "uzn_Latn", std::move(target)});
  }
  // Everything the stand-in was asked to translate, in arrival order.
  std::string sent() const {
    std::string all;
    // The line break is added here after each text, so the result alone cannot tell two requests
    // from one request that holds a line break.
    for (const std::string& t : stub.texts()) all += t + "\n";
    return all;
  }

  test::TranslateStub stub;
  const JobRuntime runtime;
};

TEST_F(TranslateDocument, TextFileBecomesTheServicesTextBesideItUnderAFreeName) {
  const fs::path sample = dir / "sample.txt";
  test::write_bytes(sample, "Salom dunyo.");
  auto first = run_job(start(sample));
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, Paths{dir / "sample_kaa.txt"});
  EXPECT_EQ(test::read_bytes(dir / "sample_kaa.txt"), "<Salom dunyo.>");

  // Square brackets mark the second run, so the checks below can tell which run wrote which file.
  stub.respond([](const std::string& text) { return test::translated("[" + text + "]"); });
  auto again = run_job(start(sample));
  ASSERT_TRUE(again) << again.error().text();
  // `sample_kaa.txt` is taken by the first run, so the number (2) goes between the stem and the
  // extension.
  EXPECT_EQ(*again, Paths{dir / "sample_kaa (2).txt"});
  EXPECT_EQ(test::read_bytes(dir / "sample_kaa (2).txt"), "[Salom dunyo.]");
  EXPECT_EQ(test::read_bytes(dir / "sample_kaa.txt"), "<Salom dunyo.>");  // the first is left alone

  // Another target gives another name, `sample_rus_Cyrl.txt`, which is still free and so gets no
  // number.
  auto other = run_job(start(sample, "rus_Cyrl"));
  ASSERT_TRUE(other) << other.error().text();
  EXPECT_EQ(*other, Paths{dir / "sample_rus_Cyrl.txt"});
  // Three runs give three identical requests: an earlier answer is not reused, and the short file
  // travels as one segment.
  EXPECT_EQ(stub.texts(), std::vector<std::string>(3, "Salom dunyo."));
}

TEST_F(TranslateDocument, DocxAndPdfAreTranslatedThroughTheirText) {
  const fs::path docx = dir / "letter.docx";
  ASSERT_TRUE(test::write_docx(docx, "<w:p><w:r><w:t>Hurmatli hamkasb.</w:t></w:r></w:p>"
                                     "<w:p><w:r><w:t>Xat ilova qilindi.</w:t></w:r></w:p>"));
  const fs::path pdf = dir / "report.pdf";
  test::write_bytes(pdf, test::make_text_pdf({{"Hisobot birinchi sahifa."}, {"Ikkinchi sahifa matni."}}));

  for (const auto& [input, words] : std::vector<std::pair<fs::path, std::vector<std::string>>>{
           {docx, {"Hurmatli hamkasb.", "Xat ilova qilindi."}},
           {pdf, {"Hisobot birinchi sahifa.", "Ikkinchi sahifa matni."}}}) {
    const std::size_t before = stub.texts().size();
    auto got = run_job(start(input));
    ASSERT_TRUE(got) << input << ": " << got.error().text();
    // The stem comes from the input but the extension does not: `letter.docx` gives
    // `letter_kaa.txt`.
    const fs::path out = dir / (input.stem().string() + "_kaa.txt");
    EXPECT_EQ(*got, Paths{out});
    ASSERT_GT(stub.texts().size(), before) << input;
    const std::string written = test::read_bytes(out);
    for (const std::string& w : words) {
      // A substring search leaves open how the text is cut into segments. `sent()` covers both
      // inputs, but their sentences differ, so the DOCX cannot satisfy the check for the PDF.
      EXPECT_NE(sent().find(w), std::string::npos) << input << " did not send " << w;
      EXPECT_NE(written.find(w), std::string::npos) << input << " did not write the translation of " << w;
    }
    EXPECT_NE(written.find('<'), std::string::npos) << written;  // the stand-in's marks
  }
  EXPECT_EQ(extracted_entries(), 0u);  // the intermediate text files are gone
}

// What the page shows of a DOCX reaches the service: a list label, a non-breaking hyphen,
// a symbol, an equation and a footnote with its mark in both places.
TEST_F(TranslateDocument, DocxLabelsSymbolsEquationsAndNoteMarksAreSent) {
  // The leading space is needed because the string is placed directly after an element name.
  const std::string ns = " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const fs::path docx = dir / "marks.docx";
  // The document names its list and its footnote only by id. The relationships part leads to
  // `numbering.xml` and `footnotes.xml`, where list 1 points to abstract list 0 and its level 0
  // holds the label pattern.
  ASSERT_TRUE(test::write_zip(
      docx,
      {{"word/document.xml",
        test::word_document("<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r>"
                            "<w:t>Rasm 3</w:t><w:noBreakHyphen/><w:t xml:space=\"preserve\">1: </w:t></w:r><m:oMath>"
                            "<m:r><m:t>x</m:t></m:r></m:oMath><w:r><w:sym w:font=\"Symbol\" w:char=\"F0B9\"/><w:t>0"
                            "</w:t><w:footnoteReference w:id=\"1\"/></w:r></w:p>")},
       {"word/_rels/document.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"a\" "
        "Type=\"" + rel + "numbering\" Target=\"numbering.xml\"/><Relationship Id=\"b\" Type=\"" + rel +
        "footnotes\" Target=\"footnotes.xml\"/></Relationships>"},
       {"word/numbering.xml", "<w:numbering" + ns + "><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\">"
                              "<w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"Modda %1.\"/></w:lvl></w:abstractNum>"
                              "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>"},
       {"word/footnotes.xml", "<w:footnotes" + ns + "><w:footnote w:id=\"1\"><w:p><w:r><w:footnoteRef/></w:r><w:r>"
                              "<w:t xml:space=\"preserve\"> Manba.</w:t></w:r></w:p></w:footnote></w:footnotes>"}}));
  auto got = run_job(start(docx));
  ASSERT_TRUE(got) << got.error().text();
  // Level 0 starts at 1, so `Modda %1.` becomes `Modda 1.`; the hyphen element becomes U+2011,
  // character F0B9 of the Symbol font becomes ≠, and note 1 becomes [1] in the text and before its
  // own line. The last line break comes from `sent()`.
  EXPECT_EQ(sent(), "Modda 1. Rasm 3\u20111: x≠0[1]\n[1] Manba.\n");
  // A single pair of marks encloses both lines, so the body and the footnote went out as one
  // request.
  EXPECT_EQ(test::read_bytes(dir / "marks_kaa.txt"), "<Modda 1. Rasm 3\u20111: x≠0[1]\n[1] Manba.>");
}

TEST_F(TranslateDocument, ProgressFollowsTheTranslationAfterThePages) {
  // The two pages hold 27 and 31 characters, so a limit of 20 forces more than one request, which
  // the last check relies on.
  env.settings.translate.chunk_chars = 20;
  const fs::path pdf = dir / "report.pdf";
  test::write_bytes(pdf, test::make_text_pdf({{"Birinchi sahifa matni uzun."}, {"Ikkinchi sahifa matni ham uzun."}}));
  std::vector<Progress> seen;
  Job<Paths> job = start(pdf);
  // The job is polled by hand instead of through `run_job`, so that progress can be recorded on
  // the way.
  ASSERT_TRUE(test::wait_until([&] {
    job.poll();
    // Only changes are stored. Values that come and go between two polls are missed, which is why
    // the checks below look only at the last one.
    if (job.progress && (seen.empty() || seen.back() != *job.progress)) seen.push_back(*job.progress);
    return job.finished;
  }, test::kSlowWaitLimit));
  // The outcome has two layers: it is present at all, and it holds paths rather than an error.
  ASSERT_TRUE(job.outcome && job.outcome->has_value());
  ASSERT_FALSE(seen.empty());
  const Progress& last = seen.back();
  EXPECT_EQ(last.kind, kProgressTranslate);
  EXPECT_EQ(last.done, last.total);
  EXPECT_GE(last.total, static_cast<std::uint64_t>(stub.requests()));
  EXPECT_GE(stub.requests(), 2);
}

TEST_F(TranslateDocument, FailuresEndTheJobWithoutAFile) {
  const fs::path sample = dir / "sample.txt";
  test::write_bytes(sample, "Salom.");
  stub.respond([](const std::string&) { return test::StubReply{503, R"({"error": "service is down for maintenance"})"}; });
  auto refused = run_job(start(sample));
  ASSERT_FALSE(refused);
  // The message is the value of the `error` field in the JSON reply, not the whole body.
  EXPECT_EQ(refused.error(), JobError::service(503, "service is down for maintenance"));

  // Nobody listening: no connection at all.
  env.settings.translate.base_url = "http://127.0.0.1:9";  // the discard port: refused
  auto offline = run_job(start(sample));
  ASSERT_FALSE(offline);
  EXPECT_TRUE(offline.error().is(JobError::Kind::Offline)) << offline.error().text();
  env.settings.translate.base_url = stub.base_url();

  const fs::path latin1 = dir / "latin1.txt";
  // In UTF-8 the byte E9 opens a sequence of three bytes; here the file ends after it, so the text
  // is invalid.
  test::write_bytes(latin1, "caf\xE9");
  auto unreadable = run_job(start(latin1));
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().is(JobError::Kind::Failed));
  EXPECT_NE(unreadable.error().text().find(path_display(latin1)), std::string::npos) << unreadable.error().text();

  EXPECT_FALSE(fs::exists(dir / "sample_kaa.txt"));
  EXPECT_FALSE(fs::exists(dir / "latin1_kaa.txt"));
  // The one request is the refused one, so the 503 was not tried again. The offline job went to
  // another address and does not count here.
  EXPECT_EQ(stub.requests(), 1);  // the unreadable file sent nothing
}

TEST_F(TranslateDocument, OnlyCatalogueCodesNameTheOutput) {
  const fs::path inner = dir / "in";
  fs::create_directories(inner / "sample_");  // so that "sample_/.." leads somewhere
  const fs::path sample = inner / "sample.txt";
  test::write_bytes(sample, "Salom.");
  // Joined to `sample_`, the target `/../beside` would lead to `in/beside.txt` and
  // `/../../escaped` to `escaped.txt` one level higher. The empty, upper-case and space-ended
  // targets show that a code must match exactly.
  for (const std::string target : {"/../../escaped", "/../beside", "", "KAA", "kaa "}) {
    auto got = run_job(start(sample, target));
    ASSERT_FALSE(got) << target;
    EXPECT_TRUE(got.error().is(JobError::Kind::Failed)) << target;
    EXPECT_NE(got.error().text().find("unknown target language"), std::string::npos) << got.error().text();
  }
  // The target is refused before the service is asked for anything.
  EXPECT_EQ(stub.requests(), 0);
  EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
  EXPECT_FALSE(fs::exists(inner / "beside.txt"));
  EXPECT_TRUE(fs::is_empty(inner / "sample_"));
}

// Kept on purpose: a cancel while the service works lets the translation finish and
// writes the file; the job then reports the cancel.
TEST_F(TranslateDocument, CancelWhileTranslatingStillWritesTheFile) {
  const fs::path sample = dir / "sample.txt";
  test::write_bytes(sample, "Kechikkan javob.");
  // The delayed reply keeps the request open long enough for the cancel to arrive during it.
  stub.respond([](const std::string& text) { return test::translated("<" + text + ">", 300ms); });
  Job<Paths> job = start(sample);
  // Cancelling before the request is in flight would test a different path, where the service has
  // not yet been asked.
  ASSERT_TRUE(test::wait_until([&] { return stub.in_flight() != 0; }));
  ASSERT_EQ(stub.in_flight(), 1);
  job.cancel.cancel();
  auto got = run_job(std::move(job));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), JobError::cancelled());
  EXPECT_EQ(test::read_bytes(dir / "sample_kaa.txt"), "<Kechikkan javob.>");
}

}  // namespace
}  // namespace velmar
