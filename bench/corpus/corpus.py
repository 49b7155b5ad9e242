#!/usr/bin/env python3
"""Differential check of our page text and page image against pdftotext, mutool and
`mutool draw` over real PDFs nobody here wrote, and of PDFs made from known text.

  bench/corpus/corpus.py full [--work DIR] [--jobs N] [--mirror GIT_DIR ...]
      Installs the documentation and producer packages named below (apt-get), gathers the
      PDFs of the documentation installed, the PDFs of the given git mirrors of PDF
      libraries (their .pdf blobs only, read with git) and PDFs made here by LibreOffice and
      by every producer found (chromium, xelatex, pango-view, wkhtmltopdf); compares every
      file, with a progress line, and writes WORK/results.jsonl and WORK/report.md (figures,
      the worst files, the files that moved since the previous run).
  bench/corpus/corpus.py sample --driver PATH --work DIR
      The test command's check: the fixed sample (sample.txt) and a few made PDFs. Fails on
      a file read with more than 2 % fewer words than the better peer, drawn differently
      from mutool (by default and drawn straight: -O 0 -D), or not read at all, unless known-faults.txt names it (reported), and on
      a file known-faults.txt names that passes now.
  bench/corpus/corpus.py one FILE [--driver PATH]
      One file's figures and the words each side reads that the other does not.

Each program runs with a timeout and an address-space cap, in a process group of its own.
"""
import argparse
import collections
import concurrent.futures
import html
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

TEXT_PAGES = 20      # pages whose text is compared
RENDER_PAGES = 2     # pages whose image is compared
DPI = 50
TIMEOUT = 90         # seconds per program
FILE_BUDGET = 180    # seconds for all programs on one file
MEMORY = 6 << 30     # address space per program
RECALL_FLOOR = 0.98  # words read, against the better peer
PIXEL_LIMIT = 2.0    # mean difference in 1/255 from mutool draw
EXACT_FLOOR = 0.98   # words of known text read exactly (made PDFs in the sample)

# The full run's packages: TeX documentation in many languages and font kinds.
DOC_PACKAGES = [
    "texlive-latex-base-doc", "texlive-latex-recommended-doc", "texlive-humanities-doc",
    "texlive-science-doc", "texlive-metapost-doc", "texlive-fonts-recommended-doc",
]
# The producers of the made PDFs (pango-view is cairo's; wkhtmltopdf is Qt's).
PRODUCER_PACKAGES = ["chromium", "texlive-xetex", "pango1.0-tools", "wkhtmltopdf"]
UNSPACED = {"th", "lo", "km", "my", "bo", "zh", "ja"}


# ---------------------------------------------------------------- running programs

def _limits():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY, MEMORY))
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def run(cmd, timeout=TIMEOUT, env=None, cwd=None, capped=True):
    """(status, stderr tail); status None on timeout. The whole group is ended then.
    Producers run uncapped: a browser reserves more address space than it uses."""
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                         start_new_session=True, preexec_fn=_limits if capped else None, env=env, cwd=cwd)
    try:
        _, err = p.communicate(timeout=timeout)
        return p.returncode, err.decode("utf-8", "replace")[-400:]
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        return None, "timeout"


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return None


def read_ppm(path):
    """(width, height, RGB bytes) of a binary PPM, or None."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    parts = data.split(maxsplit=4)
    if len(parts) < 5 or parts[0] != b"P6":
        return None
    w, h = int(parts[1]), int(parts[2])
    return w, h, parts[4][: w * h * 3]


# ---------------------------------------------------------------- scoring

def _edge(c):
    """Punctuation, symbols and invisible format characters (pdftotext's bidi embeddings
    around right-to-left runs, a zero width space) at a word's ends are no part of it."""
    cat = unicodedata.category(c)
    return cat[0] in "PS" or cat == "Cf"


def _strip(token):
    i, j = 0, len(token)
    while i < j and _edge(token[i]):
        i += 1
    while j > i and _edge(token[j - 1]):
        j -= 1
    return token[i:j]


# What a reader gives for a glyph it has no letters for counts as U+FFFD: control
# characters and private-use code points.
_UNKNOWN = re.compile("[\x00-\x08\x0e-\x1f\x7f-\x9f\ue000-\uf8ff\U000f0000-\U0010ffff]")


def unknown(text):
    return _UNKNOWN.sub("\ufffd", text)


# NFKC writes a spacing accent as a space and its combining mark ("˜" as " ̃"), which put
# the mark on the next word; a spacing accent or mark stays itself, and an Arabic mark's
# isolated form becomes the mark.
_SPACED = {c: unicodedata.normalize("NFKC", chr(c)) for c in range(0x10000)}
_SPACED = {c: n for c, n in _SPACED.items() if len(n) > 1 and n[0] == " "}
_KEEP = re.compile("([" + "".join(re.escape(chr(c)) for c in _SPACED
                                   if unicodedata.category(chr(c))[0] in "PS") + "])")
_AS_MARK = {c: n[1:] for c, n in _SPACED.items() if unicodedata.category(chr(c))[0] not in "PS"}


def nfkc(text):
    parts = _KEEP.split(text.translate(_AS_MARK))
    return "".join(p if i % 2 else unicodedata.normalize("NFKC", p) for i, p in enumerate(parts))


def _readable(text):
    """The characters read for glyphs: no spaces, format characters or unknowns."""
    return collections.Counter(c for c in nfkc(unknown(text))
                               if c != "\ufffd" and not c.isspace()
                               and unicodedata.category(c) not in ("Cc", "Cf", "Cn", "Co", "Cs"))


def fffd_lost(ours, peers):
    """Our U+FFFD where a peer reads a character: per peer, our unknowns past its own,
    at most the characters it reads that we lack (a glyph it drops is no character)."""
    n = unknown(ours).count("\ufffd")
    mine = _readable(ours)
    lost = 0
    for t in peers:
        theirs = unknown(t)
        missing = sum((_readable(theirs) - mine).values())
        lost = max(lost, min(max(0, n - theirs.count("\ufffd")), missing))
    return lost


# A word hyphenated at a line end joins (pdftotext joins it, mutool and we keep the hyphen).
_HYPHENATED = re.compile(r"(\w)[-\u2010\u00ad][ \t]*\n[ \t]*(?=[^\W\d_])")


def words(text):
    """Whitespace-separated words, edge punctuation off, ligatures folded (NFKC),
    words hyphenated at line ends joined; a word holding U+FFFD is none a reader read
    (ours found where a peer read letters counts as lost: the peer's word stays). A soft
    hyphen inside a word is a hyphen: the text cannot tell whether it was drawn."""
    out = collections.Counter()
    for t in _HYPHENATED.sub(r"\1", nfkc(unknown(text))).replace("\u00ad", "-").split():
        t = _strip(t)
        if t and "\ufffd" not in t:
            out[t] += 1
    return out


def letters(text):
    return collections.Counter(c for c in nfkc(unknown(text)) if unicodedata.category(c)[0] in "LMN")


def recall(ours, peer):
    total = sum(peer.values())
    if total == 0:
        return None
    return sum(min(n, ours[w]) for w, n in peer.items()) / total


def glued(ours, peer):
    """Our words that are two of the peer's words run together."""
    n = 0
    for w, c in ours.items():
        if w in peer or len(w) < 4:
            continue
        if any(w[:i] in peer and w[i:] in peer for i in range(1, len(w))):
            n += c
    return n


def pixel_diff(a, b):
    """Mean absolute difference in 1/255, or None when the sizes disagree."""
    if a is None or b is None:
        return None
    (wa, ha, pa), (wb, hb, pb) = a, b
    if abs(wa - wb) > 1 or abs(ha - hb) > 1:
        return None
    w, h = min(wa, wb), min(ha, hb)
    total = 0
    for y in range(h):
        ra = pa[3 * y * wa: 3 * (y * wa + w)]
        rb = pb[3 * y * wb: 3 * (y * wb + w)]
        if ra != rb:
            total += sum(abs(x - z) for x, z in zip(ra, rb))
    return total / max(1, 3 * w * h)


def compare(driver, path, work, keep=False, known=None):
    """Our text and images of `path` against the peers (and `known`, (code, text), the text
    it was made from): one result dictionary."""
    d = tempfile.mkdtemp(dir=work)
    r = {"file": path}
    t0 = time.monotonic()

    def left():  # what one more program may take of the file's budget
        return max(1.0, min(TIMEOUT, t0 + FILE_BUDGET - time.monotonic()))

    try:
        st, err = run([driver, path, d, str(TEXT_PAGES), str(RENDER_PAGES), str(DPI)], left())
        r["ours_status"] = "timeout" if st is None else st
        if st not in (0, 3):
            r["ours_error"] = err.strip()[-200:]
        ours_text = read_text(os.path.join(d, "text.txt")) or ""
        st_p, _ = run(["pdftotext", "-q", "-enc", "UTF-8", "-l", str(TEXT_PAGES), path, os.path.join(d, "p.txt")],
                      left())
        st_m, _ = run(["mutool", "draw", "-q", "-F", "txt", "-o", os.path.join(d, "m.txt"), path,
                       f"1-{TEXT_PAGES}"], left())
        peers = {}
        for name, st2, f in (("pdftotext", st_p, "p.txt"), ("mutool", st_m, "m.txt")):
            t = read_text(os.path.join(d, f)) if st2 == 0 else None
            if t is not None:
                peers[name] = unknown(t)
        r["peers_failed"] = [n for n in ("pdftotext", "mutool") if n not in peers]
        ow = words(ours_text)
        if known:
            got, total = exact_score(known[0], "\n".join([known[1]] * REPEAT), ours_text)
            r["exact_read"], r["exact_total"] = got, total
            r["exact"] = got / total if total else 1.0
        r["ours_words"] = sum(ow.values())
        pw = {n: words(t) for n, t in peers.items()}
        counts = {n: sum(c.values()) for n, c in pw.items()}
        r["peer_words"] = counts
        recalls = {n: recall(ow, c) for n, c in pw.items()}
        r["recall"] = recalls
        if len(pw) == 2:
            r["pdftotext_vs_mutool"] = recall(pw["pdftotext"], pw["mutool"])
        # The better peer: the higher recall among peers reading at least half the most words.
        most = max(counts.values(), default=0)
        fair = [n for n in pw if counts[n] > 0 and counts[n] * 2 >= most]
        if fair:
            best = max(fair, key=lambda n: recalls[n])
            r["best_peer"] = best
            r["best_recall"] = recalls[best]
            r["glued"] = glued(ow, pw[best])
            # Letters apart from where words end: tells a lost letter from a split or glued word.
            r["letter_recall"] = recall(letters(ours_text), letters(peers[best]))
        else:
            r["best_recall"] = None
        r["fffd"] = unknown(ours_text).count("\ufffd")
        r["fffd_lost"] = fffd_lost(ours_text, peers.values())
        # mutool draws each page at the size ours has (our renderer fits the page to it).
        diffs, defaults = [], []
        for p in range(1, RENDER_PAGES + 1):
            ours_img = read_ppm(os.path.join(d, f"page-{p}.ppm"))
            if ours_img is None:
                break
            m = os.path.join(d, f"m-{p}.ppm")

            def mutool_draw(*options):
                run(["mutool", "draw", "-q", "-w", str(ours_img[0]), "-h", str(ours_img[1]), "-f", "-c", "rgb",
                     *options, "-o", m, path, str(p)], left())
                return read_ppm(m)

            theirs = mutool_draw()
            if theirs is None:  # mutool draws nothing of this page: nothing to compare
                r["mutool_draw_failed"] = p
                continue
            diffs.append(pixel_diff(ours_img, theirs))
            defaults.append(diffs[-1])
            if diffs[-1] is not None and diffs[-1] > PIXEL_LIMIT:
                # We draw straight in RGB: mutool's own way without its overprint simulation
                # (through DeviceCMYK, which it does by default) and display list.
                straight = mutool_draw("-O", "0", "-D")
                straight_diff = pixel_diff(ours_img, straight) if straight is not None else None
                if straight_diff is not None and straight_diff < diffs[-1]:
                    theirs, diffs[-1] = straight, straight_diff
            if diffs[-1] is not None and diffs[-1] > PIXEL_LIMIT and p == 1:
                # A third opinion where we differ: pdftoppm at the same size.
                run(["pdftoppm", "-q", "-f", "1", "-l", "1", "-scale-to-x", str(ours_img[0]), "-scale-to-y",
                     str(ours_img[1]), "-singlefile", path, os.path.join(d, "pp")], left())
                pp = read_ppm(os.path.join(d, "pp.ppm"))
                r["pixel_pdftoppm"] = pixel_diff(ours_img, pp)
                r["pixel_mutool_pdftoppm"] = pixel_diff(theirs, pp)
        r["pixel"] = None if any(x is None for x in diffs) else max(diffs, default=0.0)
        if r["pixel"] is not None and not any(x is None for x in defaults):
            r["pixel_mutool_default"] = max(defaults, default=0.0)
        r["pixel_pages"] = len(diffs)
        if keep:
            r["ours_text"], r["peer_texts"] = ours_text, peers
    finally:
        r["seconds"] = round(time.monotonic() - t0, 2)
        if not keep:
            shutil.rmtree(d, ignore_errors=True)
    return r


def faults(r):
    """What makes a file fail the check; empty when it passes."""
    out = []
    if r.get("ours_status") not in (0,):
        if r.get("peer_words") and max(r["peer_words"].values()) > 0:
            out.append(f"ours failed ({r.get('ours_status')}: {r.get('ours_error', '')[:80]})")
    # A made file is scored against the text it was made from, not against the peers.
    if "exact" not in r and r.get("best_recall") is not None and r["best_recall"] < RECALL_FLOOR:
        out.append(f"recall {r['best_recall']:.3f} against {r['best_peer']}")
    if r.get("pixel_pages") and r.get("pixel") is None:
        out.append("page image size differs from mutool draw")
    elif r.get("pixel") is not None and r["pixel"] > PIXEL_LIMIT:
        note = ""
        if r.get("pixel_pdftoppm") is not None and r.get("pixel_mutool_pdftoppm") is not None:
            note = (f" (pdftoppm: {r['pixel_pdftoppm']:.2f} from ours, {r['pixel_mutool_pdftoppm']:.2f} "
                    f"from mutool)")
        out.append(f"page image differs from mutool draw (straight or by default) by {r['pixel']:.2f}/255{note}")
    if "exact" in r and r["exact"] < EXACT_FLOOR:
        out.append(f"known text {r['exact_read']}/{r['exact_total']} words read exactly")
    return out


# ---------------------------------------------------------------- made PDFs

def load_texts():
    out = []
    with open(os.path.join(HERE, "texts.tsv"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            code, script, family, direction, text = line.rstrip("\n").split("\t")
            out.append({"code": code, "script": script, "family": family, "dir": direction, "text": text})
    return out


def units(code, text):
    """The known text's words; for scripts without spaces, its phrases between punctuation."""
    text = unicodedata.normalize("NFC", text)
    if code in UNSPACED:
        cur, out = [], []
        for ch in text:
            if ch.isspace() or unicodedata.category(ch)[0] == "P":
                if cur:
                    out.append("".join(cur))
                cur = []
            else:
                cur.append(ch)
        if cur:
            out.append("".join(cur))
        return collections.Counter(out)
    c = collections.Counter()
    for t in text.split():
        t = _strip(t)
        if t:
            c[t] += 1
    return c


def exact_score(code, known, read):
    """(words of the known text read exactly, words of the known text)."""
    want = units(code, known)
    read = unicodedata.normalize("NFC", read)
    total = sum(want.values())
    if code in UNSPACED:
        joined = re.sub(r"[ \t]*[\n\f][ \t]*", "", read)  # a line end inside a phrase is no space
        return sum(min(n, joined.count(u)) for u, n in want.items()), total
    got = collections.Counter(_strip(t) for t in read.split())
    return sum(min(n, got[u]) for u, n in want.items()), total


REPEAT = 3  # paragraphs of the text in each made file


def make_libreoffice(texts, out_dir):
    """One PDF a script, LibreOffice from a flat ODT in the script's Noto font."""
    os.makedirs(out_dir, exist_ok=True)
    srcs = []
    for t in texts:
        rtl = t["dir"] == "rtl"
        fam = html.escape(t["family"], quote=True)
        style = (f'<style:style style:name="P" style:family="paragraph"><style:paragraph-properties '
                 f'fo:text-align="{"end" if rtl else "start"}" style:writing-mode="{"rl-tb" if rtl else "lr-tb"}"/>'
                 f'<style:text-properties style:font-name="{fam}" fo:font-family="&apos;{fam}&apos;" '
                 f'style:font-family-asian="&apos;{fam}&apos;" style:font-family-complex="&apos;{fam}&apos;" '
                 f'fo:font-size="14pt" style:font-size-asian="14pt" style:font-size-complex="14pt"/></style:style>')
        body = "".join(f'<text:p text:style-name="P">{html.escape(t["text"])}</text:p>' for _ in range(REPEAT))
        doc = ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document '
               'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
               'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
               'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
               'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
               'office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">'
               f'<office:automatic-styles>{style}</office:automatic-styles><office:body><office:text>'
               f'{body}</office:text></office:body></office:document>\n')
        src = os.path.join(out_dir, t["code"] + ".fodt")
        with open(src, "w", encoding="utf-8") as f:
            f.write(doc)
        srcs.append(src)
    profile = tempfile.mkdtemp(prefix="lo-profile-", dir=out_dir)
    st, err = run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--norestore",
                   "--convert-to", "pdf", "--outdir", out_dir] + srcs, timeout=600, capped=False)
    shutil.rmtree(profile, ignore_errors=True)
    made = {t["code"]: os.path.join(out_dir, t["code"] + ".pdf") for t in texts}
    if st != 0:
        sys.stderr.write(f"soffice failed: {err}\n")
    return {c: p for c, p in made.items() if os.path.exists(p)}


def _html(t, vertical=False):
    rtl = t["dir"] == "rtl"
    mode = "writing-mode: vertical-rl;" if vertical else ""
    paras = "".join(f"<p>{html.escape(t['text'])}</p>" for _ in range(REPEAT))
    return (f'<!DOCTYPE html><html lang="{t["code"]}" dir="{"rtl" if rtl else "ltr"}"><head><meta charset="utf-8">'
            f'<style>body {{ font-family: "{t["family"]}"; font-size: 16pt; {mode} }}</style></head>'
            f"<body>{paras}</body></html>\n")


def make_chromium(t, out, vertical=False):
    src = out[:-4] + ".html"
    with open(src, "w", encoding="utf-8") as f:
        f.write(_html(t, vertical))
    home = tempfile.mkdtemp(prefix="chromium-", dir=os.path.dirname(out))
    st, _ = run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", f"--user-data-dir={home}",
                 "--no-pdf-header-footer", f"--print-to-pdf={out}", "file://" + src], timeout=180, capped=False)
    shutil.rmtree(home, ignore_errors=True)
    return st == 0 and os.path.exists(out)


def make_wkhtmltopdf(t, out):
    src = out[:-4] + ".html"
    with open(src, "w", encoding="utf-8") as f:
        f.write(_html(t))
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    st, _ = run(["wkhtmltopdf", "-q", src, out], timeout=180, env=env, capped=False)
    return os.path.exists(out) and os.path.getsize(out) > 0 and st in (0, 1)


def make_pango(t, out):
    src = out[:-4] + ".txt"
    with open(src, "w", encoding="utf-8") as f:
        f.write("\n\n".join([t["text"]] * REPEAT) + "\n")
    st, _ = run(["pango-view", "-q", "--font", t["family"] + " 14", "--width", "450", "--wrap", "word-char",
                 "--margin", "30", "-o", out, src], timeout=120, capped=False)
    return st == 0 and os.path.exists(out)


# fontspec's names where they are not the script's own.
XETEX_SCRIPT = {"Persian": "Arabic", "Urdu": "Arabic", "Chinese": "CJK", "Japanese": "CJK", "Korean": "Hangul"}


def make_xelatex(t, out):
    d = os.path.dirname(out)
    stem = os.path.basename(out)[:-4]
    rtl = t["dir"] == "rtl"
    body = t["text"]
    if rtl:
        body = "\\beginR " + body + "\\endR"
    locale = {"th": "th", "lo": "lo", "km": "km", "my": "my", "zh": "zh", "ja": "ja", "bo": "bo"}.get(t["code"])
    tex = ("\\documentclass[12pt]{article}\n\\usepackage{fontspec}\n"
           f"\\setmainfont{{{t['family']}}}[Script={XETEX_SCRIPT.get(t['script'], t['script'])}]\n"
           + ("\\TeXXeTstate=1\n" if rtl else "")
           + (f'\\XeTeXlinebreaklocale "{locale}"\n' if locale else "")
           + "\\begin{document}\n" + "\n\n".join([body] * REPEAT) + "\n\\end{document}\n")
    with open(os.path.join(d, stem + ".tex"), "w", encoding="utf-8") as f:
        f.write(tex)
    st, _ = run(["xelatex", "-interaction=batchmode", "-halt-on-error", stem + ".tex"], timeout=300, cwd=d,
                capped=False)
    return os.path.exists(out)


PRODUCERS = {
    "chromium": ("chromium", make_chromium),
    "xelatex": ("xelatex", make_xelatex),
    "cairo": ("pango-view", make_pango),
    "qt": ("wkhtmltopdf", make_wkhtmltopdf),
}


def make_producer_pdfs(texts, out_dir, producers, codes=None, jobs=2):
    """[(producer, code, path)] of the PDFs made; a producer not installed is left out."""
    todo = []
    for prod in producers:
        tool, fn = PRODUCERS[prod]
        if shutil.which(tool) is None:
            sys.stderr.write(f"{tool} is not installed: no {prod} PDFs\n")
            continue
        os.makedirs(os.path.join(out_dir, prod), exist_ok=True)
        for t in texts:
            if codes and t["code"] not in codes:
                continue
            todo.append((prod, t["code"], fn, t, os.path.join(out_dir, prod, t["code"] + ".pdf"), False))
            if prod == "chromium" and t["code"] in ("ja", "zh") and not codes:
                todo.append((prod, t["code"] + "-v", fn, t, os.path.join(out_dir, prod, t["code"] + "-v.pdf"), True))
    made = []

    def one(item):
        prod, code, fn, t, path, vertical = item
        ok = os.path.exists(path) or (fn(t, path, True) if vertical else fn(t, path))
        return (prod, code, path) if ok else None

    with concurrent.futures.ThreadPoolExecutor(jobs) as ex:
        for res in ex.map(one, todo):
            if res:
                made.append(res)
    return made


# ---------------------------------------------------------------- gathering real files

def install_packages(packages):
    missing = [p for p in packages
               if subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True, text=True)
               .stdout.find("install ok installed") < 0]
    if not missing:
        return
    sys.stderr.write(f"installing {' '.join(missing)}\n")
    root = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(root + ["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing, check=True, env=env)


def package_pdfs():
    out = []
    for base in ("/usr/share/doc", "/usr/share/texlive", "/usr/share/texmf"):
        for dirpath, _, files in os.walk(base):
            for f in files:
                if f.lower().endswith(".pdf"):
                    p = os.path.join(dirpath, f)
                    if os.path.isfile(p) and not os.path.islink(p):
                        out.append(p)
    return sorted(set(out))


def mirror_pdfs(git_dir, dest):
    """The .pdf blobs of a git mirror's newest commit, written under dest (files only)."""
    name = os.path.basename(os.path.dirname(git_dir.rstrip("/"))) or os.path.basename(git_dir)
    ls = subprocess.run(["git", "-C", git_dir, "ls-tree", "-r", "HEAD"], capture_output=True, text=True)
    out = []
    for line in ls.stdout.splitlines():
        meta, _, path = line.partition("\t")
        mode, kind, sha = meta.split()
        if kind != "blob" or not path.lower().endswith(".pdf"):
            continue
        target = os.path.join(dest, name, sha[:2], sha + ".pdf")
        if not os.path.exists(target):
            blob = subprocess.run(["git", "-C", git_dir, "cat-file", "blob", sha], capture_output=True).stdout
            if blob.startswith(b"version https://git-lfs") or len(blob) == 0:
                continue
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(blob)
        out.append((target, f"{name}:{path}"))
    return out


# ---------------------------------------------------------------- runs

def run_all(driver, items, work, jobs, progress=True):
    """items: [(path, label, extra)] -> results, with a progress line on stderr."""
    scratch = os.path.join(work, "scratch")
    os.makedirs(scratch, exist_ok=True)
    results = []
    bad = 0
    t0 = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(jobs) as ex:
        futs = {ex.submit(compare, driver, p, scratch, False,
                          (extra["code"].split("-")[0], extra["known"]) if extra and "known" in extra else None):
                (p, label, extra) for p, label, extra in items}
        for i, fut in enumerate(concurrent.futures.as_completed(futs), 1):
            p, label, extra = futs[fut]
            r = fut.result()
            r["label"] = label
            if extra:
                r.update({k: v for k, v in extra.items() if k != "known"})
            if faults(r):
                bad += 1
            results.append(r)
            if progress:
                el = time.monotonic() - t0
                eta = el / i * (len(items) - i)
                sys.stderr.write(f"\r[{i}/{len(items)}] {100 * i / len(items):5.1f}%  failing {bad}  "
                                 f"elapsed {el:5.0f} s  left ~{eta:5.0f} s  ")
                sys.stderr.flush()
    if progress:
        sys.stderr.write("\n")
    return results


def default_driver():
    return os.path.join(ROOT, "build", "bench", "corpus", "corpus_page")


def made_items(work, texts, producers, prod_codes=None, jobs=2):
    """LibreOffice's PDF of every text and each producer's of the texts `prod_codes` names (all
    when None), with what each was made from."""
    items = []
    by_code = {t["code"]: t for t in texts}
    lo = make_libreoffice(texts, os.path.join(work, "made", "libreoffice"))
    for code, path in sorted(lo.items()):
        items.append((path, f"made:libreoffice/{code}", {"producer": "libreoffice", "code": code,
                                                          "known": by_code[code]["text"]}))
    for prod, code, path in make_producer_pdfs(texts, os.path.join(work, "made"), producers, prod_codes, jobs):
        items.append((path, f"made:{prod}/{code}", {"producer": prod, "code": code,
                                                     "known": by_code[code.split("-")[0]]["text"]}))
    return items


def fmt_result(r):
    bits = []
    if r.get("best_recall") is not None:
        bits.append(f"recall {r['best_recall']:.3f} ({r.get('best_peer')}; letters {r.get('letter_recall') or 0:.3f})")
    bits.append(f"words ours {r.get('ours_words')} peers {r.get('peer_words')}")
    if r.get("fffd_lost"):
        bits.append(f"U+FFFD lost {r['fffd_lost']}")
    if r.get("glued"):
        bits.append(f"glued {r['glued']}")
    if r.get("pixel") is not None:
        bits.append(f"pixel {r['pixel']:.2f}")
    if "exact" in r:
        bits.append(f"known words {r['exact_read']}/{r['exact_total']}")
    return ", ".join(bits)


def producer_table(results):
    rows = collections.defaultdict(lambda: [0, 0])
    for r in results:
        if "exact_total" in r:
            k = (r["producer"], r["code"])
            rows[k][0] += r["exact_read"]
            rows[k][1] += r["exact_total"]
    return rows


def load_results(path):
    try:
        with open(path, encoding="utf-8") as f:
            return {r["label"]: r for r in map(json.loads, f)}
    except OSError:
        return {}


def changes(results, previous):
    """Files whose figures moved since the previous run: (label, what), worse first."""
    worse, better = [], []
    for r in results:
        p = previous.get(r["label"])
        if not p:
            continue
        for key, name in (("best_recall", "recall"), ("exact", "known words")):
            a, b = p.get(key), r.get(key)
            if a is not None and b is not None and abs(a - b) >= 0.01:
                (worse if b < a else better).append((r, f"{name} {a:.3f} -> {b:.3f}"))
        for key, name in (("fffd_lost", "U+FFFD lost"), ("glued", "glued words")):
            a, b = p.get(key) or 0, r.get(key) or 0
            if a != b:
                (worse if b > a else better).append((r, f"{name} {a} -> {b}"))
        if bool(faults(p)) != bool(faults(r)):
            (worse if faults(r) else better).append((r, "fails now" if faults(r) else "passes now"))
    return worse, better


def write_report(results, path, previous=None):
    # The peers' figures are of the real files; a made file is scored against its known text.
    real = [r for r in results if "exact_total" not in r]
    ok = [r for r in real if r.get("best_recall") is not None]
    rec = sorted(r["best_recall"] for r in ok)
    lines = [f"# Corpus check: {len(results)} files ({len(real)} real, {len(results) - len(real)} made)", ""]
    if rec:
        lines.append(f"- median word recall against the better peer {rec[len(rec) // 2]:.3f}; "
                     f"at least {RECALL_FLOOR:.2f} on {sum(x >= RECALL_FLOOR for x in rec)} of {len(rec)} real files "
                     f"with peer text ({100 * sum(x >= RECALL_FLOOR for x in rec) / len(rec):.1f} %)")
        lr = [r["letter_recall"] for r in ok if r.get("letter_recall") is not None]
        lines.append(f"- letter recall (letters, numbers and marks, wherever words end) at least {RECALL_FLOOR:.2f} on "
                     f"{sum(x >= RECALL_FLOOR for x in lr)} of {len(lr)} files")
        pt = [r for r in ok if r.get("pdftotext_vs_mutool") is not None and r["recall"].get("mutool") is not None]
        # pdftotext's own recall against mutool, beside ours against mutool.
        good = sum(1 for r in pt if r['recall']['mutool'] >= r['pdftotext_vs_mutool'] - 1e-9)
        lines.append(f"- recall against mutool at least pdftotext's on {good} of {len(pt)} files "
                     f"({100 * good / max(1, len(pt)):.1f} %)")
    drawn = [r for r in results if r.get("pixel_pages")]
    diff = [r for r in drawn if r.get("pixel") is None or r["pixel"] > PIXEL_LIMIT]
    lines.append(f"- drawn differently from mutool draw: {len(diff)} of {len(drawn)} files")
    lines.append(f"- real files with U+FFFD where a peer reads a character: {sum(1 for r in real if r.get('fffd_lost'))}"
                 f" ({sum(r.get('fffd_lost', 0) for r in real)} characters; made files "
                 f"{sum(1 for r in results if r.get('fffd_lost')) - sum(1 for r in real if r.get('fffd_lost'))})")
    lines.append(f"- real files with glued words: {sum(1 for r in real if r.get('glued'))}")
    lines.append(f"- ours failed or timed out where a peer reads text: "
                 f"{sum(1 for r in results if any(f.startswith('ours failed') for f in faults(r)))}; "
                 f"timeouts {sum(1 for r in results if r.get('ours_status') == 'timeout')}")
    table = producer_table(results)
    if table:
        lines += ["", "## Known text, words read exactly", "", "| producer | " + " | ".join(
            sorted({c for _, c in table})) + " | all |", "|---" * (2 + len({c for _, c in table})) + "|"]
        codes = sorted({c for _, c in table})
        for prod in sorted({p for p, _ in table}):
            cells, a, b = [], 0, 0
            for c in codes:
                if (prod, c) in table:
                    x, y = table[(prod, c)]
                    cells.append(f"{x}/{y}")
                    a, b = a + x, b + y
                else:
                    cells.append("")
            lines.append(f"| {prod} | " + " | ".join(cells) + f" | {a}/{b} |")
    if previous:
        worse, better = changes(results, previous)
        lines += ["", f"## Since the previous run: {len(worse)} figures worse, {len(better)} better", ""]
        lines += [f"- worse: `{r['label']}` ({r['file']}): {what}" for r, what in worse[:60]]
        lines += [f"- better: `{r['label']}`: {what}" for r, what in better[:40]]
    lines += ["", "## Worst files", ""]
    worst = sorted((r for r in results if faults(r)),
                   key=lambda r: (r.get("best_recall") if r.get("best_recall") is not None else 2,
                                  -(r.get("pixel") or 0)))
    for r in worst[:80]:
        lines.append(f"- `{r['label']}` ({r['file']}): {'; '.join(faults(r))}; {fmt_result(r)}")
    fffd = sorted((r for r in results if r.get("fffd_lost")), key=lambda r: -r["fffd_lost"])
    if fffd:
        lines += ["", "## U+FFFD where a peer reads letters", ""]
        lines += [f"- `{r['label']}` ({r['file']}): {r['fffd_lost']}" for r in fffd[:40]]
    gl = sorted((r for r in results if r.get("glued")), key=lambda r: -r["glued"])
    if gl:
        lines += ["", "## Glued words", ""]
        lines += [f"- `{r['label']}` ({r['file']}): {r['glued']}" for r in gl[:30]]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    return "\n".join(lines[:12])


def cmd_full(args):
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    if not args.no_install:
        install_packages(DOC_PACKAGES + ([] if args.no_made else PRODUCER_PACKAGES))
    items = [(p, p, None) for p in package_pdfs()]
    for g in args.mirror:
        items += [(p, label, None) for p, label in mirror_pdfs(g, os.path.join(work, "mirrors"))]
    if args.limit:
        items = items[: args.limit]
    texts = load_texts()
    if not args.no_made:
        items += made_items(work, texts, list(PRODUCERS), jobs=args.jobs)
    sys.stderr.write(f"{len(items)} files\n")
    results = run_all(args.driver, items, work, args.jobs)
    out = os.path.join(work, "results.jsonl")
    previous = load_results(out)
    if previous:
        os.replace(out, os.path.join(work, "results-previous.jsonl"))
    with open(out, "w", encoding="utf-8") as f:
        for r in results:
            f.write(json.dumps(r, ensure_ascii=False) + "\n")
    print(write_report(results, os.path.join(work, "report.md"), previous))
    print(f"report: {os.path.join(work, 'report.md')}")
    return 0


def load_list(name):
    out = {}
    with open(os.path.join(HERE, name), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            key, _, reason = line.partition("\t")
            out[key] = reason
    return out


# The made PDFs of the test command: LibreOffice in every script, cairo in a few.
SAMPLE_CAIRO = ["hi", "ta", "ar", "he", "th", "zh"]


def cmd_sample(args):
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    sample = load_list("sample.txt")
    known = load_list("known-faults.txt")
    missing = [p for p in sample if not os.path.isfile(p)]
    if missing:
        print(f"FAIL: {len(missing)} sample files are missing (run scripts/setup): {missing[:5]}")
        return 1
    items = [(p, p, None) for p in sample]
    texts = load_texts()
    items += made_items(work, texts, ["cairo"], prod_codes=SAMPLE_CAIRO, jobs=args.jobs)
    lo_made = sum(1 for it in items if it[1].startswith("made:libreoffice/"))
    cairo_made = sum(1 for it in items if it[1].startswith("made:cairo/"))
    if lo_made < len(texts) or cairo_made < len(SAMPLE_CAIRO):
        print(f"FAIL: LibreOffice made {lo_made} of {len(texts)} PDFs, pango-view {cairo_made} of {len(SAMPLE_CAIRO)}")
        return 1
    results = run_all(args.driver, items, work, args.jobs, progress=False)
    failed, tolerated, fixed = [], [], []
    for r in sorted(results, key=lambda r: r["label"]):
        f = faults(r)
        if f and r["label"] in known:
            tolerated.append((r, f))
        elif f:
            failed.append((r, f))
        elif r["label"] in known:
            fixed.append(r)
    with open(os.path.join(work, "results.jsonl"), "w", encoding="utf-8") as fh:
        for r in results:
            fh.write(json.dumps(r, ensure_ascii=False) + "\n")
    for r, f in tolerated:
        print(f"known fault: {r['label']}: {'; '.join(f)} ({known[r['label']]})")
    for r in fixed:
        print(f"FAIL: {r['label']} passes now: take it out of known-faults.txt")
    for r, f in failed:
        print(f"FAIL: {r['label']}: {'; '.join(f)}; {fmt_result(r)}")
    absent = [k for k in known if k not in {r["label"] for r in results}]
    for k in absent:
        print(f"FAIL: known-faults.txt names {k}, which the sample does not hold")
    print(f"{len(results) - len(failed) - len(tolerated) - len(fixed)} passed, "
          f"{len(failed) + len(absent) + len(fixed)} failed "
          f"({len(tolerated)} known faults tolerated)")
    return 1 if failed or absent or fixed else 0


def cmd_one(args):
    work = tempfile.mkdtemp(prefix="corpus-one-")
    r = compare(args.driver, os.path.abspath(args.file), work, keep=True)
    ow = words(r.pop("ours_text"))
    texts = r.pop("peer_texts")
    print(fmt_result(r))
    print("faults:", "; ".join(faults(r)) or "none")
    for name, t in texts.items():
        pw = words(t)
        lost = pw - ow
        extra = ow - pw
        print(f"\n{name}: words it reads that we do not ({sum(lost.values())}):",
              " ".join(f"{w}×{n}" if n > 1 else w for w, n in lost.most_common(40)))
        print(f"{name}: words we read that it does not ({sum(extra.values())}):",
              " ".join(f"{w}×{n}" if n > 1 else w for w, n in extra.most_common(40)))
    print(f"\nfiles kept in {work}")
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    f = sub.add_parser("full")
    f.add_argument("--work", default=os.path.join(ROOT, "build", "corpus"))
    f.add_argument("--jobs", type=int, default=2)
    f.add_argument("--mirror", action="append", default=[], help="a git directory of a PDF library")
    f.add_argument("--limit", type=int, default=0)
    f.add_argument("--no-install", action="store_true")
    f.add_argument("--no-made", action="store_true")
    s = sub.add_parser("sample")
    s.add_argument("--work", default=os.path.join(ROOT, "build", "corpus-sample"))
    s.add_argument("--jobs", type=int, default=2)
    o = sub.add_parser("one")
    o.add_argument("file")
    for p in (f, s, o):
        p.add_argument("--driver", default=default_driver())
    args = ap.parse_args()
    return {"full": cmd_full, "sample": cmd_sample, "one": cmd_one}[args.cmd](args)


if __name__ == "__main__":
    sys.exit(main())
