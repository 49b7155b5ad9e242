// Fixtures and independent readers for the tests of the PDF object model and the page
// tools: files made at test time, checked with the qpdf and pdftotext commands.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/ops/pdf_document.hpp"

namespace velmar::test {

// Pages whose only text is its label ("P1", "P2", ...), as make_text_pdf lays them out:
// object 1 catalogue, 2 Pages, 3 font, page i at 4 + 2i, its content at 5 + 2i.
std::string labelled_pdf(std::size_t pages, const std::string& prefix = "P");

// One outline item of outlined_pdf: its level (1 = top), title, zero-based page and the
// view of its destination, or instead of that destination an action ("<< /S /Named
// /N /FirstPage >>"), or neither (a heading).
struct OutlineSpec {
  unsigned level;
  std::string title;
  std::size_t page;
  std::string view = "/Fit";
  std::string action = {};
  bool heading = false;
};
// labelled_pdf with an outline (explicit destinations, levels nested as listed).
std::string outlined_pdf(std::size_t pages, const std::vector<OutlineSpec>& items, const std::string& prefix = "P");

// `base` with an incremental update appended that stores `object` as object `num`.
std::string incremental_update(const std::string& base, unsigned num, const std::string& object);

// A tagged document whose per-page sections reach their pages only through a marked-
// content reference, each with one empty element (on the section's page when
// `empty_on_page`, else on none). Page i holds "Section-i" then `lines` lines of text.
std::string sectioned_pdf(std::size_t pages, bool empty_on_page = false, std::size_t lines = 0);

// qpdf --show-npages; -1 when qpdf fails.
int qpdf_page_count(const std::filesystem::path& pdf);
// qpdf --check succeeds without warnings.
bool qpdf_check_clean(const std::filesystem::path& pdf, std::string* report = nullptr);
// The messages of qpdf --check's warnings (without file and place), sorted.
std::vector<std::string> qpdf_warnings(const std::filesystem::path& pdf);
// The outline as qpdf reads it, depth first: "level:title@page" (page 1-based, 0 for
// none).
std::vector<std::string> qpdf_outline(const std::filesystem::path& pdf);
// The text of each page as pdftotext gives it, white space removed.
std::vector<std::string> pdftotext_pages(const std::filesystem::path& pdf);
// The output of a run that must have succeeded: qpdf --check clean, loaded by our reader
// (an empty document after a failure, with the failure reported).
Document expect_clean_output(const Status& written, const std::filesystem::path& pdf);
// The file as `qpdf --qdf --object-streams=disable` writes it: every stream decoded,
// page contents as stored (not normalised, so that a page's and an orphan's compare).
std::string qdf_text(const std::filesystem::path& pdf);
// The decoded content streams of each page in that form, joined per page.
std::vector<std::string> qdf_page_contents(const std::filesystem::path& pdf);
// Every Pg in the document (structure elements and their content items) names one of
// its pages.
bool structure_on_pages(const Document& doc);
// Runs qpdf with the arguments; true on exit status 0 (or 3, warnings only).
bool run_qpdf(const std::vector<std::string>& args);

}  // namespace velmar::test
