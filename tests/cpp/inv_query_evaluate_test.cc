#include <gtest/gtest.h>

#include <string>

#include "inventory/inv_query/answer_memo.h"
#include "inventory/inv_query/evaluate.h"
#include "inventory/value/inv_query_parse.h"
#include "param_tree.h"

namespace q = tessellon::inventory::inv_query;
using namespace param_tree;
using v::Value;

namespace {

// web1 and db1 in base, web2 in prod; web3 has no ip; the exports mix
// integers, strings, reals and nested hashes for the comparisons below.
q::ExportsInventory fleet() {
  q::ExportsInventory inventory;
  inventory.insert(
      "web2", q::NodeInventory{map({{"ip", "10.0.0.2"}, {"role", "web"}, {"port", 80}}), "prod"});
  inventory.insert("web1", q::NodeInventory{map({{"ip", "10.0.0.1"},
                                                 {"role", "web"},
                                                 {"port", "80"},
                                                 {"version", real("1.0")},
                                                 {"net", hash({{"vlan", 7}})}}),
                                            "base"});
  inventory.insert("db1", q::NodeInventory{map({{"ip", "10.0.0.9"},
                                                {"role", "db"},
                                                {"port", 5432},
                                                {"flag", boolean(true)},
                                                {"none", nullptr}}),
                                           "base"});
  inventory.insert("web3", q::NodeInventory{map({{"role", "web"}, {"port", 81}}), "base"});
  return inventory;
}

// The query's result for a base node whose parameters are `root`.
std::string evaluated(const std::string& text, const v::Map& root = {}) {
  auto query = q::parse_inv_query(text);
  if (!query) return "parse error: " + query.error();
  return q::evaluate(query.value(), root, fleet(), "base").debug();
}

struct Case {
  const char* query;
  std::string expected;
};

}  // namespace

TEST(InvQueryEvaluate, ResultsByQueryType) {
  const Case cases[] = {
      // Value: nodes of the querying environment that hold the path, in inventory order.
      {"exports:ip",
       R"(Hash({String("web1"): String("10.0.0.1"), String("db1"): String("10.0.0.9")}))"},
      {"+allenvs exports:ip",
       R"(Hash({String("web2"): String("10.0.0.2"), String("web1"): String("10.0.0.1"), String("db1"): String("10.0.0.9")}))"},
      {"exports:net:vlan", R"(Hash({String("web1"): Integer(7)}))"},
      {"exports:nothing", "Hash({})"},
      {"exports", "Hash({})"},
      // `self` is only an operand prefix: as a value path it is an export key.
      {"self:role", "Hash({})"},
      // Test: the same, from nodes whose condition holds.
      {"exports:ip if exports:role == web", R"(Hash({String("web1"): String("10.0.0.1")}))"},
      {"exports:port if exports:role == nobody", "Hash({})"},
      // ListTest: names sorted by bytes, not in inventory order.
      {"if exports:role == web", R"(Array([String("web1"), String("web3")]))"},
      {"+allenvs if exports:role == web",
       R"(Array([String("web1"), String("web2"), String("web3")]))"},
      {"if exports:role == nobody", "Array([])"},
  };
  for (const Case& c : cases) EXPECT_EQ(evaluated(c.query), c.expected) << c.query;
}

TEST(InvQueryEvaluate, ComparisonsAcrossKinds) {
  const Case cases[] = {
      // An integer matches an integer and a string with its decimal text.
      {"+allenvs if exports:port == 80", R"(Array([String("web1"), String("web2")]))"},
      // Reals compare by text: 1.0 is neither 1 nor 1.00.
      {"if exports:version == 1", "Array([])"},
      {"if exports:version == 1.0", R"(Array([String("web1")]))"},
      {"if exports:version == 1.00", "Array([])"},
      {"if exports:flag == true", R"(Array([String("db1")]))"},
      // A word is a string literal, so null is the text "null", not Null.
      {"if exports:none == null", "Array([])"},
      {"if exports:role == db:x", "Array([])"},
      {"if exports:net == 7", "Array([])"},
      // A missing operand makes == and != false alike.
      {"if exports:role != web", R"(Array([String("db1")]))"},
      {"if exports:x != 5", "Array([])"},
  };
  for (const Case& c : cases) EXPECT_EQ(evaluated(c.query), c.expected) << c.query;
}

TEST(InvQueryEvaluate, ConditionsCombineLeftToRightWithoutPrecedence) {
  const Case cases[] = {
      // (a or b) and c: web1 is a web node, but c is false for it.
      {"if exports:role == web or exports:role == db and exports:port == 5432",
       R"(Array([String("db1")]))"},
      // a or (b and c) would have kept web1 and web3.
      {"if exports:port == 5432 and exports:role == db or exports:role == web",
       R"(Array([String("db1"), String("web1"), String("web3")]))"},
      {"if exports:role == web and exports:port == 80", R"(Array([String("web1")]))"},
  };
  for (const Case& c : cases) EXPECT_EQ(evaluated(c.query), c.expected) << c.query;
}

TEST(InvQueryEvaluate, SelfOperandsReadTheUnresolvedRoot) {
  const v::Map root =
      map({{"wanted", "db"}, {"nested", hash({{"role", "web"}})}, {"ref", "${wanted}"}});
  const Case cases[] = {
      {"if exports:role == self:wanted", R"(Array([String("db1")]))"},
      {"if exports:role == self:nested:role", R"(Array([String("web1"), String("web3")]))"},
      // A parameter that is still a reference is a carrier: it equals nothing.
      {"if exports:role == self:ref", "Array([])"},
      {"if exports:role == self:missing", "Array([])"},
  };
  for (const Case& c : cases) EXPECT_EQ(evaluated(c.query, root), c.expected) << c.query;
}

TEST(InvQueryEvaluate, ValuesEqualTable) {
  struct Pair {
    Value a;
    Value b;
    bool equal;
  };
  const Pair pairs[] = {
      {boolean(true), boolean(true), true},
      {boolean(true), boolean(false), false},
      {Value::integer(80), Value::integer(80), true},
      {Value::integer(80), plain("80"), true},
      {plain("80"), Value::integer(80), true},
      {Value::integer(-3), plain("-3"), true},
      {Value::integer(80), plain("080"), false},
      {plain("a"), plain("a"), true},
      {plain("a"), plain("A"), false},
      {real("1.0"), real("1.0"), true},
      {real("1.0"), real("1.00"), false},
      {real("1.0"), Value::integer(1), false},
      {Value::null(), Value::null(), true},
      {boolean(true), plain("true"), false},
      {list({1}), list({1}), false},
      {hash({}), hash({}), false},
      {Value::null(), plain(""), false},
  };
  for (const Pair& p : pairs)
    EXPECT_EQ(q::values_equal(p.a, p.b), p.equal) << p.a.debug() << " vs " << p.b.debug();
}

TEST(InvQueryEvaluate, LookupExportPathDoesNotSplitElements) {
  const v::Map exports = map({{"a:b", 1}, {"a", hash({{"b", 2}})}, {"l", list({1})}});
  EXPECT_EQ(q::lookup_export_path(exports, {"a:b"})->debug(), "Integer(1)");
  EXPECT_EQ(q::lookup_export_path(exports, {"a", "b"})->debug(), "Integer(2)");
  EXPECT_EQ(q::lookup_export_path(exports, {}), nullptr);
  EXPECT_EQ(q::lookup_export_path(exports, {"l", "0"}), nullptr);
}

// One memo serves many asking nodes: each gets what evaluating the query for
// it alone gives; a question that reads no parameter of the asker is
// answered once for all askers of one environment, and a question that
// does is answered for each.
TEST(InvQueryAnswerMemo, EachAskerGetsItsOwnAnswer) {
  const q::ExportsInventory inventory = fleet();
  q::AnswerMemo memo(inventory);
  const v::Map wants_db = map({{"wanted", "db"}});
  const v::Map wants_web = map({{"wanted", "web"}});
  struct Ask {
    const char* query;
    const v::Map* root;
    const char* environment;
  };
  const v::Map none;
  const Ask asks[] = {
      {"exports:ip", &none, "base"},
      {"exports:ip", &none, "prod"},  // same question, another environment
      {"+allenvs exports:ip", &none, "base"},
      {"+allenvs exports:ip", &none, "prod"},
      {"if exports:port == 80", &none, "base"},
      {"if exports:port == '80'", &none, "base"},
      {"exports:version if exports:version == 1.0", &none, "base"},
      {"exports:version if exports:version == 1", &none, "base"},
      {"if exports:role == self:wanted", &wants_db, "base"},
      {"if exports:role == self:wanted", &wants_web, "base"},
      {"exports:ip if self:wanted == exports:role", &wants_web, "base"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Ask& a : asks) {
      auto query = q::parse_inv_query(a.query);
      ASSERT_TRUE(query.ok()) << a.query;
      EXPECT_EQ(memo.evaluate(query.value(), *a.root, a.environment).debug(),
                q::evaluate(query.value(), *a.root, inventory, a.environment).debug())
          << a.query << " from " << a.environment << ", round " << round;
    }
  }
  // A second asker of the same question shares the first one's answer
  // (held by the memo and both askers).
  auto ips = q::parse_inv_query("exports:ip").value();
  const Value first = memo.evaluate(ips, none, "base");
  const Value again = memo.evaluate(ips, wants_web, "base");
  EXPECT_EQ(again.get<v::Hash>().map.use_count(), 3u);
}

// Past its room the memo keeps no more answers, and every question is
// still answered exactly.
TEST(InvQueryAnswerMemo, QuestionsPastItsRoomAreStillAnsweredExactly) {
  q::ExportsInventory inventory;
  constexpr int kNodes = 1500, kKeys = 12;
  for (int n = 0; n < kNodes; ++n) {
    v::Map exports;
    for (int k = 0; k < kKeys; ++k)
      exports.insert_new(v::Key("k" + std::to_string(k)), Value::integer(n * kKeys + k));
    inventory.insert("n" + std::to_string(n), q::NodeInventory{std::move(exports), "base"});
  }
  q::AnswerMemo memo(inventory);
  const v::Map none;
  std::vector<bool> shared;
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < kKeys; ++k) {
      auto query = q::parse_inv_query("exports:k" + std::to_string(k)).value();
      const Value once = memo.evaluate(query, none, "base");
      const Value twice = memo.evaluate(query, none, "base");
      EXPECT_EQ(once.debug(), q::evaluate(query, none, inventory, "base").debug()) << k;
      EXPECT_EQ(once.get<v::Hash>().map->size(), static_cast<std::size_t>(kNodes));
      if (round == 1) shared.push_back(twice.get<v::Hash>().map.use_count() == 3);
    }
  }
  // The first questions are kept, the last ones are not.
  EXPECT_TRUE(shared.front());
  EXPECT_FALSE(shared.back());
}
