/*
 * Tests ScriptEngine, which evaluates script text and returns the result as text, a number or a
 * boolean, keeping the last failure in an ErrorInfo. Global definitions persist between calls on
 * one engine, and a failed or interrupted script leaves the engine usable, which many tests check
 * by evaluating a small expression afterwards. LoadJson parses text as data into a named global
 * without running it. Further tests cover the time bound, which ShortTimeLimit shortens, separate
 * engines on several threads, and the nesting limit kMaxScriptNesting.
 */
#include "json/script_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "json_test_support.h"

namespace dh {
namespace {

using namespace std::string_literals;

TEST(ScriptEngine, GlobalCodeStaysAcrossCallsAndSurvivesAFailedScript) {
  auto engine = ScriptEngine::Create();
  ASSERT_TRUE(engine);
  EXPECT_TRUE(engine->Eval("function twice(a) { return a * 2 }\nvar base = 20"));
  // The syntax error in this script does not undo base from the first one.
  EXPECT_FALSE(engine->Eval("var base = ;"));
  // twice(20) + 2 gives 42.
  EXPECT_EQ(engine->EvalNumber("twice(base) + 2"), 42);
  EXPECT_TRUE(engine->Eval("var made = 1"));
  EXPECT_EQ(engine->EvalText("if (made) { made = 'yes' } made"), "yes");
  // The value of the last statement decides the result, so the delete before it only has to not
  // throw.
  EXPECT_TRUE(engine->EvalBool("delete this.other; typeof made == 'string'"));
}

// The code to evaluate, the text EvalText must return, and whether Error ends up set.
struct TextCase {
  std::string code;
  std::string text;
  bool fails;
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.code;
}

class EvalTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(EvalTextTest, TakesTheResultAsText) {
  auto engine = ScriptEngine::Create();
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->EvalText(GetParam().code), GetParam().text);
  // Each row gets a fresh engine, so a nonzero Error comes only from this row's code.
  EXPECT_EQ(engine->Error().Number != 0, GetParam().fails);
}

// undefined gives empty text without an error, while null counts as a failure and also gives empty
// text. 1e21 prints in exponent form, and an array reads as its comma-joined items.
INSTANTIATE_TEST_SUITE_P(
    Conversions, EvalTextTest,
    testing::Values(TextCase{"'abc'", "abc", false},
                    TextCase{"0.1 + 0.2", "0.30000000000000004", false},
                    TextCase{"1e21", "1e+21", false}, TextCase{"2 > 1", "true", false},
                    TextCase{"undefined", "", false}, TextCase{"[1, 'a']", "1,a", false},
                    TextCase{"null", "", true}, TextCase{"nothing.here", "", true},
                    // Code page 936 in and out; a character outside it comes back as "?".
                    TextCase{"'\xD6\xD0' + '\xCE\xC4'", "\xD6\xD0\xCE\xC4", false},
                    TextCase{"'a\\uD83D\\uDE00b'", "a?b", false},
                    // Program text ends at a zero byte, on the plain-ASCII path as on the
                    // converter's, into the engine and out of it.
                    TextCase{"'a\\u0000b'", "a", false},
                    TextCase{"'\xD6\xD0\\u0000b'", "\xD6\xD0", false},
                    TextCase{"'ab'\0 + 'c'"s, "ab", false},
                    TextCase{"'\xD6\xD0'\0 + 'c'"s, "\xD6\xD0", false}));

struct NumberCase {
  const char* code;
  double number;
  bool fails;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << c.code;
}

class EvalNumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(EvalNumberTest, TakesTheResultAsANumber) {
  auto engine = ScriptEngine::Create();
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->EvalNumber(GetParam().code), GetParam().number);
  EXPECT_EQ(engine->Error().Number != 0, GetParam().fails);
}

// Numeric strings and booleans convert, and undefined gives 0 without an error. Text that is no
// number, null and an object all fail with 0.
INSTANTIATE_TEST_SUITE_P(Conversions, EvalNumberTest,
                         testing::Values(NumberCase{"2.5", 2.5, false},
                                         NumberCase{"'12'", 12, false},
                                         NumberCase{"true", 1, false},
                                         NumberCase{"undefined", 0, false},
                                         NumberCase{"'abc'", 0, true}, NumberCase{"null", 0, true},
                                         NumberCase{"({})", 0, true}));

TEST(ScriptEngine, BooleansFollowTheScriptsTruth) {
  auto engine = ScriptEngine::Create();
  ASSERT_TRUE(engine);
  EXPECT_TRUE(engine->EvalBool("'x'"));
  EXPECT_TRUE(engine->EvalBool("({})"));
  EXPECT_FALSE(engine->EvalBool("0"));
  EXPECT_FALSE(engine->EvalBool("null"));
  // A thrown value counts as false even though the value thrown is true.
  EXPECT_FALSE(engine->EvalBool("throw true"));
}

TEST(ScriptEngine, ErrorDescribesTheLastFailure) {
  auto engine = ScriptEngine::Create();
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->Error().Number, 0);

  EXPECT_FALSE(engine->Eval("var a = 1;\nvar b = );"));
  ErrorInfo syntax = engine->Error();
  EXPECT_EQ(syntax.Number, kScriptSyntaxError);
  EXPECT_EQ(syntax.Source, "SyntaxError");
  EXPECT_FALSE(syntax.Description.empty());
  // Lines count from 1, so the failing second line of the script is 2.
  EXPECT_EQ(syntax.Line, 2);
  EXPECT_GT(syntax.Column, 0);
  // For a syntax error, Text holds the source line where parsing failed.
  EXPECT_EQ(syntax.Text, "var b = );");

  // Kept until the next failure; a success does not clear it.
  EXPECT_TRUE(engine->Eval("1"));
  EXPECT_EQ(engine->Error().Number, kScriptSyntaxError);

  EXPECT_EQ(engine->EvalText("\n\nmissing.member"), "");
  ErrorInfo reference = engine->Error();
  EXPECT_EQ(reference.Number, kScriptReferenceError);
  EXPECT_EQ(reference.Line, 3);
  EXPECT_TRUE(reference.Text.empty());

  EXPECT_FALSE(engine->Eval("throw 'plain'"));
  EXPECT_EQ(engine->Error().Number, kScriptThrown);
  // A thrown plain string becomes the description itself.
  EXPECT_EQ(engine->Error().Description, "plain");

  engine->ClearError();
  EXPECT_EQ(engine->Error().Number, 0);
}

TEST(ScriptEngine, TheWatchdogStopsALoopAndTheEngineGoesOn) {
  test::ShortTimeLimit limit(std::chrono::milliseconds(200));
  auto engine = ScriptEngine::Create();
  ASSERT_TRUE(engine);
  // One loop sits in the code itself; the other runs inside toString, which converting the result
  // to text calls. Both must hit the bound.
  const char* endless[] = {"while (1) {}", "({ toString: function () { for (;;) {} } })"};
  for (const char* code : endless) {
    SCOPED_TRACE(code);
    EXPECT_EQ(engine->EvalText(code), "");
    EXPECT_EQ(engine->Error().Number, kScriptInterrupted);
    // Getting 42 right after the interruption shows the engine still runs code.
    EXPECT_EQ(engine->EvalNumber("6 * 7"), 42);
  }
}

TEST(ScriptEngine, EnginesOnSeveralThreadsAreBoundedIndependently) {
  test::ShortTimeLimit limit(std::chrono::milliseconds(200));
  // Each thread writes 1 to its slot only when every check passed, so a 0 marks the thread that
  // failed.
  std::vector<int> outcome(4, 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < outcome.size(); ++i) {
    threads.emplace_back([&outcome, i] {
      auto engine = ScriptEngine::Create();
      if (!engine) return;
      // Odd threads loop, even ones do short work in the meantime.
      if (i % 2 == 1) {
        engine->Eval("for (;;) {}");
        if (engine->Error().Number != kScriptInterrupted) return;
      } else {
        for (int k = 0; k < 200; ++k) {
          // Every sum is checked, so an even thread stopped early returns and leaves its slot at
          // 0.
          if (engine->EvalNumber(std::to_string(k) + " + 1") != k + 1) return;
        }
      }
      outcome[i] = engine->EvalNumber("1") == 1 ? 1 : 0;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(outcome, std::vector<int>(4, 1));
}

TEST(ScriptEngine, LoadJsonNeverRunsTheText) {
  auto engine = ScriptEngine::Create();
  ASSERT_TRUE(engine);
  EXPECT_TRUE(engine->Eval("var ran = false"));
  // The text is an immediately invoked function, which as data is a syntax error. ran staying
  // false shows none of it ran, and x is never created.
  EXPECT_FALSE(engine->LoadJson("x", "(function () { ran = true; return 1 })()"));
  EXPECT_EQ(engine->Error().Number, kScriptSyntaxError);
  EXPECT_FALSE(engine->EvalBool("ran"));
  EXPECT_EQ(engine->EvalText("typeof x"), "undefined");

  // Unicode escapes are decoded, and brackets inside a string are not read as structure.
  EXPECT_TRUE(engine->LoadJson("x", R"({"a":["\u4e2d","\u6587"],"b":"(])}"})"));
  EXPECT_EQ(engine->EvalText("x.a.join('')"), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(engine->EvalText("x.b"), "(])}");
}

// Repeats open depth times, then adds inner, then repeats close depth times; Nested(2, "[", "]")
// gives [[]].
std::string Nested(int depth, const char* open, const char* close, const char* inner = "") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// The limit and just past it, as data and as code, on a thread with an ordinary stack.
TEST(ScriptEngine, DeepNestingIsRefusedBeforeTheEngineRecurses) {
  test::RunOnWorkerThread([] {
    auto engine = ScriptEngine::Create();
    ASSERT_TRUE(engine);
    // Exactly kMaxScriptNesting levels load both as data and as code without an error.
    EXPECT_TRUE(engine->LoadJson("x", Nested(kMaxScriptNesting, "[", "]")));
    EXPECT_TRUE(engine->Eval("var y = " + Nested(kMaxScriptNesting, "{\"a\":", "}", "1")));
    EXPECT_EQ(engine->Error().Number, 0);

    // One level more is refused with kScriptTooDeep.
    EXPECT_FALSE(engine->LoadJson("x", Nested(kMaxScriptNesting + 1, "[", "]")));
    EXPECT_EQ(engine->Error().Number, kScriptTooDeep);
    // Cleared so that the next check sees only the error from the parenthesised code.
    engine->ClearError();
    EXPECT_FALSE(engine->Eval(Nested(100000, "(", ")", "1")));
    EXPECT_EQ(engine->Error().Number, kScriptTooDeep);
    // Nesting without brackets is left to the engine's own depth check, which fails safely.
    std::string chains[] = {std::string(100000, '!') + "1", std::string(100000, '-') + "1",
                            Nested(100000, "1 ? ", " : 0", "1"),
                            Nested(100000, "if (1) ", "", "1")};
    for (const std::string& code : chains) {
      engine->Eval(code);
      // Whatever each chain returns, a simple expression afterwards must still give 42.
      EXPECT_EQ(engine->EvalNumber("6 * 7"), 42);
    }
    // Brackets inside strings are no nesting.
    EXPECT_TRUE(engine->LoadJson("x", "[\"" + std::string(5000, '[') + "\"]"));
    // The string holds 5000 bracket characters and still loads as one element.
    EXPECT_EQ(engine->EvalNumber("x[0].length"), 5000);
  });
}

}  // namespace
}  // namespace dh
