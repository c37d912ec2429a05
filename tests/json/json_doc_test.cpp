/*
 * Tests JsonDoc, a document whose root value lives in a script engine under the global name da,
 * through its load, path, read, edit and copy methods. Parse evaluates its text as a script
 * expression, while ParseData accepts only data, and each load replaces the whole root. The tests
 * read results back with ToText, GetText and TypeOf to see what the engine holds. Paths given
 * without the root name are resolved against da, so data[0] and da.data[0] reach the same value.
 * Several tests run on worker threads with a shortened time bound, to check that runaway or
 * hostile input fails and leaves the document usable for the next load.
 */
#include "json/json_doc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "json_test_support.h"
#include "util/charset.h"

namespace dh {
namespace {

// A compact listing with two entries under data. ParseData and ToText must reproduce it byte for
// byte, so it holds no spaces. Many tests reload it after a failure to show the document still
// works.
const std::string kListing = R"({"data":[{"Fulldomain":"a1"},{"Fulldomain":"b2"}]})";
// Parse takes a script expression, so this document also holds kinds that JSON has not.
const std::string kMixed = R"({"n":12,"t":true,"z":null,"o":{"a":1},"s":"x","arr":["a",5,true],)"
                           R"("nul":"a\u0000b.com","wide":"\u4e2d\u0000b",)"
                           R"("date":new Date(0),"re":/x/})";

// Turns a brace list of C strings into the vector type that MemberNames and LeafValues fill, so a
// whole result compares in one EXPECT_EQ.
std::vector<std::string> Items(std::initializer_list<const char*> items) {
  return std::vector<std::string>(items.begin(), items.end());
}

TEST(JsonDoc, ANewDocumentIsAnEmptyObject) {
  JsonDoc doc;
  // The root lives under the script global da, and every resolved path starts with it.
  EXPECT_EQ(doc.RootName(), "da");
  EXPECT_EQ(doc.ToText(), "{}");
  std::string path;
  // An empty path resolves to the root itself and reports a value even before any load.
  EXPECT_TRUE(doc.ResolvePath(path));
  EXPECT_EQ(path, "da");
}

// The two additions are met by every for-in loop; the helpers and the serialiser pass over them.
TEST(JsonDoc, ThePrototypeAdditionsAreEnumerableYetNeverListed) {
  JsonDoc doc;
  const auto engine = doc.GetEngine();
  ASSERT_TRUE(engine);
  // The engine's prototype carries toJSONString and parseJSON, so a for-in over an empty literal
  // still yields both, in this order.
  EXPECT_EQ(engine->EvalText("var keys = []; for (var k in {}) keys.push(k); keys.join()"),
            "toJSONString,parseJSON");
  EXPECT_EQ(engine->EvalText("({a: [1]}).toJSONString()"), R"({"a":[1]})");
  EXPECT_EQ(engine->EvalNumber("'[7]'.parseJSON()[0]"), 7);
  std::vector<std::string> items;
  // Both additions are enumerable, yet they are skipped here, so an empty root lists zero names
  // and zero leaf values, even when walked recursively.
  EXPECT_EQ(doc.MemberNames(items, ""), 0);
  EXPECT_EQ(doc.LeafValues(items, "", true), 0);
  EXPECT_EQ(doc.ToText(), "{}");
}

TEST(JsonDoc, ParseAndParseDataRoundTripCompactText) {
  JsonDoc doc;
  EXPECT_TRUE(doc.Parse(kListing));
  // ToText writes without spaces, so equal text shows that both loaders keep member order and
  // values.
  EXPECT_EQ(doc.ToText(), kListing);
  EXPECT_TRUE(doc.ParseData(kListing));
  EXPECT_EQ(doc.ToText(), kListing);
}

// One row of the load table: which loader runs, whether it reports success, what the root
// serialises to afterwards, and whether ErrorInfo ends up set.
struct LoadCase {
  const char* name;
  std::string text;
  bool data;  // ParseData rather than Parse
  // The return value expected from the loader.
  bool loaded;
  const char* toText;  // afterwards
  bool reportsError;
};

// Lets gtest print a failing row by its name rather than by its bytes.
void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << '"' << c.name << '"';
}

class LoadTest : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadTest, LoadsOrLeavesTheRootEmpty) {
  const LoadCase& c = GetParam();
  JsonDoc doc;
  ErrorInfo error;
  // Parse gets false as its second argument, the flag that AsLiteralMakesAnArrayRoot sets to true.
  EXPECT_EQ(c.data ? doc.ParseData(c.text, &error) : doc.Parse(c.text, false, &error), c.loaded);
  EXPECT_EQ(doc.ToText(), c.toText);
  EXPECT_EQ(error.Number != 0, c.reportsError);
  if (c.reportsError) {
    EXPECT_FALSE(error.Description.empty());
  }
}

// The two loaders leave different roots on failure. An empty Parse leaves the root undefined,
// serialises as empty text and reports nothing, while a Parse with a syntax error leaves null and
// an error. Every failed ParseData leaves null and an error, and only Parse runs arithmetic and
// method calls.
INSTANTIATE_TEST_SUITE_P(
    Texts, LoadTest,
    testing::Values(LoadCase{"EmptyLeavesUndefined", "", false, false, "", false},
                    LoadCase{"NoExpression", "{\"a\":}", false, false, "null", true},
                    LoadCase{"ExpressionsRun", "[1 + 1, 'x'.toUpperCase()]", false, true,
                             "[2,\"X\"]", false},
                    LoadCase{"EmptyData", "", true, false, "null", true},
                    LoadCase{"DataIsNoCode", "[1 + 1]", true, false, "null", true},
                    LoadCase{"SingleQuotesAreNoJson", "{'a':1}", true, false, "null", true},
                    LoadCase{"DataScalar", "\"s\"", true, true, "\"s\"", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonDoc, ASecondLoadReplacesTheFirstEntirely) {
  JsonDoc doc;
  ASSERT_TRUE(doc.Parse(R"({"a":1})"));
  doc.SetExpression("b", "2");
  ASSERT_TRUE(doc.Parse(R"({"c":3})"));
  // SetExpression added b to the first root, yet the second Parse drops both a and b, so a load
  // swaps the root rather than merging into it.
  EXPECT_FALSE(doc.Exists("a"));
  EXPECT_FALSE(doc.Exists("b"));
  EXPECT_EQ(doc.ToText(), R"({"c":3})");
}

TEST(JsonDoc, AsLiteralMakesAnArrayRoot) {
  JsonDoc doc;
  ASSERT_TRUE(doc.Parse("[1,2]", true));
  // TypeOf gives 5 for an array, the same code the ReadTest rows give arr.
  EXPECT_EQ(doc.TypeOf(""), 5);
  std::string path = "[1]";
  EXPECT_TRUE(doc.ResolvePath(path));
  // A path that starts with a bracket is joined to da without a dot.
  EXPECT_EQ(path, "da[1]");
}

// The path given to ResolvePath, the text it is rewritten to in place, and the return, which the
// rows show is false for a missing or null value.
struct PathCase {
  const char* path;
  const char* resolved;
  bool hasValue;
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << '"' << c.path << '"';
}

class ResolvePathTest : public testing::TestWithParam<PathCase> {};

TEST_P(ResolvePathTest, RewritesRelativePaths) {
  JsonDoc doc;
  // A member named da sits beside data, to show that a leading da is taken as the root name and
  // not as this member.
  ASSERT_TRUE(doc.Parse(R"({"data":[{"Fulldomain":"a1"}],"da":5,"n":null})"));
  std::string path = GetParam().path;
  EXPECT_EQ(doc.ResolvePath(path), GetParam().hasValue);
  EXPECT_EQ(path, GetParam().resolved);
}

// A path that already names a value as written is kept. Any other path is prefixed with da and a
// dot, or just da before a bracket, and the return tells whether the rewritten path holds a value.
// da.x finds nothing as written, so it gains a second da, and an empty path becomes da.
INSTANTIATE_TEST_SUITE_P(
    Paths, ResolvePathTest,
    testing::Values(PathCase{"", "da", true}, PathCase{"data", "da.data", true},
                    PathCase{"da.data", "da.data", true},
                    PathCase{"data[0].Fulldomain", "da.data[0].Fulldomain", true},
                    PathCase{"da.x", "da.da.x", false}, PathCase{"n", "da.n", false},
                    PathCase{"[0]", "da[0]", false},
                    // The member named da cannot be reached: da is the root.
                    PathCase{"da", "da", true}, PathCase{"x y", "da.x y", false}));

TEST(JsonDoc, AFullPathMayNameAnotherGlobalThatBeginsLikeTheRoot) {
  JsonDoc doc;
  ASSERT_TRUE(doc.Parse(R"({"data":{"x":1}})"));
  // A script global named data now exists beside the root member of the same name.
  ASSERT_TRUE(doc.GetEngine()->Eval("var data = {x: 2}"));
  std::string path = "data.x";
  EXPECT_TRUE(doc.ResolvePath(path));
  // The path names a value as written, so it stays unprefixed and reads the global, while the da
  // form reaches the document's own member.
  EXPECT_EQ(path, "data.x");
  EXPECT_EQ(doc.GetText("data.x"), "2");
  EXPECT_EQ(doc.GetText("da.data.x"), "1");
}

TEST(JsonDoc, ClearKeepsTheEngine) {
  JsonDoc doc;
  ASSERT_TRUE(doc.Parse(kListing));
  const auto engine = doc.GetEngine();
  EXPECT_TRUE(doc.Clear());
  EXPECT_EQ(doc.ToText(), "{}");
  // Clear empties the root to an object without giving the document a new engine.
  EXPECT_EQ(doc.GetEngine(), engine);
}

TEST(JsonDoc, AClonesEditsAreSharedUntilItLoadsAgain) {
  JsonDoc doc;
  ASSERT_TRUE(doc.Parse(R"({"a":1})"));
  auto clone = doc.Clone();
  // The clone shares the engine, and until it loads it also shares the root, so the clone's
  // SetValue shows up in the original.
  EXPECT_EQ(clone->GetEngine(), doc.GetEngine());
  clone->SetValue("b", "x");
  EXPECT_EQ(doc.GetText("b"), "x");
  // The clone's own load gives it a separate root. From then on, d lands only in the clone, while
  // the original keeps a and the b set earlier.
  ASSERT_TRUE(clone->Parse(R"({"c":2})"));
  clone->SetValue("d", "y");
  EXPECT_EQ(doc.ToText(), R"({"a":1,"b":"x"})");
  EXPECT_EQ(clone->ToText(), R"({"c":2,"d":"y"})");
}

TEST(JsonDoc, CollectorQueries) {
  JsonDoc doc;
  ASSERT_TRUE(doc.ParseData(kListing));
  EXPECT_EQ(doc.Count("data"), 2);
  EXPECT_EQ(doc.GetText("data[1].Fulldomain"), "b2");
  EXPECT_EQ(doc.GetText("da.data[1].Fulldomain"), "b2");
  // An index past the end reads as empty text rather than failing.
  EXPECT_EQ(doc.GetText("data[2].Fulldomain"), "");
  EXPECT_EQ(doc.Count("missing"), 0);
  // data[0] is an object, and Count gives 0 for it, as it does for a missing path.
  EXPECT_EQ(doc.Count("data[0]"), 0);
}

// A path read from kMixed, whether GetText serialises it as JSON, the expected text, and the
// expected TypeOf code.
struct ReadCase {
  const char* path;
  bool asJson;
  const char* text;
  // The rows give 0 for null or missing, 1 for a boolean, 2 for a number, 4 for an object, 5 for
  // an array and 6 for a string. They give -1 for a date, a regular expression and a path whose
  // parent is missing.
  int type;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << '"' << c.path << '"' << (c.asJson ? " as JSON" : "");
}

class ReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadTest, ReadsTextAndKind) {
  JsonDoc doc;
  // Parse is used rather than ParseData, because kMixed holds a new Date call and a
  // regular-expression literal.
  ASSERT_TRUE(doc.Parse(kMixed));
  EXPECT_EQ(doc.GetText(GetParam().path, GetParam().asJson), GetParam().text);
  EXPECT_EQ(doc.TypeOf(GetParam().path), GetParam().type);
}

// Without JSON, GetText gives the script's own string form, so an object reads as [object Object]
// and an array as its comma-joined items. With JSON it gives the serialised form. Null and missing
// members both read as empty text.
INSTANTIATE_TEST_SUITE_P(
    Members, ReadTest,
    testing::Values(ReadCase{"n", false, "12", 2}, ReadCase{"t", false, "true", 1},
                    ReadCase{"z", false, "", 0}, ReadCase{"o", false, "[object Object]", 4},
                    ReadCase{"o", true, R"({"a":1})", 4}, ReadCase{"s", false, "x", 6},
                    ReadCase{"s", true, R"("x")", 6}, ReadCase{"arr", false, "a,5,true", 5},
                    ReadCase{"missing", false, "", 0}, ReadCase{"missing.below", false, "", -1},
                    // A text cannot hold a zero byte: a string ends at its first U+0000, whether
                    // it is plain ASCII or not; as JSON the escape keeps it visible.
                    ReadCase{"nul", false, "a", 6}, ReadCase{"wide", false, "\xD6\xD0", 6},
                    ReadCase{"nul", true, R"("a\u0000b.com")", 6},
                    // Kinds without a code of their own; a date read as JSON does not depend
                    // on the time zone.
                    ReadCase{"date", true, R"("1970-01-01T00:00:00.000Z")", -1},
                    ReadCase{"re", false, "/x/", -1}));

TEST(JsonDoc, ItemTextReadsEveryKindOfElement) {
  JsonDoc doc;
  ASSERT_TRUE(doc.Parse(kMixed));
  EXPECT_EQ(doc.GetItemText(0, "arr"), "a");
  EXPECT_EQ(doc.GetItemText(1, "arr"), "5");
  EXPECT_EQ(doc.GetItemText(2, "arr"), "true");
  // The third argument asks for JSON, so the string element keeps its quotes.
  EXPECT_EQ(doc.GetItemText(0, "arr", true), R"("a")");
  // Index 7 lies past the three items and reads as empty text.
  EXPECT_EQ(doc.GetItemText(7, "arr"), "");
}

TEST(JsonDoc, TextValuesComeBackUnchanged) {
  // The last value is a literal backslash sequence, which must come back as the same characters
  // and not as what it spells.
  const std::string values[] = {
      "quote \" apostrophe ' backslash \\ line\r\nbreak",
      "\x95\x5C",  // a code-page-936 character whose second byte is a backslash
      "\\u0041\\n",
  };
  // Each value gets a fresh document and is stored as text, so quotes, backslashes and line breaks
  // must all come back byte for byte.
  for (const std::string& value : values) {
    JsonDoc doc;
    doc.SetValue("v", value);
    EXPECT_EQ(doc.GetText("v"), value);
  }
}

TEST(JsonDoc, StoredBackslashesLeaveTheSerialiserUnescaped) {
  JsonDoc doc;
  doc.SetValue("v", "a\"b'c\\d\r\ne");
  // The serialiser escapes the quote, the CR and the LF, but writes the stored backslash before d
  // as a single one.
  EXPECT_EQ(doc.ToText(), R"({"v":"a\"b'c\d\r\ne"})");
  EXPECT_EQ(doc.GetJson("v"), R"("a\"b'c\d\r\ne")");

  // A stored escape sequence reaches the output ready-made.
  doc.Clear();
  // Clear has emptied the root, so the document holds only v, whose text is the six characters of
  // an escape sequence.
  doc.SetValue("v", "\\u4e2d");
  const std::string text = doc.ToText();
  // The backslash is copied through unchanged, so the output holds a working escape.
  EXPECT_EQ(text, R"({"v":"\u4e2d"})");
  ASSERT_TRUE(doc.ParseData(text));
  // Loading that output as data turns the escape into its character, and reading it back gives the
  // code-page-936 form instead of the six stored characters.
  EXPECT_EQ(doc.GetText("v"), "\xD6\xD0");
}

// The root text before, the path and value passed to SetValue with true as its third argument, and
// the serialised root expected after.
struct MergeCase {
  const char* name;
  const char* before;
  const char* path;
  const char* value;
  const char* after;
};

void PrintTo(const MergeCase& c, std::ostream* os) {
  *os << '"' << c.name << '"';
}

class SetValueExpressionTest : public testing::TestWithParam<MergeCase> {};

TEST_P(SetValueExpressionTest, MergesIntoObjectsAndReplacesOtherwise) {
  JsonDoc doc;
  ASSERT_TRUE(doc.Parse(GetParam().before));
  // With true as the third argument the value is parsed as JSON and merged. Object members go in
  // recursively, while arrays and members of other kinds are replaced.
  doc.SetValue(GetParam().path, GetParam().value, true);
  EXPECT_EQ(doc.ToText(), GetParam().after);
}

// A member holding a number or null is overwritten by an object rather than merged into. Empty
// text merges nothing into an existing object but creates an empty object at a missing path. Text
// that does not parse leaves the document as it was.
INSTANTIATE_TEST_SUITE_P(
    Values, SetValueExpressionTest,
    testing::Values(MergeCase{"Merge", R"({"o":{"a":1}})", "o", R"({"b":2})",
                              R"({"o":{"a":1,"b":2}})"},
                    MergeCase{"Deep", R"({"o":{"p":{"a":1}}})", "o", R"({"p":{"b":2}})",
                              R"({"o":{"p":{"a":1,"b":2}}})"},
                    MergeCase{"Missing", R"({})", "m", R"({"b":2})", R"({"m":{"b":2}})"},
                    MergeCase{"ArrayReplaced", R"({"a":[1,2]})", "a", "[3]", R"({"a":[3]})"},
                    MergeCase{"NumberAndNullMembersReplaced", R"({"o":{"n":5,"z":null,"s":"x"}})",
                              "o", R"({"n":{"x":1},"z":{"q":1},"s":"y","b":2})",
                              R"({"o":{"n":{"x":1},"z":{"q":1},"s":"y","b":2}})"},
                    MergeCase{"EmptyOntoObject", R"({"o":{"a":1}})", "o", "", R"({"o":{"a":1}})"},
                    MergeCase{"EmptyOntoMissing", R"({})", "m", "", R"({"m":{}})"},
                    MergeCase{"Unparsable", R"({"a":1})", "a", "{", R"({"a":1})"}),
    [](const auto& info) { return std::string(info.param.name); });

// A table row: an edit applied through a lambda to the loaded root, and the serialised root
// expected after it.
struct ItemCase {
  const char* name;
  const char* before;
  // Held in a std::function so that each row can call a different item method with its own
  // arguments.
  std::function<void(JsonDoc&)> edit;
  const char* after;
};

void PrintTo(const ItemCase& c, std::ostream* os) {
  *os << '"' << c.name << '"';
}

class ItemEditTest : public testing::TestWithParam<ItemCase> {};

TEST_P(ItemEditTest, EditsArrays) {
  JsonDoc doc;
  ASSERT_TRUE(doc.Parse(GetParam().before));
  GetParam().edit(doc);
  EXPECT_EQ(doc.ToText(), GetParam().after);
}

// AddItem takes the value before the path. It turns a missing or non-array member into a one-item
// array, parses the value as JSON when its third argument is true, and puts it first when its
// fourth is true. An empty path targets a root that is itself an array.
INSTANTIATE_TEST_SUITE_P(
    Edits, ItemEditTest,
    testing::Values(
        ItemCase{"AddOntoMissing", "{}", [](JsonDoc& d) { d.AddItem("v", "a"); }, R"({"a":["v"]})"},
        ItemCase{"AddOntoNumber", R"({"a":1})", [](JsonDoc& d) { d.AddItem("v", "a"); },
                 R"({"a":["v"]})"},
        ItemCase{"AddAtFront", R"({"a":["a"]})",
                 [](JsonDoc& d) { d.AddItem("x", "a", false, true); }, R"({"a":["x","a"]})"},
        ItemCase{"AddExpression", R"({"a":[]})",
                 [](JsonDoc& d) { d.AddItem("{\"k\":2}", "a", true); }, R"({"a":[{"k":2}]})"},
        ItemCase{"AddApostropheDoesNotParse", R"({"a":["a"]})",
                 [](JsonDoc& d) { d.AddItem("it's", "a"); }, R"({"a":["a"]})"},
        ItemCase{"RemoveFirst", R"({"a":["a","b"]})", [](JsonDoc& d) { d.RemoveItem(0, "a"); },
                 R"({"a":["b"]})"},
        ItemCase{"SetSecond", R"({"a":["a","b"]})", [](JsonDoc& d) { d.SetItem(1, "a", "z"); },
                 R"({"a":["a","z"]})"},
        ItemCase{"RootArray", "[1]", [](JsonDoc& d) { d.AddItem("2", "", true); }, "[1,2]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonDoc, RemoveDeletesAMember) {
  JsonDoc doc;
  ASSERT_TRUE(doc.Parse(R"({"a":1,"b":2})"));
  doc.Remove("a");
  EXPECT_FALSE(doc.Exists("a"));
  // A removed member reads as kind 0, the same as one never set.
  EXPECT_EQ(doc.TypeOf("a"), 0);
  EXPECT_EQ(doc.ToText(), R"({"b":2})");
}

TEST(JsonDoc, NumbersAreWrittenWithAPoint) {
  JsonDoc doc;
  doc.SetNumber("h", 2.5);
  EXPECT_EQ(doc.GetNumber("h"), 2.5);
  doc.SetNumber("t", 0.1);
  // GetJson and GetText both give 0.1 exactly as written, with a point as the separator.
  EXPECT_EQ(doc.GetJson("t"), "0.1");
  EXPECT_EQ(doc.GetText("t"), "0.1");
  doc.SetNumber("b", 123456789012345678.0);  // 13 significant digits, as the printf form
  // Only 13 significant digits are kept: 1234567890123 is followed by zeros in the five remaining
  // places of the 18-digit value.
  EXPECT_EQ(doc.GetText("b"), "123456789012300000");
  // A missing path reads as 0.
  EXPECT_EQ(doc.GetNumber("missing"), 0);
}

TEST(JsonDoc, MemberNamesListOnlyObjectKeys) {
  JsonDoc doc;
  ASSERT_TRUE(doc.Parse(R"({"a":1,"b":{},"arr":[1],"s":"x"})"));
  // Seeded with a stale entry to show that MemberNames replaces the vector's contents instead of
  // appending to them.
  std::vector<std::string> names{"stale"};
  EXPECT_EQ(doc.MemberNames(names, ""), 4);
  EXPECT_EQ(names, Items({"a", "b", "arr", "s"}));
  // b is an empty object, and an array and a string have no keys, so each of the three calls gives
  // 0, and the last leaves the vector empty.
  EXPECT_EQ(doc.MemberNames(names, "b"), 0);
  EXPECT_EQ(doc.MemberNames(names, "arr"), 0);
  EXPECT_EQ(doc.MemberNames(names, "s"), 0);
  EXPECT_TRUE(names.empty());
}

TEST(JsonDoc, LeafValuesPlainAndRecursive) {
  JsonDoc doc;
  ASSERT_TRUE(doc.Parse(R"({"a":1,"b":{"c":"x"},"d":true})"));
  std::vector<std::string> values;
  // Without the recursive flag the nested object's value is skipped, and only the scalars directly
  // under the root are listed, in member order.
  EXPECT_EQ(doc.LeafValues(values, ""), 2);
  EXPECT_EQ(values, Items({"1", "true"}));
  // The recursive walk goes depth first, so x lands between 1 and true.
  EXPECT_EQ(doc.LeafValues(values, "", true), 3);
  EXPECT_EQ(values, Items({"1", "x", "true"}));
  EXPECT_EQ(doc.LeafValues(values, "missing"), 0);
}

TEST(JsonDoc, GetObjectCopiesTheValue) {
  JsonDoc doc;
  ASSERT_TRUE(doc.Parse(R"({"a":1,"b":{"c":"x"},"arr":["p","q"]})"));
  // GetObject copies b into a new document with its own engine, so edits to the copy leave the
  // original's b.c alone.
  auto copy = doc.GetObject("b");
  EXPECT_EQ(copy->ToText(), R"({"c":"x"})");
  EXPECT_NE(copy->GetEngine(), doc.GetEngine());
  copy->SetValue("c", "changed");
  EXPECT_EQ(doc.GetText("b.c"), "x");

  // GetItemObject copies a single array element, and a string element becomes a string root.
  auto item = doc.GetItemObject(1, "arr");
  EXPECT_EQ(item->ToText(), R"("q")");
  // An index past the end gives a document whose root is kind 0 and serialises as empty text.
  auto missing = doc.GetItemObject(5, "arr");
  EXPECT_EQ(missing->TypeOf(""), 0);
  EXPECT_EQ(missing->ToText(), "");
}

// Parse runs its text as an expression, so code that never ends is stopped by the time bound
// and code that recurses without end by the engine.
TEST(JsonDoc, ParseOfRunawayCodeFailsAndTheNextParseWorks) {
  // The bound is process-wide and is restored when limit leaves scope, so these 300 ms also govern
  // the worker thread started below.
  test::ShortTimeLimit limit(std::chrono::milliseconds(300));
  // Each text is paired with the error number Parse must report for it.
  const std::pair<const char*, std::int32_t> cases[] = {
      {"'while(1){}'", kScriptInterrupted},
      {"(function () { while (1) {} })()", kScriptInterrupted},
      {"(function f() { return f() })()", kScriptRangeError},
  };
  // Runs on a thread with an 8 MB stack, so deep recursion in the engine meets an ordinary stack
  // size.
  test::RunOnWorkerThread([&cases] {
    JsonDoc doc;
    for (const auto& [text, number] : cases) {
      SCOPED_TRACE(text);
      ErrorInfo error;
      EXPECT_FALSE(doc.Parse(text, false, &error));
      EXPECT_EQ(error.Number, number);
      // A reload straight after each failure checks that the engine is usable again.
      EXPECT_TRUE(doc.Parse(kListing));
      EXPECT_EQ(doc.GetText("data[0].Fulldomain"), "a1");
    }
  });
}

// Opens depth brackets and then closes as many; depth 3 gives [[[]]].
std::string DeepArrays(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Replies that are code, or built to hurt, load as nothing; the thread goes on with the next.
TEST(JsonDoc, HostileRepliesLoadAsNothing) {
  // The first two replies are code rather than data, the next two nest arrays 100000 deep, bare
  // and under data, and the last string never closes.
  const std::string replies[] = {
      "while(1){}",
      "(function f(){ return f() })()",
      DeepArrays(100000),
      "{\"data\":" + DeepArrays(100000) + "}",
      "\"" + std::string(50u << 20, 'a'),  // a 50 MB string without its end
  };
  test::RunOnWorkerThread([&replies] {
    JsonDoc doc;
    for (const std::string& reply : replies) {
      SCOPED_TRACE(reply.substr(0, 40));
      ErrorInfo error;
      EXPECT_FALSE(doc.ParseData(reply, &error));
      EXPECT_NE(error.Number, 0);
      // After any refused reply the root is null, so nothing from the partial load is left behind.
      EXPECT_EQ(doc.ToText(), "null");
      EXPECT_EQ(doc.Count("data"), 0);
      EXPECT_TRUE(doc.ParseData(kListing));
      EXPECT_EQ(doc.Count("data"), 2);
    }
  });
}

TEST(JsonDoc, ALargeStringLoads) {
  JsonDoc doc;
  ASSERT_TRUE(doc.ParseData("{\"s\":\"" + std::string(50u << 20, 'a') + "\"}"));
  // 50u << 20 is 52428800 characters, and GetNumber reads the script's length property through the
  // path.
  EXPECT_EQ(doc.GetNumber("s.length"), 50u << 20);
  // The root holds only s, so Count of data gives 0 even with this large value loaded.
  EXPECT_EQ(doc.Count("data"), 0);
}

// Broken input bytes become replacement characters on the way in; whatever they break, the
// load ends with a result and the next one works. Either outcome is acceptable.
TEST(JsonDoc, InvalidBytesEndInAResult) {
  // The first reply passes through Utf8ToAnsi, the second has a lone lead byte right before the
  // closing quote, and the third ends on a lead byte with no closing quote at all.
  const std::string replies[] = {
      Utf8ToAnsi("{\"data\":[{\"Fulldomain\":\"a\xFF\xFE\xC0z\"}]}"),
      "{\"data\":[{\"Fulldomain\":\"a\x81\"}]}",  // a lead byte before the closing quote
      "{\"data\":[{\"Fulldomain\":\"a\x81",
  };
  JsonDoc doc;
  for (const std::string& reply : replies) {
    // On success only the leading a is checked, since what follows depends on how the broken bytes
    // were replaced.
    if (doc.ParseData(reply)) {
      const std::string name = doc.GetText("data[0].Fulldomain");
      EXPECT_EQ(name.front(), 'a');
    } else {
      EXPECT_EQ(doc.Count("data"), 0);
    }
    EXPECT_TRUE(doc.ParseData(kListing));
  }
  // The first reply must load, and its text must still end in the z written after the broken
  // bytes.
  ASSERT_TRUE(doc.ParseData(replies[0]));
  EXPECT_EQ(doc.GetText("data[0].Fulldomain").back(), 'z');
}

TEST(JsonDoc, WorksOnWorkerThreadsBesideTheMainThread) {
  std::vector<std::string> names(3);
  std::vector<std::thread> workers;
  for (size_t i = 0; i < names.size(); ++i) {
    // Each worker owns its document and reloads twenty times while the main thread loads as well.
    workers.emplace_back([&names, i] {
      JsonDoc doc;
      for (int round = 0; round < 20; ++round) {
        // A failed load makes the worker return early with its name left empty, which the final
        // comparison catches.
        if (!doc.ParseData(R"({"data":[{"Fulldomain":"w)" + std::to_string(i) + R"("}]})")) return;
      }
      names[i] = doc.GetText("data[0].Fulldomain");
    });
  }
  JsonDoc main;
  ASSERT_TRUE(main.ParseData(kListing));
  EXPECT_EQ(main.GetText("data[1].Fulldomain"), "b2");
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(names, Items({"w0", "w1", "w2"}));
}

}  // namespace
}  // namespace dh
