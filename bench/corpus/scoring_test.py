#!/usr/bin/env python3
"""The corpus check's scoring: what counts as U+FFFD where a peer reads a character, and
what a word is, on small texts with the peers' known habits."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus  # noqa: E402

F = "\ufffd"


class FffdLost(unittest.TestCase):
    CASES = [
        # (what, ours, peers' texts, U+FFFD lost)
        ("a peer reads the ligature", f"de{F}nition", ["definition"], 1),
        ("both peers drop the glyph", f"de{F}nition", ["de nition", "denition"], 0),
        ("a peer gives a private-use code point", f"{F} item", ["\uf0b7 item"], 0),
        ("a peer gives a supplementary private-use code point", f"{F}x", ["\U000f0041x"], 0),
        ("a peer gives a control character", f"a{F}b", ["a\x01b"], 0),
        ("a peer gives U+FFFD itself", f"{F}{F} ok", [f"{F}{F} ok"], 0),
        ("a peer's space is no character", f"Words{F}that", ["Words that"], 0),
        ("a peer's bidi embedding is no character", f"{F}", ["\u202b\u202c"], 0),
        ("a symbol read by glyph name counts", f"a {F} b", ["a \u2192 b"], 1),
        ("the better of two peers decides", f"{F}{F}{F}", [f"{F}{F}{F}", "abc"], 3),
        ("only the peer's characters we lack", f"{F}{F}{F}{F}", ["ab"], 2),
        ("our private-use code point is no reading either", "\ue001bc", ["abc"], 1),
        ("no peer text", f"{F}", [], 0),
    ]

    def test_cases(self):
        for what, ours, peers, want in self.CASES:
            with self.subTest(what):
                self.assertEqual(corpus.fffd_lost(ours, peers), want)


class Words(unittest.TestCase):
    CASES = [
        # (what, text, words)
        ("pdftotext's bidi embeddings around an Arabic word", "\u202b\u202aادامه\u202c\u202c", {"ادامه": 1}),
        ("a zero width space before a word", "\u200bThis", {"This": 1}),
        ("a lone soft hyphen is no word", "a \u00ad b", {"a": 1, "b": 1}),
        ("a joiner inside a Persian word stays", "می\u200cکند", {"می\u200cکند": 1}),
        ("a private-use glyph alone is no word", "x \uf0b7 y", {"x": 1, "y": 1}),
        ("a word hyphenated at a line end joins", "inter-\nnational", {"international": 1}),
        ("a ligature folds", "\ufb01le", {"file": 1}),
        ("a word holding an unknown is no word read", f"Y{F}i de\x01nition ok", {"ok": 1}),
        ("a wide accent read before its letter is no part of the word", "\u02dcH \u00b4e", {"H": 1, "e": 1}),
        ("an Arabic mark's isolated form is the mark", "\u0639\u0642\u0644\ufe70",
         {"\u0639\u0642\u0644\u064b": 1}),
    ]

    def test_cases(self):
        for what, text, want in self.CASES:
            with self.subTest(what):
                self.assertEqual(dict(corpus.words(text)), want)


class Recall(unittest.TestCase):
    CASES = [
        # (what, ours, peer, recall)
        ("our U+FFFD where the peer reads the word", f"de{F}nition ok", "definition ok", 0.5),
        ("the peer's U+FFFD inside a word we read", "Y\u02dci ok", f"Y{F}i ok", 1.0),
        ("the peers' soft hyphens where we read the hyphens drawn", "SS-2541-03-M", "SS\u00ad2541\u00ad03\u00adM", 1.0),
        ("a soft hyphen we fold away inside a word", "Mitarbeiterinnen", "Mitarbeiter\u00adinnen", 0.0),
        ("pdftotext's embeddings around our Arabic words", "ادامه بعدی", "\u202bادامه\u202c \u202bبعدی\u202c", 1.0),
    ]

    def test_cases(self):
        for what, ours, peer, want in self.CASES:
            with self.subTest(what):
                self.assertEqual(corpus.recall(corpus.words(ours), corpus.words(peer)), want)


if __name__ == "__main__":
    unittest.main()
