// DOCX packages for the reader tests, written by python's zipfile, and an independent
// look into a written DOCX.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/files.hpp"

namespace velmar::test {

using ZipParts = std::vector<std::pair<std::string, std::string>>;

// ZIP archives holding the given (name, bytes) parts, all made by one python run.
inline bool write_zips(const std::vector<std::pair<std::filesystem::path, ZipParts>>& zips) {
  TempDir tmp;
  nlohmann::json manifest = nlohmann::json::array();
  int n = 0;
  for (const auto& [zip, parts] : zips) {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& [name, bytes] : parts) {
      const auto file = tmp / std::to_string(n++);
      write_bytes(file, bytes);
      entries.push_back({name, file.string()});
    }
    manifest.push_back({{"zip", zip.string()}, {"parts", entries}});
  }
  write_bytes(tmp / "manifest.json", manifest.dump());
  return run_command({"python3", "-c",
                      "import sys, json, zipfile\n"
                      "for a in json.load(open(sys.argv[1])):\n"
                      "  with zipfile.ZipFile(a['zip'], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                      "    for name, f in a['parts']: z.writestr(name, open(f, 'rb').read())\n",
                      (tmp / "manifest.json").string()})
             .status == 0;
}

inline bool write_zip(const std::filesystem::path& zip, const ZipParts& parts) { return write_zips({{zip, parts}}); }

inline std::string word_document(const std::string& body, const std::string& prefix = "w") {
  std::string b = body;
  if (prefix != "w")
    for (std::size_t p = 0; (p = b.find("w:", p)) != std::string::npos; p += prefix.size() + 1) b.replace(p, 2, prefix + ":");
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<" + prefix + ":document xmlns:" + prefix +
         "=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><" + prefix + ":body>" + b + "</" +
         prefix + ":body></" + prefix + ":document>";
}

// The parts of a package whose word/document.xml has the given body.
inline ZipParts docx_parts(const std::string& body, const std::string& prefix = "w") {
  return {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", word_document(body, prefix)}};
}

inline bool write_docx(const std::filesystem::path& docx, const std::string& body, const std::string& prefix = "w") {
  return write_zip(docx, docx_parts(body, prefix));
}

// Python's view of DOCX files, one entry each (null for an invalid package): the names
// of its parts (every part parsed as XML first) and one entry per body paragraph: "\f"
// for a page-break paragraph, else its text; and per paragraph whether it is right to
// left (w:bidi) and its runs as [text, right to left (w:rtl)].
inline nlohmann::json inspect_docx(const std::vector<std::filesystem::path>& docx) {
  std::vector<std::string> argv = {
      "python3", "-c",
      "import sys, zipfile, json, xml.etree.ElementTree as ET\n"
      "W = '{http://schemas.openxmlformats.org/wordprocessingml/2006/main}'\n"
      "def look(path):\n"
      "  z = zipfile.ZipFile(path)\n"
      "  if z.testzip() is not None: return None\n"
      "  for n in z.namelist(): ET.fromstring(z.read(n))\n"
      "  doc = ET.fromstring(z.read('word/document.xml'))\n"
      "  out, bidi, runs = [], [], []\n"
      "  for p in doc.find(W + 'body').findall(W + 'p'):\n"
      "    brs = [b for b in p.iter(W + 'br') if b.get(W + 'type') == 'page']\n"
      "    out.append('\\f' if brs else ''.join(t.text or '' for t in p.iter(W + 't')))\n"
      "    bidi.append(p.find(W + 'pPr/' + W + 'bidi') is not None)\n"
      "    runs.append([[''.join(t.text or '' for t in r.iter(W + 't')), r.find(W + 'rPr/' + W + 'rtl') is not None]\n"
      "                 for r in p.findall(W + 'r')])\n"
      "  return {'names': z.namelist(), 'paragraphs': out, 'bidi': bidi, 'runs': runs}\n"
      "def safe(path):\n"
      "  try: return look(path)\n"
      "  except Exception: return None\n"
      "print(json.dumps([safe(p) for p in sys.argv[1:]]))\n"};
  for (const auto& p : docx) argv.push_back(p.string());
  auto r = run_command(argv);
  if (r.status != 0) return nullptr;
  return nlohmann::json::parse(r.out);
}

}  // namespace velmar::test
