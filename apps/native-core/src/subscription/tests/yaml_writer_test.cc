#include "subscription/yaml_writer.h"

#include <gtest/gtest.h>

#include "subscription/tests/yaml_json.h"
#include "subscription/yaml_document.h"

namespace orvalo::yaml {
namespace {

using subscription::testing_support::node_json;

// Every case must read back as the same value, with strings still strings
// and numbers still numbers.
TEST(YamlWriter, WritesWhatReadsBackTheSame) {
  const char* cases[] = {
      "a: 1\nb: -2\nc: 1.5\nd: true\ne: ~\nf:\n",
      "s: [\"true\", \"123\", '0x1f', \"~\", \"\", ' lead', 'trail ', \"a: b\", \"a #b\", \"#c\", \"- d\", \"-\", \"---\", \"...x\"]\n",
      "q: ['it''s', \"say \\\"hi\\\"\", \"tab\\there\", \"nl\\nhere\", \"\\x01\\u0085\\u2028\\u2029\\ufeffz\", \"back\\\\slash\"]\n",
      "plain: [a b, 'k:v', http://x/y?z=1#f, 中文 名字, \"🇭🇰 香港 01\", -x, ?x, :x, x:, a,b]\n",
      "nested: {m: {n: [[1, [2]], {}, [], {p: q}]}, e: {}, l: []}\n",
      "lit: |\n  one\n  two\nfold: >\n  one\n  two\n",
      "? \"key with: colon\"\n: 1\n\"#hash\": 2\n\"\": 3\n~: 4\n123: 5\n",
      "tagged: !custom {a: !!str 1, b: !x [1]}\nt2: !!str 12\n",
      "long_key_ok: 1\n",
      "- just\n- a\n- list\n",
      "scalar root\n",
      "rules:\n  - a\n  -\nnext: 1\nlast:\n",
      "k:\n  - \n  - {a: , b: }\n",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto doc = YamlDocument::parse(text);
    ASSERT_TRUE(doc);
    auto written = write_block_yaml(doc->root());
    ASSERT_TRUE(written);
    auto again = YamlDocument::parse(*written);
    ASSERT_TRUE(again) << *written;
    EXPECT_EQ(node_json(again->root()), node_json(doc->root())) << *written;
    // Tags survive too.
    auto rewritten = write_block_yaml(again->root());
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(*rewritten, *written);
  }
}

TEST(YamlWriter, RefusesCollectionKeys) {
  // Built by hand, since the parser already refuses such documents.
  auto doc = YamlDocument::empty();
  fy_node* map = make_mapping(doc.get());
  fy_node* key = make_sequence(doc.get());
  push(key, make_plain(doc.get(), "a"));
  ASSERT_EQ(fy_node_mapping_append(map, key, make_plain(doc.get(), "1")), 0);
  doc.set_root(map);
  EXPECT_EQ(write_block_yaml(doc.root()), std::unexpected(WriteFailure::kCollectionKey));
  EXPECT_FALSE(doc.emit());
}

TEST(YamlWriter, LongPlainKeysAreQuoted) {
  std::string key(1500, 'k');
  auto doc = YamlDocument::parse(key + ": 1\n");
  if (!doc) GTEST_SKIP() << "the parser refuses keys this long";
  auto written = write_block_yaml(doc->root());
  ASSERT_TRUE(written);
  EXPECT_EQ(written->front(), '"');
  EXPECT_TRUE(YamlDocument::parse(*written));
}

}  // namespace
}  // namespace orvalo::yaml
