// Fuzz entry point over merge. The bytes up to the first line "%%EOF" are one input, the
// rest another; both orders are merged. An input's pages are counted as every tool reads
// them (load_tool_input: the tree mended by the one page-tree rule first). A merge with an
// input that reads with no page must fail; a merge that succeeds must hold the pages of
// each input, as our reader and qpdf count them, and pass `qpdf --check` whenever both
// inputs do. A broken promise aborts with its description.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/job_context.hpp"
#include "core/ops/merge.hpp"
#include "core/ops/pdf_document.hpp"
#include "core/pdf/page_tree.hpp"
#include "core/util/fs.hpp"
#include "core/util/process.hpp"
#include "tests/fuzz_support.hpp"

namespace velmar {
namespace {

namespace fs = std::filesystem;

using fuzz::work_dir;

[[noreturn]] void broken(const std::string& what) { fuzz::broken("merge", what); }

// qpdf's exit status with the arguments (0: no warning); its standard output in `out`.
int qpdf(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::vector<std::string> argv{"/usr/bin/qpdf"};
  argv.insert(argv.end(), args.begin(), args.end());
  const fs::path file = work_dir() / "qpdf.out";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) broken("no file for qpdf's output");
  auto pid = spawn_program(argv, fd, -1);
  ::close(fd);
  if (!pid) broken("qpdf does not start: " + pid.error().message());
  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (out) {
    auto text = read_file(file);
    *out = text ? std::move(*text) : std::string();
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Input {
  fs::path path;
  std::size_t pages = 0;  // as the tools read them; 0 also when none can read the file
  bool clean = false;     // qpdf --check passes without a warning
};

Input write_input(std::string_view bytes, const char* name) {
  Input in{work_dir() / name};
  if (!write_file_atomic(in.path, bytes)) broken("cannot write an input");
  if (auto tool = load_tool_input(in.path)) in.pages = tool->pages.size();
  in.clean = qpdf({"--check", in.path.string()}) == 0;
  return in;
}

void merge_in_order(const Input& a, const Input& b) {
  const fs::path out = work_dir() / "merged.pdf";
  std::error_code ec;
  fs::remove(out, ec);
  const JobContext ctx = JobContext::create(std::make_shared<const std::function<void(Progress)>>([](Progress) {}));
  const Status s = merge_pdfs({a.path, b.path}, out, ctx);
  if (!s) {
    if (fs::exists(out)) broken("a failed merge left its output");
    return;
  }
  if (a.pages == 0 || b.pages == 0) broken(fmt::format("a merge of {} and {} pages succeeded", a.pages, b.pages));
  const std::size_t pages = a.pages + b.pages;
  auto doc = load_pdf(out);
  if (!doc) broken("the output does not read back: " + doc.error().text());
  if (const std::size_t walked = page_refs(*doc).size(); walked != pages)
    broken(fmt::format("the output holds {} pages, not {} + {}", walked, a.pages, b.pages));
  std::string counted;
  if (qpdf({"--show-npages", out.string()}, &counted) != 0 || std::strtoull(counted.c_str(), nullptr, 10) != pages)
    broken(fmt::format("qpdf counts {} pages in the output, not {}", counted, pages));
  if (a.clean && b.clean && qpdf({"--check", out.string()}) != 0) broken("the output of two clean inputs fails qpdf --check");
}

}  // namespace

int fuzz_merge(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t eof = bytes.find("%%EOF\n");
  const std::size_t cut = eof == std::string_view::npos ? size : eof + 6;
  const Input a = write_input(bytes.substr(0, cut), "a.pdf");
  const Input b = write_input(bytes.substr(cut), "b.pdf");
  merge_in_order(a, b);
  merge_in_order(b, a);
  return 0;
}

}  // namespace velmar
