// PDFs whose objects live in object streams, made at test time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velmar {

// How an object stream's content is coded.
enum class StreamCoding { Flate, FlateOverRunLength };

// Shapes of object streams that disagree with what their files state elsewhere.
struct ObjectStreamShape {
  // By a stream's position: entries that take the place of its dictionary's own (a key
  // already there keeps its place) or join them ({"N", "5 0 R"}).
  std::map<std::size_t, std::vector<std::pair<std::string, std::string>>> entries;
  // By object number: the index the cross-reference stream gives in place of the real one.
  std::map<int, std::uint16_t> stated_indexes;
};

// Object streams numbered from 1000, each holding its (number, object) pairs followed by
// `padding` spaces (deflated without being held; Flate only); then a cross-reference
// stream with Root 1 0 R and `trailer_entries`. A comment of `comment_bytes` bytes after
// the header makes the file larger.
std::string object_streams_pdf(const std::vector<std::vector<std::pair<int, std::string>>>& streams,
                               std::size_t padding, std::size_t comment_bytes = 0,
                               const std::string& trailer_entries = "", StreamCoding coding = StreamCoding::Flate,
                               const ObjectStreamShape& shape = {});

// The offset of the first object in an object stream holding `objects` (its First).
std::size_t object_stream_first(const std::vector<std::pair<int, std::string>>& objects);

// `data` in RunLengthDecode's coding.
std::string run_length_encode(const std::string& data);

// Objects 1 and 2: a catalogue and an empty page tree.
extern const std::vector<std::pair<int, std::string>> kCatalogueAndTree;

// An array of `count` zeros.
std::string zeros_array(std::size_t count);

}  // namespace velmar
