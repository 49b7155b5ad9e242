// Lines of each script with a word in them, for the tests of drags and double clicks over
// words (headless and in a real window).
#pragma once

namespace velmar::test {

struct WordCase {
  const char* text;
  const char* word;
};

inline constexpr WordCase kWords[] = {
    {"हिन्दी किताब पढ़ो", "किताब"},
    {"سلام عليكم يا صديقي", "عليكم"},
    {"ภาษาไทยง่ายมาก", "ไทย"},  // no spaces: ICU's dictionary finds the words
    {"the quick brown fox", "brown"},
};

}  // namespace velmar::test
